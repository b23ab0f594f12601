// FramewellVideoPlayer: an engine component in the shape of the engine's own VideoPlayer, over the
// Framewell plug-in. Needs Framewell.cs, the shaders of bindings/shaders and the plug-in library.
//
//   var video = gameObject.AddComponent<FramewellVideoPlayer>();
//   video.url = "movie.mov";                 // absolute, or relative to StreamingAssets
//   video.prepareCompleted += v => v.Play();
//   video.errorReceived += (v, message) => Debug.LogError(message);
//   video.Prepare();
//
// Threads. Every member belongs to the main thread, and every event is raised there, from the
// component's Update. Prepare opens the movie on a worker thread; until prepareCompleted the
// properties answer their empty values and Play, Pause and seeks are remembered and applied once
// the movie is open. On the render thread the plug-in uploads frames into the texture (see
// Frames below); the component never touches the texture from another thread.
//
// Frames. On Direct3D 11 and OpenGL Core the plug-in writes each new frame straight into the
// native texture on the render thread (GL.IssuePluginEvent, once per engine frame for all
// players). On every other graphics API (Vulkan, Metal, Direct3D 12, OpenGL ES, no device) the
// component copies the newest frame with Texture2D.LoadRawTextureData from the plug-in's frame
// memory and uploads it with Apply(false), into a texture kept readable.
//
// Disposal: Dispose (OnDestroy calls it) frees the player; a player the component never disposed
// is freed by its handle's finalizer. After Dispose every member throws ObjectDisposedException.
using System;
using System.IO;
using System.Threading;
using Framewell;
using UnityEngine;
using UnityEngine.Rendering;

/// <summary>How a frame of one FrameFormat is shown: the texture that holds it and the shader, with
/// the material properties the shader takes.</summary>
public struct FramewellFrameShading
{
    public string ShaderName;       // "Framewell/YCoCg", "Framewell/Packed422", "Framewell/PassThrough"
    public TextureFormat Format;
    public int TextureWidth;        // in texels: half the frame's width for packed 4:2:2
    public int TextureHeight;
    public bool LinearTexture;      // data that is not colour (YCoCg, YUV) is sampled as it is
    public bool PointFilter;        // two pixels per texel must not be blended
    public float FlipY;             // _FlipY: 1 when the frame's first row is its top row
    public float PackedLayout;      // _PackedLayout: 1 YUY2, 2 UYVY, 3 YVYU, 4 HDYC
    public Vector4 LumaCoefficients;// _LumaCoefficients: Kr, Kb
    public float FullRange;         // _FullRange: 0, the movies this plug-in delivers are limited range
    public int RawBytes;            // bytes of one frame as LoadRawTextureData takes them

    public const float Bt601Kr = 0.299f, Bt601Kb = 0.114f, Bt709Kr = 0.2126f, Bt709Kb = 0.0722f;

    /// <summary>No export carries a movie's colour description: packed YUV is taken as limited range,
    /// BT.709 for frames taller than 576 rows and for HDYC (BT.709 by definition of its FourCC),
    /// BT.601 otherwise.</summary>
    public static FramewellFrameShading For(FrameFormat format, int width, int height, bool topDown)
    {
        var s = new FramewellFrameShading();
        s.TextureWidth = width;
        s.TextureHeight = height;
        s.FlipY = topDown ? 1f : 0f;
        int blocks = ((width + 3) / 4) * ((height + 3) / 4);
        switch (format)
        {
            case FrameFormat.YCoCgDxt5:
                s.ShaderName = "Framewell/YCoCg";
                s.Format = TextureFormat.DXT5;
                s.LinearTexture = true;
                s.RawBytes = blocks * 16;
                break;
            case FrameFormat.Yuy2:
            case FrameFormat.Uyvy:
            case FrameFormat.Yvyu:
            case FrameFormat.Hdyc:
                s.ShaderName = "Framewell/Packed422";
                s.Format = TextureFormat.BGRA32;
                s.TextureWidth = width / 2;
                s.LinearTexture = true;
                s.PointFilter = true;
                s.PackedLayout = (float)(int)format;
                bool bt709 = format == FrameFormat.Hdyc || height > 576;
                s.LumaCoefficients = bt709 ? new Vector4(Bt709Kr, Bt709Kb, 0f, 0f) : new Vector4(Bt601Kr, Bt601Kb, 0f, 0f);
                s.RawBytes = (width / 2) * 4 * height;
                break;
            case FrameFormat.Dxt1:
                s.ShaderName = "Framewell/PassThrough";
                s.Format = TextureFormat.DXT1;
                s.RawBytes = blocks * 8;
                break;
            case FrameFormat.Dxt5:
                s.ShaderName = "Framewell/PassThrough";
                s.Format = TextureFormat.DXT5;
                s.RawBytes = blocks * 16;
                break;
            default:
                s.ShaderName = "Framewell/PassThrough";
                s.Format = TextureFormat.BGRA32;
                s.RawBytes = width * 4 * height;
                break;
        }
        return s;
    }
}

