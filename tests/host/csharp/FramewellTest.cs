// Drives the real plug-in library through the C# bindings under Mono.
//   mono FramewellTest.exe boundary          the version, the no-player values, handles
//   mono FramewellTest.exe playback DIR      plays fixture movies of DIR (tests/fixtures/host.sh)
// Prints "N passed, M failed" and exits non-zero when a check failed.
using System;
using System.Diagnostics;
using System.IO;
using System.Threading;
using Framewell;

static class FramewellTest
{
    static int passed, failed;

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

    // Polls `condition` while calling Update, for at most `seconds` of wall time: the plug-in
    // plays in real time and offers no clock to drive.
    static bool Within(double seconds, FramewellPlayer player, Func<bool> condition)
    {
        var watch = Stopwatch.StartNew();
        while (watch.Elapsed.TotalSeconds < seconds)
        {
            if (player != null) player.Update();
            if (condition()) return true;
            Thread.Sleep(5);
        }
        return condition();
    }

    static void NoPlayerValues(int handle)
    {
        string h = " for handle " + handle;
        Equal(0, Native.GetWidth(handle), "GetWidth" + h);
        Equal(0, Native.GetHeight(handle), "GetHeight" + h);
        Equal(0, Native.GetFormat(handle), "GetFormat" + h);
        Equal(0L, Native.GetFrameDuration(handle), "GetFrameDuration" + h);
        Equal(0u, Native.GetDurationFrames(handle), "GetDurationFrames" + h);
        Equal(0f, Native.GetDurationSeconds(handle), "GetDurationSeconds" + h);
        Equal(true, Native.IsFinishedPlaying(handle), "IsFinishedPlaying" + h);
        Equal(true, Native.IsOrientedTopDown(handle), "IsOrientedTopDown" + h);
        Equal(0, Native.GetCurrentPositionFrames(handle), "GetCurrentPositionFrames" + h);
        Equal(0f, Native.GetCurrentPositionSeconds(handle), "GetCurrentPositionSeconds" + h);
        Equal(0f, Native.GetFrameRate(handle), "GetFrameRate" + h);
        Equal(0f, Native.GetCaptureFrameRate(handle), "GetCaptureFrameRate" + h);
        Equal(0f, Native.GetAudioBalance(handle), "GetAudioBalance" + h);
        Equal(0f, Native.GetPlaybackRate(handle), "GetPlaybackRate" + h);
        Equal(false, Native.IsNextFrameReadyForGrab(handle), "IsNextFrameReadyForGrab" + h);
        Equal(IntPtr.Zero, Native.GetLastFrameBuffered(handle), "GetLastFrameBuffered" + h);
        Equal(-1L, Native.GetLastFrameBufferedTime(handle), "GetLastFrameBufferedTime" + h);
        Equal(IntPtr.Zero, Native.GetFrameFromBufferAtTime(handle, 0), "GetFrameFromBufferAtTime" + h);
        Equal(-1, Native.GetLastFrameUploaded(handle), "GetLastFrameUploaded" + h);
        Equal(IntPtr.Zero, Native.GetTexturePointer(handle), "GetTexturePointer" + h);
        Equal(false, Native.LoadMovie(handle, "nothing.mov", false, false, false, false, false), "LoadMovie" + h);
        Equal(null, Native.LastErrorMessage(handle), "LastErrorMessage" + h);
        var bytes = new byte[16];
        Equal(false, Native.LoadMovieFromMemory(handle, IntPtr.Zero, 0, false, false, false, false), "LoadMovieFromMemory" + h);
        int frame = 1234;
        Equal(false, Native.UpdateTextureGL(handle, 1, out frame), "UpdateTextureGL" + h);
        Equal(false, Native.GetFramePixels(handle, bytes, 2, 2, out frame), "GetFramePixels" + h);
        // The calls without a result must simply do nothing.
        Native.Play(handle); Native.Pause(handle); Native.Stop(handle); Native.Update(handle);
        Native.SeekFrames(handle, 3); Native.SeekSeconds(handle, 1f); Native.SeekUnit(handle, 0.5f);
        Native.SetLooping(handle, true); Native.SetVolume(handle, 0.5f); Native.SetAudioBalance(handle, -1f);
        Native.SetPlaybackRate(handle, 2f); Native.SetAudioDelay(handle, 100);
        Native.SetAudioChannelMatrix(handle, new float[16], 16); Native.SetFrameBufferSize(handle, 2, 4);
        Native.FlushBuffers(handle); Native.SetTexturePointer(handle, IntPtr.Zero); Native.FreeInstanceHandle(handle);
    }

