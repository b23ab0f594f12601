// FFmpeg's messages (av_log) go to the platform's debug-output channel (OutputDebugStringA), as
// a codec of the platform's own would send them, never to standard error. Each complete line,
// with its line feed, is one text, when FFmpeg's own level (av_log_get_level) lets it through.
// The channel goes nowhere unless something listens (the host's log file, log_seam.h), so by
// default nothing is written anywhere.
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
void RouteFfmpegLogToDebugOutput();

}  // namespace fw::media