public sealed class FramewellVideoPlayer : MonoBehaviour, IDisposable
{
    public delegate void EventHandler(FramewellVideoPlayer source);
    public delegate void ErrorEventHandler(FramewellVideoPlayer source, string message);
    public delegate void FrameReadyEventHandler(FramewellVideoPlayer source, long frameIdx);

    /// <summary>Raised once the movie is open and its properties are known.</summary>
    public event EventHandler prepareCompleted;
    /// <summary>Raised when playback reaches the end of the movie (then rewound when looping).</summary>
    public event EventHandler loopPointReached;
    /// <summary>Raised when the frame a seek (time or frame set) asked for is ready.</summary>
    public event EventHandler seekCompleted;
    /// <summary>Raised for each new frame while sendFrameReadyEvents is set.</summary>
    public event FrameReadyEventHandler frameReady;
    /// <summary>Raised when the movie cannot be opened, with the reason.</summary>
    public event ErrorEventHandler errorReceived;

    [SerializeField] [Tooltip("Absolute path, or relative to StreamingAssets")]
    string m_Url = "";
    [SerializeField] bool m_PlayOnAwake = true;
    [SerializeField] bool m_IsLooping;
    [SerializeField] float m_PlaybackSpeed = 1f;
    [SerializeField] [Tooltip("Renderer whose material shows the frames (default: this object's)")]
    Renderer m_TargetMaterialRenderer;
    [SerializeField] string m_TargetMaterialProperty = "_MainTex";
    [SerializeField] bool m_SendFrameReadyEvents;
    [SerializeField] [Tooltip("Play from the buffer by the plug-in's own 60 Hz clock")]
    bool m_BufferedPlayback;
    [SerializeField] [Tooltip("Shaders; found by name when empty (then list them under Always Included Shaders)")]
    Shader m_YCoCgShader;
    [SerializeField] Shader m_Packed422Shader;
    [SerializeField] Shader m_PassThroughShader;

    enum State { Idle, Preparing, Prepared, Failed }

    // Shared with the worker thread that opens the movie, under `gate`.
    readonly object gate = new object();
    State state = State.Idle;
    bool loadFinished;         // the worker has finished (loaded or failed) and Update has not seen it
    string loadError;          // the reason, when it failed
    int loadGeneration;        // a worker whose generation is stale drops its result
    FramewellPlayerHandle player;

    // Main thread only.
    bool disposed;
    bool playRequested, pauseRequested;
    bool playing;              // Play called and not paused, stopped or at the end without looping
    bool paused;
    bool atEnd;                // loopPointReached raised for the current pass over the end
    long pendingSeekFrame = -1;   // asked for and not yet ready
    bool pendingSeekSilent;       // a seek of Stop's own, which raises no seekCompleted
    long requestedFrame = -1;     // a frame or time set before the movie was open
    double requestedTime = -1;
    long lastFrameSeen = -1;
    int frameWidth, frameHeight;
    FrameFormat format;
    long frameDuration;        // 100-ns units
    uint durationFrames;
    float durationSeconds;
    bool topDown = true;
    FramewellFrameShading shading;
    Texture2D frameTexture;
    bool nativeUpload;
    long lastRawFrame = -1;
    Material material;

    static IntPtr renderEvent;
    static int renderEventFrame = -1;
    static bool libraryInitialised;

    // ---- Settings ---------------------------------------------------------------------------

    /// <summary>The movie: an absolute path, or a path relative to StreamingAssets. Changing it closes
    /// the open movie.</summary>
    public string url
    {
        get { CheckDisposed(); return m_Url; }
        set
        {
            CheckDisposed();
            if (value == m_Url) return;
            m_Url = value;
            Close();
        }
    }

    public bool playOnAwake { get { CheckDisposed(); return m_PlayOnAwake; } set { CheckDisposed(); m_PlayOnAwake = value; } }

    public bool isLooping
    {
        get { CheckDisposed(); return m_IsLooping; }
        set { CheckDisposed(); m_IsLooping = value; if (IsOpen) Native.SetLooping(player.Value, value); }
    }