    static void Boundary()
    {
        Equal(2.64f, Native.GetPluginVersion(), "GetPluginVersion");
        Check(Native.GetRenderEventFunc() != IntPtr.Zero, "GetRenderEventFunc returns a function");
        Native.Deinit();
        Equal(-1, Native.GetInstanceHandle(), "GetInstanceHandle before Init");
        NoPlayerValues(-1);
        NoPlayerValues(12345);
        NoPlayerValues(int.MinValue);
        Check(Native.Init(), "Init");
        Check(Native.Init(), "Init a second time");
        Equal(0, Native.GetInstanceHandle(), "first handle");
        Equal(1, Native.GetInstanceHandle(), "second handle");
        Native.FreeInstanceHandle(0);
        Equal(0, Native.GetInstanceHandle(), "a freed handle is reused");
        using (var player = new FramewellPlayer())
        {
            Equal(2, player.Handle, "FramewellPlayer takes the next free handle");
            Equal(null, player.LastErrorMessage, "no message before a load");
            Equal(false, player.Open(Path.Combine(Path.GetTempPath(), "framewell-no-such-movie.mov")), "Open of a missing file");
            string why = player.LastErrorMessage ?? "";
            Check(why.Contains("framewell-no-such-movie.mov\": the path was refused: it does not exist"), "why: " + why);
            Equal(false, player.Open(new byte[] { 1, 2, 3, 4 }), "Open of four bytes");
            why = player.LastErrorMessage ?? "";
            Check(why.StartsWith("cannot open the movie in memory (4 bytes): the data is not an AVI file") &&
                  why.Contains("its first bytes are 01 02 03 04"), "why: " + why);
            Equal(true, player.IsFinished, "an empty player counts as finished");
        }
        Native.Deinit();
        NoPlayerValues(0);
        Check(Native.Init(), "Init after Deinit");
        Equal(0, Native.GetInstanceHandle(), "handles start at 0 after Deinit");
        Native.Deinit();
    }

    // Plays a 32-bit movie; checks properties, positions and frames copied into managed memory.
    static void PlayBgra(FramewellPlayer player, string what)
    {
        Equal(32, player.Width, what + " width");
        Equal(24, player.Height, what + " height");
        Equal(FrameFormat.Bgra, player.Format, what + " format");
        Equal(10u, player.DurationFrames, what + " duration in frames");
        Check(Math.Abs(player.DurationSeconds - 1f) < 0.01f, what + " duration " + player.DurationSeconds);
        Check(Math.Abs(player.FrameRate - 10f) < 0.01f, what + " frame rate " + player.FrameRate);
        Equal(false, player.IsFinished, what + " is not finished after the load");

        var pixels = new byte[player.FrameBufferBytes];
        int frame = -1;
        Check(Within(5, player, () => player.CopyNewestFrame(pixels, out frame) && frame == 0),
              what + ": the paused first frame is 0 (got " + frame + ")");
        Check(Array.Exists(pixels, b => b != 0), what + ": the first frame has pixels");

        player.Play();
        int last = frame, steps = 0;
        bool ordered = true;
        Within(5, player, () =>
        {
            int n;
            if (player.CopyNewestFrame(pixels, out n))
            {
                if (n < last) ordered = false;
                if (n > last) { steps++; last = n; }
            }
            return player.IsFinished && last == 9;
        });
        Check(ordered, what + ": frame numbers never go back while playing");
        Equal(9, last, what + ": the last frame reached");
        Check(steps >= 5, what + ": frames advanced in at least 5 steps (" + steps + ")");
        Check(player.IsFinished, what + " finished at its end");
        Check(Math.Abs(player.PositionSeconds - player.DurationSeconds) < 0.05f, what + " position at the end " + player.PositionSeconds);

        player.Pause();
        player.Seek(0.5f);
        Check(Within(5, player, () => player.CopyNewestFrame(pixels, out frame) && frame == 5),
              what + ": a paused seek to 0.5 s shows frame 5 (got " + frame + ")");
        Check(Math.Abs(player.PositionSeconds - 0.5f) < 0.06f, what + " position after the seek " + player.PositionSeconds);
        Equal(false, player.IsFinished, what + " is not finished after seeking back");

        player.Stop();
        Equal(false, player.CopyNewestFrame(pixels, out frame), what + ": no frame after Stop");
    }

