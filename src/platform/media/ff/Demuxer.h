// A libavformat demuxer over a ByteSource.
//
// Time words used throughout the media filters:
//   reference time  100-nanosecond units, 10,000,000 per second (REFERENCE_TIME).
//   media time      reference time measured from the start of the movie: the container's
//                   first time stamp is media time 0.
//   stream time     media time minus the current segment start (what samples carry).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/ff/ByteSource.h"

namespace fw::media {

constexpr int64_t kUnitsPerSecond = 10'000'000;

// What a demuxer knows about one elementary stream.
struct StreamInfo {
  int index = -1;                              // libavformat stream index
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  const AVCodecParameters* codec = nullptr;   // owned by the demuxer
  AVRational timeBase{0, 1};
  AVRational frameRate{0, 1};                 // 0/1 when unknown
  bool constantFrameRate = false;             // frame numbers map linearly to times
  bool intraOnly = false;                     // every frame is a key frame
  bool bottomUp = false;                      // 32-bit BI_RGB rows stored bottom row first
  int64_t duration = 0;                       // reference time (end minus start), 0 when unknown,
                                              // at most kMaxStreamDuration
  int64_t frameCount = 0;                     // video frames, 0 when unknown
  int64_t largestIndexedPacket = 0;           // bytes, from the container's index; 0 when unknown
  // The index lists every frame of the stream (as many entries as the stream's known frame
  // count, and no entry is longer than the source): largestIndexedPacket is then the largest
  // packet the stream holds. False for streams without an index, or with one that is filled
  // as packets are read.
  bool indexCoversStream = false;
};

enum class DemuxMode {
  Any,      // whatever libavformat recognises
  AviOnly,  // RIFF AVI only; other data fails to open
};

// Thread: one owner thread calls everything; Interrupt may be called from any thread.
class Demuxer {
 public:
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  // Opens the movie `source` holds (borrowed; it must outlive the demuxer). Null when the
  // data is not a movie of the asked kind, is damaged before its first packet, or has no
  // audio or video stream.
  static std::unique_ptr<Demuxer> Open(ByteSource& source, DemuxMode mode);

  const std::vector<StreamInfo>& Streams() const { return streams_; }
  const StreamInfo* Stream(int index) const;
  // Index into Streams() of the first video stream, -1 when there is none.
  int VideoStream() const;
  // Movie duration (reference time): the longest stream, 0 when unknown, at most
  // kMaxStreamDuration (StreamLimits.h).
  int64_t Duration() const { return duration_; }
  const char* FormatName() const;
  // Bytes of the source the demuxer reads, -1 when unknown. No packet is longer.
  int64_t SourceBytes() const { return source_.Length(); }

  // Reads the next packet of any stream into `packet` (unreferenced first).
  // Returns 1 for a packet, 0 at the end of the data, -1 at a damaged point or an
  // interruption: the caller ends its streams there.
  int ReadPacket(AVPacket* packet);

  // Media time (reference time) of a packet time stamp of stream `index`;
  // INT64_MIN when the time stamp is unknown.
  int64_t ToMediaTime(int index, int64_t timestamp) const;
  // Media time of a packet's first sample. An audio packet that starts at or after the
  // beginning but carries encoder priming to skip (MP3's encoder delay) starts that much
  // earlier, so the priming falls before media time 0 and is not played.
  int64_t PacketMediaTime(const AVPacket* packet) const;

  // Moves the read position so that the next packets of every stream start at the last key
  // frame of the reference stream (the first video stream, else stream 0) at or before
  // `mediaTime`. False when the data cannot be sought; the position is then undefined.
  bool Seek(int64_t mediaTime);

  // Makes a blocked or later read return promptly with -1 (until ClearInterrupt). A read
  // that the interrupt reaches delivers no packet, not even the part it got.
  void Interrupt() { interrupted_.store(true); }
  void ClearInterrupt() { interrupted_.store(false); }

  // Whether `avcl` (the context of an FFmpeg log message) is the format context of a demuxer
  // of this class that is interrupted. Any thread.
  static bool IsInterruptedContext(const void* avcl);

 private:
  explicit Demuxer(ByteSource& source) : source_(source) {}
  bool OpenInternal(DemuxMode mode);
  static int ReadCallback(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekCallback(void* opaque, int64_t offset, int whence);
  static int InterruptCallback(void* opaque);

  ByteSource& source_;
  int64_t position_ = 0;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  std::vector<StreamInfo> streams_;
  int64_t startTime_ = 0;  // container start, in reference time
  int64_t duration_ = 0;
  std::atomic<bool> interrupted_{false};
};

}  // namespace fw::media
