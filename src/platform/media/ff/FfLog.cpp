#include "platform/media/ff/FfLog.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/media/ff/Demuxer.h"

namespace fw::media {
namespace {

constexpr std::size_t kMaxPendingBytes = 4096;  // a line longer than this is written in pieces

void Callback(void* avcl, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  if (Demuxer::IsInterruptedContext(avcl)) return;
  // The line as FFmpeg's own callback prints it ("[mov,mp4,... @ 0x...] message"), gathered
  // until its newline.
  thread_local int printPrefix = 1;
  thread_local std::string pending;
  char piece[1024];
  av_log_format_line2(avcl, level, format, args, piece, sizeof piece, &printPrefix);
  pending += piece;
  const bool complete = !pending.empty() && pending.back() == '\n';
  if (!complete && pending.size() < kMaxPendingBytes) return;
  if (!complete) pending += '\n';
  OutputDebugStringA(pending.c_str());
  pending.clear();
}

}  // namespace

void RouteFfmpegLogToDebugOutput() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&Callback); });
}

namespace {
// The media filters' library is linked whole; its first use finds the routing in place.
const bool kRouted = (RouteFfmpegLogToDebugOutput(), true);
}  // namespace

}  // namespace fw::media