    /// <summary>Rate of playback, 1 for normal speed.</summary>
    public float playbackSpeed
    {
        get { CheckDisposed(); return m_PlaybackSpeed; }
        set { CheckDisposed(); m_PlaybackSpeed = value; if (IsOpen) Native.SetPlaybackRate(player.Value, value); }
    }

    public Renderer targetMaterialRenderer
    {
        get { CheckDisposed(); return m_TargetMaterialRenderer; }
        set { CheckDisposed(); m_TargetMaterialRenderer = value; material = null; if (frameTexture != null) BindMaterial(); }
    }

    public string targetMaterialProperty
    {
        get { CheckDisposed(); return m_TargetMaterialProperty; }
        set { CheckDisposed(); m_TargetMaterialProperty = value; if (frameTexture != null) BindMaterial(); }
    }

    public bool sendFrameReadyEvents { get { CheckDisposed(); return m_SendFrameReadyEvents; } set { CheckDisposed(); m_SendFrameReadyEvents = value; } }

    /// <summary>Takes effect at the next Prepare.</summary>
    public bool bufferedPlayback { get { CheckDisposed(); return m_BufferedPlayback; } set { CheckDisposed(); m_BufferedPlayback = value; } }

    // ---- State ------------------------------------------------------------------------------

    public bool isPrepared { get { CheckDisposed(); return IsOpen; } }
    public bool isPlaying { get { CheckDisposed(); return playing || (playRequested && !IsOpen); } }
    public bool isPaused { get { CheckDisposed(); return paused; } }

    /// <summary>The frames' texture once prepared (null before, and after a failed load).</summary>
    public Texture texture { get { CheckDisposed(); return frameTexture; } }

    /// <summary>The movie's FrameFormat once prepared.</summary>
    public FrameFormat frameFormat { get { CheckDisposed(); return format; } }

    public ulong frameCount { get { CheckDisposed(); return IsOpen ? durationFrames : 0UL; } }
    public double length { get { CheckDisposed(); return IsOpen ? durationSeconds : 0.0; } }
    public float frameRate { get { CheckDisposed(); return IsOpen && frameDuration > 0 ? (float)(1e7 / frameDuration) : 0f; } }

    /// <summary>The movie's size in pixels once prepared (0 before).</summary>
    public uint width { get { CheckDisposed(); return (uint)frameWidth; } }
    public uint height { get { CheckDisposed(); return (uint)frameHeight; } }

    /// <summary>The frame shown: the newest frame the plug-in holds, or the frame a seek asked for
    /// until it is ready. Setting it seeks to that frame exactly.</summary>
    public long frame
    {
        get
        {
            CheckDisposed();
            if (!IsOpen) return -1;
            if (pendingSeekFrame >= 0) return pendingSeekFrame;
            long newest = NewestFrame();
            return newest >= 0 ? newest : Native.GetCurrentPositionFrames(player.Value);
        }
        set
        {
            CheckDisposed();
            if (!IsOpen) { requestedFrame = Math.Max(0, value); requestedTime = -1; return; }
            SeekToFrame(value, false);
        }
    }

    /// <summary>Seconds into the movie, of the frame shown. Setting it seeks to the frame that holds
    /// that time (frame-exact: the frame whose interval contains it).</summary>
    public double time
    {
        get
        {
            CheckDisposed();
            if (!IsOpen) return 0.0;
            long f = frame;
            return f >= 0 ? f * frameDuration / 1e7 : Native.GetCurrentPositionSeconds(player.Value);
        }
        set
        {
            CheckDisposed();
            if (double.IsNaN(value) || value < 0) value = 0;
            if (!IsOpen) { requestedTime = value; requestedFrame = -1; return; }
            SeekToFrame(FrameAt(value), false);
        }
    }

    // ---- Control ----------------------------------------------------------------------------

    /// <summary>Opens the movie on a worker thread; prepareCompleted or errorReceived follows, on the
    /// main thread. Does nothing while preparing or once prepared.</summary>
    public void Prepare()
    {
        CheckDisposed();
        lock (gate)
        {
            if (state == State.Preparing || state == State.Prepared) return;
            state = State.Preparing;
            loadFinished = false;
            loadError = null;
        }
        string path = ResolvePath(m_Url);
        if (path == null) { FailNow("FramewellVideoPlayer: no url is set"); return; }
        string setupError = EnsurePlayer();
        if (setupError != null) { FailNow(setupError); return; }

        var options = new LoadOptions { AcceptNativeFormats = true, BufferedPlayback = m_BufferedPlayback };
        FramewellPlayerHandle handle = player;
        int generation;
        lock (gate) generation = ++loadGeneration;
        var worker = new Thread(() => Load(handle, path, options, generation));
        worker.IsBackground = true;
        worker.Name = "Framewell load";
        worker.Start();
    }

