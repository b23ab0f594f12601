// FramewellVideoPlayer's logic under Mono against the real plug-in library, with the engine
// replaced by tests/csharp/UnityEngineStandIn.cs: preparing on a worker thread, the events and
// the thread they come on, frame-exact seeks, the end of the movie with and without looping,
// reasons for failures, disposal, and which texture, shader and properties each FrameFormat
// gets. No texture is drawn: the stand-in only records what the component does to it.
//   mono FramewellVideoPlayerTest.exe FIXTURE_DIR
// Prints "N passed, M failed" and exits non-zero when a check failed.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Reflection;
using System.Threading;
using Framewell;
using UnityEngine;
using UnityEngine.Rendering;

static class FramewellVideoPlayerTest
{
    static int passed, failed;
    static int mainThread;

    static void Check(bool condition, string what)
    {
        if (condition) { passed++; return; }
        failed++;
        Console.WriteLine("FAILED: " + what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        Check(Equals(expected, actual), what + ": expected " + expected + ", got " + actual);
    }

    // Runs engine frames until `condition` holds, for at most `seconds`: the plug-in plays in
    // real time and offers no clock to drive.
    static bool Frames(double seconds, Func<bool> condition)
    {
        var watch = Stopwatch.StartNew();
        while (watch.Elapsed.TotalSeconds < seconds)
        {
            StandIn.Frame();
            if (condition()) return true;
            Thread.Sleep(2);
        }
        return condition();
    }

    // A component with a renderer, recording its events.
    sealed class Recorder
    {
        public readonly FramewellVideoPlayer Video;
        public readonly Renderer Renderer = new Renderer();
        public int Prepared, LoopPoints, Seeks;
        public readonly List<string> Errors = new List<string>();
        public readonly List<long> FramesReady = new List<long>();
        public bool OffMainThread;

        public Recorder(string url, bool prepare = true)
        {
            Video = StandIn.AddComponent<FramewellVideoPlayer>(Renderer);
            Video.prepareCompleted += v => { Prepared++; Note(); };
            Video.loopPointReached += v => { LoopPoints++; Note(); };
            Video.seekCompleted += v => { Seeks++; Note(); };
            Video.errorReceived += (v, message) => { Errors.Add(message); Note(); };
            Video.frameReady += (v, n) => { FramesReady.Add(n); Note(); };
            Video.playOnAwake = false;
            Video.url = url;
            if (prepare) Prepare();
        }

        void Note()
        {
            if (Thread.CurrentThread.ManagedThreadId != mainThread) OffMainThread = true;
        }

        int errorsBeforePrepare;

        public void Prepare()
        {
            errorsBeforePrepare = Errors.Count;
            Video.Prepare();
        }

        // Waits until the last Prepare has given prepareCompleted (true) or errorReceived (false).
        public bool WaitPrepared()
        {
            return Frames(10, () => (Prepared > 0 && Video.isPrepared) || Errors.Count > errorsBeforePrepare) &&
                   Video.isPrepared;
        }
        public void Destroy() { StandIn.DestroyComponent(Video); }
    }

    static void ShadingTable()
    {
        var s = FramewellFrameShading.For(FrameFormat.YCoCgDxt5, 64, 48, true);
        Equal("Framewell/YCoCg", s.ShaderName, "HAP Q shader");
        Equal(TextureFormat.DXT5, s.Format, "HAP Q texture format");
        Equal(true, s.LinearTexture, "HAP Q texture is linear (YCoCg is no colour)");
        Equal(64 * 48, s.RawBytes, "HAP Q raw bytes (16 per block)");
        Equal(1f, s.FlipY, "top-down frames are flipped upright");

        foreach (var f in new[] { FrameFormat.Dxt1, FrameFormat.Dxt5, FrameFormat.Bgra })
        {
            s = FramewellFrameShading.For(f, 64, 48, true);
            Equal("Framewell/PassThrough", s.ShaderName, f + " shader");
            Equal(false, s.LinearTexture, f + " texture is colour (sRGB in a Linear project)");
            Equal(64, s.TextureWidth, f + " texture width");
        }
        Equal(TextureFormat.DXT1, FramewellFrameShading.For(FrameFormat.Dxt1, 64, 48, true).Format, "DXT1 texture");
        Equal(64 * 48 / 2, FramewellFrameShading.For(FrameFormat.Dxt1, 64, 48, true).RawBytes, "DXT1 raw bytes (8 per block)");
        Equal(TextureFormat.BGRA32, FramewellFrameShading.For(FrameFormat.Bgra, 64, 48, false).Format, "BGRA texture");
        Equal(0f, FramewellFrameShading.For(FrameFormat.Bgra, 64, 48, false).FlipY, "bottom-up frames are upright already");

        var layouts = new Dictionary<FrameFormat, float> {
            { FrameFormat.Yuy2, 1 }, { FrameFormat.Uyvy, 2 }, { FrameFormat.Yvyu, 3 }, { FrameFormat.Hdyc, 4 } };
        foreach (var pair in layouts)
        {
            s = FramewellFrameShading.For(pair.Key, 720, 576, true);
            Equal("Framewell/Packed422", s.ShaderName, pair.Key + " shader");
            Equal(pair.Value, s.PackedLayout, pair.Key + " layout");
            Equal(TextureFormat.BGRA32, s.Format, pair.Key + " texture format");
            Equal(360, s.TextureWidth, pair.Key + " texture is half as wide");
            Equal(true, s.LinearTexture && s.PointFilter, pair.Key + " texture is linear and point-sampled");
            Equal(0f, s.FullRange, pair.Key + " limited range");
        }
        // BT.709 above 576 rows and for HDYC, BT.601 otherwise.
        Equal(FramewellFrameShading.Bt601Kr, FramewellFrameShading.For(FrameFormat.Yuy2, 720, 576, true).LumaCoefficients.x, "576 rows: BT.601");
        Equal(FramewellFrameShading.Bt709Kr, FramewellFrameShading.For(FrameFormat.Yuy2, 720, 578, true).LumaCoefficients.x, "578 rows: BT.709");
        Equal(FramewellFrameShading.Bt709Kb, FramewellFrameShading.For(FrameFormat.Uyvy, 1280, 720, true).LumaCoefficients.y, "720 rows: BT.709");
        Equal(FramewellFrameShading.Bt709Kr, FramewellFrameShading.For(FrameFormat.Hdyc, 320, 240, true).LumaCoefficients.x, "HDYC: BT.709");
    }

    // Prepare, properties, texture and material of the 32-bit movie (10 frames at 10 frames/s).
    static void PrepareAndProperties()
    {
        var r = new Recorder("bgra_noaudio_32x24.avi");  // relative: under StreamingAssets
        Equal(false, r.Video.isPrepared, "not prepared right after Prepare");
        Equal(0UL, r.Video.frameCount, "no frame count before prepared");
        r.Video.Prepare();  // a second Prepare while preparing does nothing
        Check(r.WaitPrepared(), "prepareCompleted (errors: " + string.Join("; ", r.Errors) + ")");
        Equal(1, r.Prepared, "prepareCompleted once");
        Check(!r.OffMainThread, "events are raised on the main thread");
        Equal(true, r.Video.isPrepared, "isPrepared");
        Equal(10UL, r.Video.frameCount, "frameCount");
        Check(Math.Abs(r.Video.length - 1.0) < 0.01, "length " + r.Video.length);
        Check(Math.Abs(r.Video.frameRate - 10f) < 0.01f, "frameRate " + r.Video.frameRate);
        Equal(32u, r.Video.width, "width");
        Equal(FrameFormat.Bgra, r.Video.frameFormat, "frameFormat");
        Equal(false, r.Video.isPlaying, "not playing after Prepare");

        var t = r.Video.texture as Texture2D;
        Check(t != null, "a texture once prepared");
        if (t != null)
        {
            Equal(TextureFormat.BGRA32, t.format, "texture format");
            Equal(false, t.LinearForTesting, "BGRA texture is sRGB (colour)");
            Check(Frames(5, () => t.RawLoadsForTesting > 0), "on a Null device the frame arrives through LoadRawTextureData");
            Equal(32 * 24 * 4, t.LastRawSizeForTesting, "raw frame size");
            Equal(true, t.ReadableForTesting, "the raw path keeps the texture readable");
        }
        Material m = r.Renderer.material;
        Check(m.PropertiesForTesting.ContainsKey("_MainTex") && ReferenceEquals(m.PropertiesForTesting["_MainTex"], t),
              "the texture is set on the renderer's material property");
        Equal((object)1f, m.PropertiesForTesting["_FlipY"], "top-down movie: _FlipY 1");
        Equal("Framewell/PassThrough", m.shader != null ? m.shader.name : null, "pass-through shader");

        // Frame-exact seeks while paused, by frame and by time; the event follows the frame.
        int seeks = r.Seeks;
        r.Video.frame = 5;
        Equal(5L, r.Video.frame, "frame reads back the frame asked for at once");
        Check(Frames(5, () => r.Seeks > seeks), "seekCompleted after frame = 5");
        Equal(5L, r.Video.frame, "frame after the seek");
        Check(Math.Abs(r.Video.time - 0.5) < 1e-9, "time of frame 5 " + r.Video.time);
        seeks = r.Seeks;
        r.Video.time = 0.35;  // inside frame 3's interval
        Check(Frames(5, () => r.Seeks > seeks), "seekCompleted after time = 0.35");
        Equal(3L, r.Video.frame, "time 0.35 s is frame 3");
        Equal(seeks + 1, r.Seeks, "one seekCompleted per seek");
        r.Video.frame = 1000;
        Check(Frames(5, () => r.Seeks > seeks + 1), "a seek past the end completes");
        Equal(9L, r.Video.frame, "a seek past the end goes to the last frame");

        // Playing to the end without looping: one loopPointReached, then not playing.
        r.Video.frame = 0;
        Frames(5, () => r.Seeks > seeks + 2);
        r.Video.sendFrameReadyEvents = true;
        r.FramesReady.Clear();
        r.Video.Play();
        Equal(true, r.Video.isPlaying, "isPlaying after Play");
        Check(Frames(5, () => r.LoopPoints > 0), "loopPointReached at the end");
        Frames(0.3, () => false);
        Equal(1, r.LoopPoints, "loopPointReached once without looping");
        Equal(false, r.Video.isPlaying, "not playing after the end without looping");
        Check(r.FramesReady.Count >= 5, "frameReady for the frames played (" + r.FramesReady.Count + ")");
        bool ordered = true;
        for (int i = 1; i < r.FramesReady.Count; i++) if (r.FramesReady[i] <= r.FramesReady[i - 1]) ordered = false;
        Check(ordered, "frameReady frames only go forward");
        Equal(9L, r.FramesReady.Count > 0 ? r.FramesReady[r.FramesReady.Count - 1] : -1, "the last frameReady is the last frame");

        // Play again from the end starts over; Pause and Stop.
        r.Video.Play();
        Check(Frames(3, () => r.Video.frame >= 1 && r.Video.frame < 9), "Play after the end starts over");
        r.Video.Pause();
        Equal(true, r.Video.isPaused, "isPaused");
        Equal(false, r.Video.isPlaying, "not playing when paused");
        r.Video.Stop();
        Equal(false, r.Video.isPaused, "not paused after Stop");
        Check(Frames(5, () => r.Video.frame == 0), "Stop goes back to frame 0");
        r.Destroy();
        Check(t == null, "the texture is destroyed with the component");
    }

    static void Looping(string dir)
    {
        // 20 frames at 20 frames/s, played at twice the speed: each pass takes 0.5 s.
        var r = new Recorder(Path.Combine(dir, "hap_pcm_64x48.mov"));
        r.Video.isLooping = true;
        r.Video.playbackSpeed = 2f;
        r.Video.Play();  // before prepared: plays once prepared
        Equal(true, r.Video.isPlaying, "isPlaying while preparing after Play");
        Check(r.WaitPrepared(), "prepared HAP");
        Equal(FrameFormat.Dxt1, r.Video.frameFormat, "HAP is DXT1");
        var t = r.Video.texture as Texture2D;
        Check(t != null && t.format == TextureFormat.DXT1 && !t.LinearForTesting, "HAP texture: DXT1, sRGB");
        Check(Frames(5, () => r.LoopPoints >= 2), "loopPointReached at each pass over the end (" + r.LoopPoints + ")");
        Equal(true, r.Video.isPlaying, "a looping movie plays on");
        Check(Frames(3, () => r.Video.frame < 10), "and is rewound");
        Check(t != null && t.LastRawSizeForTesting == 64 * 48 / 2, "DXT1 raw frames of 8 bytes per block");
        r.Destroy();
    }

    static void Formats(string dir, string mediaDir)
    {
        var q = new Recorder(Path.Combine(mediaDir, "hap_q_64x48.mov"));
        var y = new Recorder(Path.Combine(dir, "yuy2_32x24.avi"));
        Check(q.WaitPrepared() && y.WaitPrepared(), "HAP Q and YUY2 prepared");
        var qt = q.Video.texture as Texture2D;
        Check(qt != null && qt.format == TextureFormat.DXT5 && qt.LinearForTesting, "HAP Q texture: DXT5, linear");
        Equal("Framewell/YCoCg", q.Renderer.material.shader != null ? q.Renderer.material.shader.name : null, "HAP Q shader");
        var yt = y.Video.texture as Texture2D;
        Check(yt != null && yt.format == TextureFormat.BGRA32 && yt.LinearForTesting && yt.width == 16 && yt.filterMode == FilterMode.Point,
              "YUY2 texture: BGRA32, linear, half width, point-sampled");
        Material m = y.Renderer.material;
        Equal((object)1f, m.PropertiesForTesting["_PackedLayout"], "YUY2 layout property");
        Equal((object)0f, m.PropertiesForTesting["_FullRange"], "limited range");
        Check(Frames(5, () => yt.RawLoadsForTesting > 0) && yt.LastRawSizeForTesting == 16 * 4 * 24, "YUY2 raw frames of width x 2 bytes a row");
        q.Destroy();
        y.Destroy();
    }

    static void NativeUpload(string dir)
    {
        // Where the plug-in drives the API, it writes the texture itself: one render event per
        // engine frame for all players, and no raw copies.
        SystemInfo.graphicsDeviceType = GraphicsDeviceType.OpenGLCore;
        try
        {
            var a = new Recorder(Path.Combine(dir, "bgra_noaudio_32x24.avi"));
            var b = new Recorder(Path.Combine(dir, "bgra_noaudio_32x24.avi"));
            Check(a.WaitPrepared() && b.WaitPrepared(), "two players prepared");
            GL.EventsForTesting.Clear();
            for (int i = 0; i < 5; i++) StandIn.Frame();
            Equal(5, GL.EventsForTesting.Count, "one render event per engine frame for two players");
            Check(GL.EventsForTesting.TrueForAll(e => e.Key == Native.GetRenderEventFunc() && e.Value == Native.RenderEventId),
                  "the event is the plug-in's function with its id");
            var t = a.Video.texture as Texture2D;
            Check(t != null && t.RawLoadsForTesting == 0 && !t.ReadableForTesting, "no raw copies; the texture is made non-readable");
            a.Destroy();
            b.Destroy();
        }
        finally
        {
            SystemInfo.graphicsDeviceType = GraphicsDeviceType.Null;
        }
    }

    static void Errors(string dir)
    {
        // The reasons are the plug-in's (its GetLastErrorMessage): what the media framework saw,
        // with the failing call's HRESULT.
        var cases = new[] {
            new { Url = Path.Combine(dir, "no-such-movie.mov"), What = "a missing file",
                  Reason = "the path was refused: it does not exist (CreateFileW: 0x80070002)" },
            new { Url = Path.Combine(dir, "not_a_movie.mov"), What = "a file that is no movie",
                  Reason = "no source filter takes the file's bytes (AddSourceFilter: 0x" },
            new { Url = dir, What = "a directory", Reason = "the path was refused: it is a directory (CreateFileW: 0x80070005)" },
        };
        foreach (var c in cases)
        {
            var r = new Recorder(c.Url);
            Check(Frames(10, () => r.Errors.Count > 0), c.What + ": errorReceived");
            Equal(0, r.Prepared, c.What + ": no prepareCompleted");
            Equal(false, r.Video.isPrepared, c.What + ": not prepared");
            string message = r.Errors.Count > 0 ? r.Errors[0] : "";
            Check(message.StartsWith("FramewellVideoPlayer: cannot open \"" + c.Url + "\": ") && message.Contains(c.Reason),
                  c.What + ": the reason names the path and says why: " + message);
            Check(r.Video.texture == null, c.What + ": no texture");
            Check(!r.OffMainThread, c.What + ": raised on the main thread");
            r.Destroy();
        }

        var audio = new Recorder(Path.Combine(dir, "..", "media", "pcm_s16_stereo.wav"));
        Check(Frames(10, () => audio.Errors.Count > 0), "a movie without video: errorReceived");
        Check(audio.Errors.Count > 0 && audio.Errors[0].Contains("video"), "the reason says there is no video: " +
              (audio.Errors.Count > 0 ? audio.Errors[0] : ""));
        audio.Destroy();

        var none = new Recorder("", false);
        none.Prepare();
        Check(Frames(2, () => none.Errors.Count > 0) && none.Errors[0].Contains("url"), "Prepare without a url: errorReceived");
        // After a failure, a new url prepares.
        none.Video.url = Path.Combine(dir, "bgra_noaudio_32x24.avi");
        none.Prepare();
        Check(none.WaitPrepared(), "a failed component prepares a new url");
        none.Destroy();
    }

    static void Disposal(string dir)
    {
        var r = new Recorder(Path.Combine(dir, "bgra_noaudio_32x24.avi"));
        Check(r.WaitPrepared(), "prepared before disposal");
        r.Video.Dispose();
        r.Video.Dispose();  // a second Dispose does nothing
        int members = 0, throwing = 0;
        var flags = BindingFlags.Instance | BindingFlags.Public | BindingFlags.DeclaredOnly;
        foreach (PropertyInfo p in typeof(FramewellVideoPlayer).GetProperties(flags))
        {
            if (p.GetGetMethod() != null) { members++; if (Throws(() => p.GetValue(r.Video, null))) throwing++; else Console.WriteLine("  get " + p.Name + " does not throw"); }
            if (p.GetSetMethod() != null)
            {
                members++;
                object value = p.PropertyType.IsValueType ? Activator.CreateInstance(p.PropertyType) : null;
                if (Throws(() => p.SetValue(r.Video, value, null))) throwing++; else Console.WriteLine("  set " + p.Name + " does not throw");
            }
        }
        foreach (MethodInfo m in typeof(FramewellVideoPlayer).GetMethods(flags))
        {
            if (m.IsSpecialName || m.Name == "Dispose" || m.GetParameters().Length > 0) continue;
            members++;
            if (Throws(() => m.Invoke(r.Video, null))) throwing++; else Console.WriteLine("  " + m.Name + " does not throw");
        }
        Check(members >= 25, "public members found: " + members);
        Equal(members, throwing, "every member throws ObjectDisposedException after Dispose");
        r.Destroy();  // OnDestroy after Dispose is harmless

        // A component the engine never destroyed: its player is freed by the finalizer. (No other
        // player is alive here, so the handles above the first free one are free too.)
        int before = FirstFreeHandle();
        Leak(Path.Combine(dir, "bgra_noaudio_32x24.avi"));
        Equal(before + 1, FirstFreeHandle(), "the component holds a player");
        var watch = Stopwatch.StartNew();
        while (FirstFreeHandle() != before && watch.Elapsed.TotalSeconds < 10)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
        Equal(before, FirstFreeHandle(), "the finalizer freed the abandoned player");

        // Disposed while its load runs on the worker: no event afterwards, and the library is fine.
        var early = new Recorder(Path.Combine(dir, "hap_pcm_64x48.mov"));
        early.Destroy();
        Frames(1, () => false);
        Equal(0, early.Prepared + early.Errors.Count, "no event after disposal during the load");
        var after = new Recorder(Path.Combine(dir, "bgra_noaudio_32x24.avi"));
        Check(after.WaitPrepared(), "a component prepares after one was disposed during its load");
        after.Destroy();
    }

    // A prepared component the engine forgets without destroying it. A method of its own, so that
    // no reference to it stays on the caller's stack (Mono scans stacks conservatively).
    [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
    static void Leak(string path)
    {
        var leaked = new Recorder(path);
        Check(leaked.WaitPrepared(), "the leaked component prepared");
        StandIn.AbandonComponent(leaked.Video);
    }

    // The handle the library would give next (taken and given back at once).
    static int FirstFreeHandle()
    {
        int h = Native.GetInstanceHandle();
        int next = Native.GetInstanceHandle();
        Native.FreeInstanceHandle(next);
        Native.FreeInstanceHandle(h);
        return h;
    }

    static bool Throws(Action action)
    {
        try { action(); }
        catch (TargetInvocationException e) { return e.InnerException is ObjectDisposedException; }
        catch (ObjectDisposedException) { return true; }
        return false;
    }

    static int Main(string[] args)
    {
        if (args.Length != 1) { Console.Error.WriteLine("usage: FramewellVideoPlayerTest.exe FIXTURE_DIR"); return 2; }
        mainThread = Thread.CurrentThread.ManagedThreadId;
        string dir = Path.Combine(args[0], "host");
        string mediaDir = Path.Combine(args[0], "media");
        Application.streamingAssetsPath = dir;
        foreach (string name in new[] { "Framewell/YCoCg", "Framewell/Packed422", "Framewell/PassThrough" })
            Shader.KnownForTesting.Add(name);
        try
        {
            ShadingTable();
            PrepareAndProperties();
            Looping(dir);
            Formats(dir, mediaDir);
            NativeUpload(dir);
            Errors(dir);
            Disposal(dir);
        }
        catch (Exception e)
        {
            failed++;
            Console.WriteLine("FAILED with an exception: " + e);
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