    static void Playback(string dir)
    {
        Check(Native.Init(), "Init");
        string avi = Path.Combine(dir, "bgra_noaudio_32x24.avi");
        // A path with characters beyond ASCII travels as UTF-16.
        string unicodeDir = Path.Combine(Path.GetTempPath(), "framewell-csharp-" + Process.GetCurrentProcess().Id + "-Füße-映画");
        Directory.CreateDirectory(unicodeDir);
        string unicodePath = Path.Combine(unicodeDir, "bgra_é.avi");
        File.Copy(avi, unicodePath, true);
        try
        {
            using (var player = new FramewellPlayer())
            {
                Check(player.Open(unicodePath), "Open " + unicodePath);
                PlayBgra(player, "path");
                Check(!player.Open(Path.Combine(dir, "not_a_movie.mov")), "a file that is no movie does not load");
                Equal(0, player.Width, "a failed load leaves the player empty");
                // The reason and the log file's path cross as UTF-8, characters beyond ASCII too.
                string log = Path.Combine(unicodeDir, "log-ü.txt");
                Check(Native.SetLogFile(log), "SetLogFile " + log);
                string missing = Path.Combine(unicodeDir, "no_such_é.avi");
                Check(!player.Open(missing), "a missing file does not load");
                string why = player.LastErrorMessage ?? "";
                Check(why.StartsWith("cannot open \"" + missing + "\": the path was refused"), "why: " + why);
                Check(Native.SetLogFile(null), "SetLogFile(null)");
                string logged = File.Exists(log) ? File.ReadAllText(log) : "";
                Check(logged.Contains(why + "\n"), "the log holds the reason: " + logged);
                Check(player.Open(unicodePath), "a load after a failed one");
                Equal(null, player.LastErrorMessage, "a successful load clears the message");
            }
            using (var player = new FramewellPlayer())
            {
                Check(player.Open(File.ReadAllBytes(avi)), "Open from bytes");
                GC.Collect();  // the pinned array must not move or go away
                PlayBgra(player, "memory");
            }
            using (var player = new FramewellPlayer())
            {
                Check(player.Open(Path.Combine(dir, "hap_pcm_64x48.mov"), new LoadOptions { AcceptNativeFormats = true }), "Open HAP");
                Equal(FrameFormat.Dxt1, player.Format, "HAP with native formats is DXT1");
                Equal(64, player.Width, "HAP width");
                player.Volume = 0.5f;
                player.Balance = -0.5f;
                Check(Math.Abs(player.Balance + 0.5f) < 1e-3f, "balance of a movie with audio " + player.Balance);
                player.Rate = 2f;
                Check(Math.Abs(player.Rate - 2f) < 1e-3f, "rate " + player.Rate);
                player.Loop = true;
                player.Play();
                // At twice the speed a 1 s movie ends in 0.5 s; looping keeps it playing.
                Thread.Sleep(100);
                Check(Within(3, player, () => player.PositionSeconds > 0.7f), "the looping movie plays on");
                Check(Within(3, player, () => player.PositionSeconds < 0.3f), "and is rewound at its end");
            }
        }
        finally
        {
            Directory.Delete(unicodeDir, true);
            Native.Deinit();
        }
    }

    static int Main(string[] args)
    {
        try
        {
            if (args.Length == 1 && args[0] == "boundary") Boundary();
            else if (args.Length == 2 && args[0] == "playback") Playback(args[1]);
            else { Console.Error.WriteLine("usage: FramewellTest.exe boundary | playback FIXTURE_DIR"); return 2; }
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