    /// <summary>Plays; prepares first when needed.</summary>
    public void Play()
    {
        CheckDisposed();
        if (!IsOpen)
        {
            playRequested = true;
            pauseRequested = false;
            Prepare();
            return;
        }
        if (atEnd && !m_IsLooping) { SeekToFrame(0, true); atEnd = false; }
        Native.Play(player.Value);
        playing = true;
        paused = false;
    }

    public void Pause()
    {
        CheckDisposed();
        if (!IsOpen) { pauseRequested = true; playRequested = false; Prepare(); return; }
        Native.Pause(player.Value);
        playing = false;
        paused = true;
    }

    /// <summary>Stops and goes back to the first frame, which the texture then shows.</summary>
    public void Stop()
    {
        CheckDisposed();
        playRequested = pauseRequested = false;
        if (!IsOpen) return;
        Native.Pause(player.Value);
        playing = paused = false;
        atEnd = false;
        SeekToFrame(0, true);
    }

    // ---- Engine messages ----------------------------------------------------------------------

    void Awake()
    {
        if (m_PlayOnAwake && !string.IsNullOrEmpty(m_Url)) Play();
    }

    void Update()
    {
        if (disposed) return;
        FinishLoad();
        if (!IsOpen) return;
        int h = player.Value;

        // End of the movie: raised once per pass over the end, before the plug-in rewinds a
        // looping movie (Native.Update) or the component pauses one that does not loop.
        bool finished = playing && Native.IsFinishedPlaying(h);
        if (finished && !atEnd)
        {
            atEnd = true;
            if (!m_IsLooping) { Native.Pause(h); playing = false; }
            Raise(loopPointReached);
        }
        Native.Update(h);
        if (!finished && !Native.IsFinishedPlaying(h)) atEnd = false;

        long newest = NewestFrame();
        if (pendingSeekFrame >= 0 && newest == pendingSeekFrame)
        {
            pendingSeekFrame = -1;
            if (!pendingSeekSilent) Raise(seekCompleted);
        }
        if (newest >= 0 && newest != lastFrameSeen && pendingSeekFrame < 0)
        {
            lastFrameSeen = newest;
            if (!nativeUpload) UploadRaw(newest);
            if (m_SendFrameReadyEvents && frameReady != null) frameReady(this, newest);
        }
    }

    void LateUpdate()
    {
        // One render event per engine frame serves every player of the plug-in.
        if (disposed || !IsOpen || !nativeUpload || renderEventFrame == Time.frameCount) return;
        renderEventFrame = Time.frameCount;
        if (renderEvent == IntPtr.Zero) renderEvent = Native.GetRenderEventFunc();
        GL.IssuePluginEvent(renderEvent, Native.RenderEventId);
    }

    void OnDestroy()
    {
        if (!disposed) Dispose();
    }

    /// <summary>Frees the player and the texture. Further use throws ObjectDisposedException.</summary>
    public void Dispose()
    {
        if (disposed) return;
        DestroyTexture();  // first: the render thread must stop writing it while the player lives
        disposed = true;
        FramewellPlayerHandle handle;
        lock (gate)
        {
            ++loadGeneration;       // a load still running drops its result
            handle = player;
            player = null;
            state = State.Idle;
        }
        // A load in progress holds its own reference: the player is freed once it returns.
        if (handle != null) handle.Dispose();
    }

    // ---- Loading ----------------------------------------------------------------------------

    bool IsOpen { get { lock (gate) return state == State.Prepared; } }

    static string ResolvePath(string url)
    {
        if (string.IsNullOrEmpty(url)) return null;
        if (url.StartsWith("file://", StringComparison.OrdinalIgnoreCase)) url = new Uri(url).LocalPath;
        return Path.IsPathRooted(url) ? url : Path.Combine(Application.streamingAssetsPath, url);
    }

