// C# declarations of the Framewell plug-in's exports, and a small player class over them.
// Plain .NET: no engine API is used here, so the file works in a Unity project as it is and in
// any Mono or .NET program.
//
// The library is found as "Framewell-x64": Framewell-x64.dll on Windows, libFramewell-x64.so
// on Linux (beside the program, in the Unity project's Plugins folder, or on LD_LIBRARY_PATH).
//
// Marshalling: every bool crosses as one byte (UnmanagedType.U1) both ways; paths are UTF-16
// (LPWStr); handles and frame numbers are int32, times int64 in 100-nanosecond units, rates and
// volumes float; pointers are IntPtr. The default calling convention of DllImport (Winapi) is
// the plug-in's on every platform (stdcall on Windows, the C convention elsewhere).
//
// Threads: UnitySetGraphicsDevice and UnityRenderEvent (and the function from
// GetRenderEventFunc) belong to the engine's render thread; everything else to the scripting
// thread.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Framewell
{
    /// <summary>The 48 exports, the render-event getter of the current engine interface, and the two
    /// extensions beyond the 48 (LastErrorMessage, SetLogFile).</summary>
    public static class Native
    {
        public const string Library = "Framewell-x64";

        /// <summary>The only render event id the plug-in acts on.</summary>
        public const int RenderEventId = 0x0FA10000;

        // Library and handles.
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)] public static extern bool Init();
        [DllImport(Library)] public static extern void Deinit();
        [DllImport(Library)] public static extern float GetPluginVersion();
        [DllImport(Library)] public static extern int GetInstanceHandle();
        [DllImport(Library)] public static extern void FreeInstanceHandle(int handle);

        // Engine graphics.
        [DllImport(Library)] public static extern void SetUnityFeatures([MarshalAs(UnmanagedType.U1)] bool createTextures,
                                                                        [MarshalAs(UnmanagedType.U1)] bool directGLUpload);
        [DllImport(Library)] public static extern void UnitySetGraphicsDevice(IntPtr device, int deviceType, int eventType);
        [DllImport(Library)] public static extern void UnityRenderEvent(int eventId);

        // Loading.
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool LoadMovie(int handle, [MarshalAs(UnmanagedType.LPWStr)] string path,
                                            [MarshalAs(UnmanagedType.U1)] bool loadToMemory,
                                            [MarshalAs(UnmanagedType.U1)] bool acceptNativeFormats,
                                            [MarshalAs(UnmanagedType.U1)] bool useAudioDelay,
                                            [MarshalAs(UnmanagedType.U1)] bool useAudioMixer,
                                            [MarshalAs(UnmanagedType.U1)] bool bufferedPlayback);
        /// <summary>The bytes are not copied: they must stay pinned and unchanged until the movie is
        /// closed (the next load, FreeInstanceHandle or Deinit).</summary>
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool LoadMovieFromMemory(int handle, IntPtr data, uint size,
                                                      [MarshalAs(UnmanagedType.U1)] bool acceptNativeFormats,
                                                      [MarshalAs(UnmanagedType.U1)] bool useAudioDelay,
                                                      [MarshalAs(UnmanagedType.U1)] bool useAudioMixer,
                                                      [MarshalAs(UnmanagedType.U1)] bool bufferedPlayback);

        // Movie properties, fixed at load.
        [DllImport(Library)] public static extern int GetWidth(int handle);
        [DllImport(Library)] public static extern int GetHeight(int handle);
        [DllImport(Library)] public static extern int GetFormat(int handle);
        [DllImport(Library)] public static extern long GetFrameDuration(int handle);
        [DllImport(Library)] public static extern uint GetDurationFrames(int handle);
        [DllImport(Library)] public static extern float GetDurationSeconds(int handle);

        // Playback control.
        [DllImport(Library)] public static extern void Play(int handle);
        [DllImport(Library)] public static extern void Pause(int handle);
        [DllImport(Library)] public static extern void Stop(int handle);
        [DllImport(Library)] public static extern void SeekFrames(int handle, int frame);
        [DllImport(Library)] public static extern void SeekSeconds(int handle, float seconds);
        [DllImport(Library)] public static extern void SeekUnit(int handle, float fraction);
        [DllImport(Library)] public static extern void SetLooping(int handle, [MarshalAs(UnmanagedType.U1)] bool looping);
        [DllImport(Library)] public static extern void Update(int handle);
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)] public static extern bool IsFinishedPlaying(int handle);
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)] public static extern bool IsOrientedTopDown(int handle);
        [DllImport(Library)] public static extern int GetCurrentPositionFrames(int handle);
        [DllImport(Library)] public static extern float GetCurrentPositionSeconds(int handle);
        [DllImport(Library)] public static extern float GetFrameRate(int handle);
        [DllImport(Library)] public static extern float GetCaptureFrameRate(int handle);

        // Audio.
        [DllImport(Library)] public static extern void SetVolume(int handle, float volume);
        [DllImport(Library)] public static extern void SetAudioBalance(int handle, float balance);
        [DllImport(Library)] public static extern float GetAudioBalance(int handle);
        /// <summary>1/16 (0.0625) to 128, both included; any other value (zero, negative, NaN, infinite,
        /// outside the range) is ignored and the movie plays on at the rate it had.</summary>
        [DllImport(Library)] public static extern void SetPlaybackRate(int handle, float rate);
        [DllImport(Library)] public static extern float GetPlaybackRate(int handle);
        [DllImport(Library)] public static extern void SetAudioDelay(int handle, int delayMilliseconds);
        /// <summary>Gains in the order FL FR FC LFE BL BR SL SR; reads min(count, 8) values, gains not
        /// given are 1.0.</summary>
        [DllImport(Library)] public static extern void SetAudioChannelMatrix(int handle, float[] matrix, int count);

        // Frame ring and buffered playback.
        /// <summary>A ring of threshold + extra slots (threshold below 0 counts as 0, extra of 0 or less
        /// as 4), at most 256; buffered playback starts once threshold frames (at most slots - 1) are in
        /// it. Drops the buffered frames; a ring that cannot be allocated stays as it was.</summary>
        [DllImport(Library)] public static extern void SetFrameBufferSize(int handle, int threshold, int extra);
        [DllImport(Library)] public static extern void FlushBuffers(int handle);
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)] public static extern bool IsNextFrameReadyForGrab(int handle);
        /// <summary>Points into the plug-in's frame ring: copy promptly, the slot is reused.</summary>
        [DllImport(Library)] public static extern IntPtr GetLastFrameBuffered(int handle);
        [DllImport(Library)] public static extern long GetLastFrameBufferedTime(int handle);
        [DllImport(Library)] public static extern IntPtr GetFrameFromBufferAtTime(int handle, long time);
        [DllImport(Library)] public static extern int GetLastFrameUploaded(int handle);

        // Textures and frame copies.
        [DllImport(Library)] public static extern void SetTexturePointer(int handle, IntPtr nativeTexture);
        [DllImport(Library)] public static extern IntPtr GetTexturePointer(int handle);
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool UpdateTextureGL(int handle, int glTexture, out int frameNumber);
        /// <summary>Copies the newest frame into width x 4 bytes per row, height rows.</summary>
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetFramePixels(int handle, IntPtr destination, int width, int height, out int frameNumber);
        /// <summary>Marshals the array back element by element: on Mono about thirty times slower than
        /// the IntPtr form over a pinned array (FramewellPlayer.CopyNewestFrame does that).</summary>
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetFramePixels(int handle, [Out] byte[] destination, int width, int height, out int frameNumber);

        // The current engine interface: the function to pass to GL.IssuePluginEvent(IntPtr, int)
        // with RenderEventId. (UnityPluginLoad and UnityPluginUnload are called by the engine.)
        [DllImport(Library)] public static extern IntPtr GetRenderEventFunc();

        // The extensions beyond the 48 exports, present only in libraries that have them (a library
        // without them is answered as "no message" and "no log"):
        // GetLastErrorMessage(handle, utf8, capacity) writes at most capacity - 1 bytes of why the
        // player's last load failed (UTF-8, never half a sequence) and a terminating zero, and returns
        // the message's whole length; a null buffer with capacity 0 asks for the length.
        // SetLogFile(utf8Path) appends the plug-in's log to that file; null or empty turns it off.
        [DllImport(Library, EntryPoint = "GetLastErrorMessage")]
        static extern int GetLastErrorMessageExport(int handle, IntPtr utf8, int capacity);
        [DllImport(Library, EntryPoint = "SetLogFile")] [return: MarshalAs(UnmanagedType.U1)]
        static extern bool SetLogFileExport(byte[] utf8Path);

        static volatile bool lastErrorMessageMissing, setLogFileMissing;

        /// <summary>Why the player's last load failed, in the plug-in's words (one line, naming the
        /// movie and the failing call's HRESULT); null when there is no message (the last load
        /// succeeded) or the library has no GetLastErrorMessage export. Any thread.</summary>
        public static string LastErrorMessage(int handle)
        {
            if (lastErrorMessageMissing) return null;
            try
            {
                int length = GetLastErrorMessageExport(handle, IntPtr.Zero, 0);
                if (length <= 0) return null;
                var bytes = new byte[length + 1];
                GCHandle pin = GCHandle.Alloc(bytes, GCHandleType.Pinned);
                try { length = GetLastErrorMessageExport(handle, pin.AddrOfPinnedObject(), bytes.Length); }
                finally { pin.Free(); }
                // The message may have changed in between: take what was written, up to its terminator.
                int written = Array.IndexOf(bytes, (byte)0);
                if (written < 0) written = Math.Min(length, bytes.Length - 1);
                return written > 0 ? Encoding.UTF8.GetString(bytes, 0, written) : null;
            }
            catch (EntryPointNotFoundException)
            {
                lastErrorMessageMissing = true;
                return null;
            }
        }

        /// <summary>Turns the plug-in's log on into the file at path (appended to, created when
        /// missing; the path is handed over as UTF-8 and only opened), or off for null or "". True when
        /// the log is as asked; false when the file cannot be opened (the log stays as it was) or the
        /// library has no SetLogFile export. Any thread.</summary>
        public static bool SetLogFile(string path)
        {
            if (setLogFileMissing) return false;
            byte[] utf8 = null;
            if (!string.IsNullOrEmpty(path))
            {
                byte[] text = Encoding.UTF8.GetBytes(path);
                utf8 = new byte[text.Length + 1];
                Array.Copy(text, utf8, text.Length);
            }
            try { return SetLogFileExport(utf8); }
            catch (EntryPointNotFoundException)
            {
                setLogFileMissing = true;
                return false;
            }
        }
    }

    /// <summary>A player handle that frees its player when disposed or, failing that, when it is
    /// finalized. Freeing from the finalizer thread needs a library whose exports may be called from
    /// any thread.</summary>
    public sealed class FramewellPlayerHandle : SafeHandle
    {
        public FramewellPlayerHandle() : base(new IntPtr(-1), true) { }

        /// <summary>A new player (GetInstanceHandle); IsInvalid when the library gave none.</summary>
        public static FramewellPlayerHandle Create()
        {
            var handle = new FramewellPlayerHandle();
            handle.SetHandle(new IntPtr(Native.GetInstanceHandle()));
            return handle;
        }

        public override bool IsInvalid { get { return handle.ToInt64() < 0; } }

        /// <summary>The int32 the exports take. Hold DangerousAddRef around calls made while another
        /// thread may dispose the handle.</summary>
        public int Value { get { return (int)handle.ToInt64(); } }

        protected override bool ReleaseHandle()
        {
            Native.FreeInstanceHandle((int)handle.ToInt64());
            return true;
        }
    }

    /// <summary>FrameFormat codes: how the plug-in holds a movie's frames.</summary>
    public enum FrameFormat
    {
        Bgra = 0, Yuy2 = 1, Uyvy = 2, Yvyu = 3, Hdyc = 4, Dxt1 = 9, Dxt5 = 10, YCoCgDxt5 = 11,
    }

    /// <summary>Options of a load.</summary>
    public struct LoadOptions
    {
        public bool LoadToMemory;         // path loads only: read the whole file first
        public bool AcceptNativeFormats;  // YUV, DXT, HAP besides 32-bit BGRA
        public bool UseAudioDelay;
        public bool UseAudioMixer;
        public bool BufferedPlayback;
    }

    /// <summary>One plug-in player. Call FramewellPlayer.Initialise() once before the first player;
    /// Dispose each player on the scripting thread (there is no finalizer: the plug-in must be told
    /// on the thread that drives it, and memory movies stay pinned until then).</summary>
    public sealed class FramewellPlayer : IDisposable
    {
        int handle;
        GCHandle pinnedMovie;  // the bytes of a memory movie, pinned for the movie's life
        float volume = 1f;

        /// <summary>Initialises the library for this thread (once; later calls return true).</summary>
        public static bool Initialise() { return Native.Init(); }
        /// <summary>Frees every player and shuts the library down.</summary>
        public static void Shutdown() { Native.Deinit(); }
        public static float PluginVersion { get { return Native.GetPluginVersion(); } }

        public FramewellPlayer()
        {
            handle = Native.GetInstanceHandle();
            if (handle < 0) throw new InvalidOperationException("Framewell: no player (call FramewellPlayer.Initialise first)");
        }

        public int Handle { get { return handle; } }

        public bool Open(string path, LoadOptions options = default(LoadOptions))
        {
            if (path == null) throw new ArgumentNullException("path");
            CheckOpen();
            bool loaded = Native.LoadMovie(handle, path, options.LoadToMemory, options.AcceptNativeFormats,
                                           options.UseAudioDelay, options.UseAudioMixer, options.BufferedPlayback);
            Unpin();  // the load closed whatever movie was open before
            volume = 1f;
            return loaded;
        }

        /// <summary>Plays a movie file held in memory; the array is pinned until the next Open or Dispose
        /// and must not be changed meanwhile.</summary>
        public bool Open(byte[] movie, LoadOptions options = default(LoadOptions))
        {
            if (movie == null) throw new ArgumentNullException("movie");
            CheckOpen();
            GCHandle pin = GCHandle.Alloc(movie, GCHandleType.Pinned);
            bool loaded = Native.LoadMovieFromMemory(handle, pin.AddrOfPinnedObject(), (uint)movie.Length,
                                                     options.AcceptNativeFormats, options.UseAudioDelay,
                                                     options.UseAudioMixer, options.BufferedPlayback);
            Unpin();
            if (loaded) pinnedMovie = pin;
            else pin.Free();
            volume = 1f;
            return loaded;
        }

        public void Play() { Native.Play(handle); }
        public void Pause() { Native.Pause(handle); }
        public void Stop() { Native.Stop(handle); }
        /// <summary>Call once per engine frame: rewinds a looping movie at its end.</summary>
        public void Update() { Native.Update(handle); }
        public void Seek(float seconds) { Native.SeekSeconds(handle, seconds); }
        public void SeekFrame(int frame) { Native.SeekFrames(handle, frame); }
        public void SeekFraction(float fraction) { Native.SeekUnit(handle, fraction); }

        public bool Loop { set { Native.SetLooping(handle, value); } }
        /// <summary>0..1. Reset to 1 by every load.</summary>
        public float Volume { get { return volume; } set { volume = value; Native.SetVolume(handle, value); } }
        public float Balance { get { return Native.GetAudioBalance(handle); } set { Native.SetAudioBalance(handle, value); } }
        public float Rate { get { return Native.GetPlaybackRate(handle); } set { Native.SetPlaybackRate(handle, value); } }

        public int Width { get { return Native.GetWidth(handle); } }
        public int Height { get { return Native.GetHeight(handle); } }
        public FrameFormat Format { get { return (FrameFormat)Native.GetFormat(handle); } }
        public float FrameRate { get { return Native.GetFrameRate(handle); } }
        public float DurationSeconds { get { return Native.GetDurationSeconds(handle); } }
        public uint DurationFrames { get { return Native.GetDurationFrames(handle); } }
        public float PositionSeconds { get { return Native.GetCurrentPositionSeconds(handle); } }
        public int PositionFrames { get { return Native.GetCurrentPositionFrames(handle); } }
        public bool IsFinished { get { return Native.IsFinishedPlaying(handle); } }
        public bool IsTopDown { get { return Native.IsOrientedTopDown(handle); } }
        public int LastFrameUploaded { get { return Native.GetLastFrameUploaded(handle); } }
        public IntPtr Texture { get { return Native.GetTexturePointer(handle); } set { Native.SetTexturePointer(handle, value); } }

        /// <summary>Bytes CopyNewestFrame needs: Width x 4 per row, Height rows.</summary>
        public int FrameBufferBytes { get { return Math.Max(0, Width) * 4 * Math.Max(0, Height); } }

        /// <summary>Copies the newest frame (Width x 4 bytes per row, rows in the order IsTopDown tells)
        /// into `buffer`. False when no frame is available, e.g. after Stop or before the first frame.</summary>
        public bool CopyNewestFrame(byte[] buffer, out int frameNumber)
        {
            if (buffer == null) throw new ArgumentNullException("buffer");
            frameNumber = -1;
            int width = Width, height = Height;
            if (width <= 0 || height <= 0) return false;
            if (buffer.Length < FrameBufferBytes) throw new ArgumentException("buffer holds fewer than FrameBufferBytes bytes", "buffer");
            GCHandle pin = GCHandle.Alloc(buffer, GCHandleType.Pinned);
            try { return Native.GetFramePixels(handle, pin.AddrOfPinnedObject(), width, height, out frameNumber); }
            finally { pin.Free(); }
        }

        /// <summary>Why the last Open failed, when the library can tell (see Native.LastErrorMessage).</summary>
        public string LastErrorMessage { get { CheckOpen(); return Native.LastErrorMessage(handle); } }

        public void Dispose()
        {
            if (handle >= 0)
            {
                Native.FreeInstanceHandle(handle);
                handle = -1;
            }
            Unpin();
        }

        void CheckOpen()
        {
            if (handle < 0) throw new ObjectDisposedException("FramewellPlayer");
        }

        void Unpin()
        {
            if (pinnedMovie.IsAllocated) pinnedMovie.Free();
        }
    }
}
