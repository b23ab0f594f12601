// FFmpeg's messages (av_log) go to the plug-in's log writer (log/LogWriter.h), never to standard
// error. Each complete line becomes one log line whose level is FFmpeg's level / 8 (0 panic,
// 2 error, 3 warning, 4 info, ... 7 trace), when FFmpeg's own level (av_log_get_level) lets it
// through. The current writer is switched off unless one was pushed, so by default nothing is
// written anywhere.
//
// Messages about the read of a demuxer that was interrupted are dropped: the close or seek
// that interrupted it abandons that read, and what FFmpeg says about the bytes it did not get
// ("Packet corrupt") is no fault.
//
// Threads: any (FFmpeg logs from the streaming threads); the pieces of a line are gathered per
// thread. Installed once per process when the media filters are loaded.
#pragma once

namespace fw::media {

// Installs the routing (the first call; later calls do nothing).
void RouteFfmpegLogToLogWriter();

}  // namespace fw::media