    string EnsurePlayer()
    {
        try
        {
            if (!libraryInitialised)
            {
                if (!Native.Init()) return "FramewellVideoPlayer: the plug-in did not initialise (Init failed)";
                libraryInitialised = true;
            }
            if (player == null || player.IsClosed)
            {
                FramewellPlayerHandle created = FramewellPlayerHandle.Create();
                if (created.IsInvalid)
                {
                    created.SetHandleAsInvalid();
                    return "FramewellVideoPlayer: the plug-in gave no player (GetInstanceHandle failed)";
                }
                lock (gate) player = created;
            }
            return null;
        }
        catch (DllNotFoundException e)
        {
            return "FramewellVideoPlayer: the plug-in library " + Native.Library + " was not found: " + e.Message;
        }
        catch (EntryPointNotFoundException e)
        {
            return "FramewellVideoPlayer: the plug-in library lacks an export: " + e.Message;
        }
    }

    // Worker thread: opens the movie and reads its properties; touches nothing of the engine.
    void Load(FramewellPlayerHandle handle, string path, LoadOptions options, int generation)
    {
        string error = null;
        bool added = false;
        try
        {
            handle.DangerousAddRef(ref added);
            int h = handle.Value;
            bool loaded = Native.LoadMovie(h, path, options.LoadToMemory, options.AcceptNativeFormats,
                                           options.UseAudioDelay, options.UseAudioMixer, options.BufferedPlayback);
            if (!loaded) error = LoadFailure(h, path);
            else if (Native.GetWidth(h) <= 0 || Native.GetHeight(h) <= 0) error = "FramewellVideoPlayer: " + path + " has no video stream";
        }
        catch (ObjectDisposedException)
        {
            return;  // disposed before the load began
        }
        catch (Exception e)
        {
            error = "FramewellVideoPlayer: loading " + path + " failed: " + e.Message;
        }
        finally
        {
            if (added) handle.DangerousRelease();
        }
        lock (gate)
        {
            if (generation != loadGeneration) return;
            loadError = error;
            loadFinished = true;
        }
    }

    // The plug-in's own reason (it names the movie and the failing call), else, from a library
    // without the GetLastErrorMessage extension, what the component can see itself.
    static string LoadFailure(int handle, string path)
    {
        string reason = Native.LastErrorMessage(handle);
        if (!string.IsNullOrEmpty(reason)) return "FramewellVideoPlayer: " + reason;
        if (Directory.Exists(path)) reason = "the path is a directory";
        else if (!File.Exists(path)) reason = "no such file";
        else reason = "no source, splitter or decoder of the media framework takes it (not a movie, or a codec without a decoder)";
        return "FramewellVideoPlayer: cannot open " + path + ": " + reason;
    }

    void FailNow(string message)
    {
        lock (gate)
        {
            state = State.Preparing;
            loadError = message;
            loadFinished = true;
        }
    }

    // Main thread: takes the worker's result, raising prepareCompleted or errorReceived.
    void FinishLoad()
    {
        string error;
        lock (gate)
        {
            if (!loadFinished) return;
            loadFinished = false;
            error = loadError;
            state = error == null ? State.Prepared : State.Failed;
        }
        if (error != null)
        {
            playRequested = pauseRequested = false;
            if (errorReceived != null) errorReceived(this, error);
            else Debug.LogError(error);
            return;
        }
        int h = player.Value;
        frameWidth = Native.GetWidth(h);
        frameHeight = Native.GetHeight(h);
        format = (FrameFormat)Native.GetFormat(h);
        frameDuration = Native.GetFrameDuration(h);
        durationFrames = Native.GetDurationFrames(h);
        durationSeconds = Native.GetDurationSeconds(h);
        topDown = Native.IsOrientedTopDown(h);
        Native.SetLooping(h, m_IsLooping);
        if (m_PlaybackSpeed != 1f) Native.SetPlaybackRate(h, m_PlaybackSpeed);
        lastFrameSeen = lastRawFrame = -1;
        atEnd = false;
        shading = FramewellFrameShading.For(format, frameWidth, frameHeight, topDown);
        CreateTexture();

        if (requestedTime >= 0) SeekToFrame(FrameAt(requestedTime), false);
        else if (requestedFrame >= 0) SeekToFrame(requestedFrame, false);
        requestedTime = requestedFrame = -1;
        Raise(prepareCompleted);
        if (disposed || !IsOpen) return;
        if (playRequested) { playRequested = false; Play(); }
        else if (pauseRequested) { pauseRequested = false; Pause(); }
    }

    // Forgets the movie. A load still running keeps its player to itself (it drops its result and
    // the player is freed when it returns); the next Prepare takes a new one.
    void Close()
    {
        DestroyTexture();
        FramewellPlayerHandle running = null;
        lock (gate)
        {
            ++loadGeneration;
            if (state == State.Preparing) { running = player; player = null; }
            else if (state == State.Prepared) Native.Stop(player.Value);
            state = State.Idle;
            loadFinished = false;
        }
        if (running != null) running.Dispose();
        playing = paused = atEnd = false;
        playRequested = pauseRequested = false;
        pendingSeekFrame = requestedFrame = -1;
        requestedTime = -1;
        frameWidth = frameHeight = 0;
    }

    // ---- Frames -----------------------------------------------------------------------------

    // The number of the newest frame the plug-in holds; -1 when it holds none.
    long NewestFrame()
    {
        long t = Native.GetLastFrameBufferedTime(player.Value);
        if (t <= 0 || frameDuration <= 0) return -1;
        return t / frameDuration;
    }

    long FrameAt(double seconds)
    {
        if (frameDuration <= 0) return 0;
        long f = (long)Math.Floor(seconds * 1e7 / frameDuration + 1e-6);
        return Math.Max(0, Math.Min(f, (long)durationFrames - 1));
    }

    // Open movies only.
    void SeekToFrame(long target, bool silent)
    {
        if (target < 0) target = 0;
        if (durationFrames > 0 && target >= durationFrames) target = durationFrames - 1;
        pendingSeekFrame = target;
        pendingSeekSilent = silent;
        atEnd = false;
        Native.SeekFrames(player.Value, (int)target);
    }

    void CreateTexture()
    {
        DestroyTexture();
        GraphicsDeviceType api = SystemInfo.graphicsDeviceType;
        nativeUpload = api == GraphicsDeviceType.Direct3D11 || api == GraphicsDeviceType.OpenGLCore;
        frameTexture = new Texture2D(shading.TextureWidth, shading.TextureHeight, shading.Format, false, shading.LinearTexture);
        frameTexture.name = "Framewell " + Path.GetFileName(m_Url);
        frameTexture.filterMode = shading.PointFilter ? FilterMode.Point : FilterMode.Bilinear;
        frameTexture.wrapMode = TextureWrapMode.Clamp;
        if (nativeUpload)
        {
            frameTexture.Apply(false, true);  // the native texture exists from here; the plug-in writes it
            Native.SetTexturePointer(player.Value, frameTexture.GetNativeTexturePtr());
        }
        BindMaterial();
    }

    void UploadRaw(long number)
    {
        if (frameTexture == null || number == lastRawFrame) return;
        IntPtr pixels = Native.GetLastFrameBuffered(player.Value);
        if (pixels == IntPtr.Zero) return;
        // The slot stays the newest until the decoder has filled the next ones: copied right away.
        frameTexture.LoadRawTextureData(pixels, shading.RawBytes);
        frameTexture.Apply(false);
        lastRawFrame = number;
    }

    void BindMaterial()
    {
        Renderer target = m_TargetMaterialRenderer != null ? m_TargetMaterialRenderer : GetComponent<Renderer>();
        if (target == null || frameTexture == null) return;
        if (material == null) material = target.material;
        Shader shader = ShaderFor(shading.ShaderName);
        if (shader != null) material.shader = shader;
        else Debug.LogWarning("FramewellVideoPlayer: shader " + shading.ShaderName + " not found; add it to Always Included Shaders or assign it");
        material.SetTexture(m_TargetMaterialProperty, frameTexture);
        material.SetFloat("_FlipY", shading.FlipY);
        material.SetFloat("_PackedLayout", shading.PackedLayout);
        material.SetVector("_LumaCoefficients", shading.LumaCoefficients);
        material.SetFloat("_FullRange", shading.FullRange);
    }

    Shader ShaderFor(string name)
    {
        Shader assigned = name == "Framewell/YCoCg" ? m_YCoCgShader
                        : name == "Framewell/Packed422" ? m_Packed422Shader : m_PassThroughShader;
        return assigned != null ? assigned : Shader.Find(name);
    }

    void DestroyTexture()
    {
        if (player != null && !player.IsClosed && nativeUpload) Native.SetTexturePointer(player.Value, IntPtr.Zero);
        if (frameTexture != null) Destroy(frameTexture);
        frameTexture = null;
        nativeUpload = false;
    }

    // ---- Helpers ----------------------------------------------------------------------------

    void Raise(EventHandler handler)
    {
        if (handler != null) handler(this);
    }

    void CheckDisposed()
    {
        if (disposed) throw new ObjectDisposedException("FramewellVideoPlayer");
    }
}
