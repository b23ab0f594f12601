#include "platform/media/ff/Demuxer.h"

#include <algorithm>
#include <cstring>

#include "platform/media/StreamLimits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

namespace fw::media {
namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr int64_t kProbeBytes = 1 << 20;          // headers of the formats we meet fit in this
constexpr int64_t kAnalyzeMicroseconds = 500'000;  // stream info from at most half a second
constexpr AVRational kReferenceBase{1, static_cast<int>(kUnitsPerSecond)};

bool EndsWithBottomUpMarker(const AVCodecParameters* par) {
  // libavformat's AVI reader marks BI_RGB streams stored bottom row first this way.
  static constexpr char kMarker[] = "BottomUp";
  constexpr int n = sizeof(kMarker);  // with the terminating NUL
  return par->extradata != nullptr && par->extradata_size >= n &&
         std::memcmp(par->extradata + par->extradata_size - n, kMarker, n) == 0;
}

// Formats whose container duration is the time their last timestamp ends at, counted from
// timestamp 0 (Matroska's segment duration, NUT's), rather than a length: a movie whose first
// timestamp is late claims that much more than it plays.
bool DurationIsEndTime(const AVInputFormat* format) {
  return format != nullptr && (std::strcmp(format->name, "matroska,webm") == 0 || std::strcmp(format->name, "nut") == 0);
}

bool LooksLikeAvi(ByteSource& source) {
  uint8_t head[12];
  if (source.Read(0, head, 12) != 12) return false;
  return std::memcmp(head, "RIFF", 4) == 0 && (std::memcmp(head + 8, "AVI ", 4) == 0 || std::memcmp(head + 8, "AVIX", 4) == 0);
}

}  // namespace

Demuxer::~Demuxer() {
  if (format_ != nullptr) avformat_close_input(&format_);
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

std::unique_ptr<Demuxer> Demuxer::Open(ByteSource& source, DemuxMode mode) {
  std::unique_ptr<Demuxer> demuxer(new Demuxer(source));
  if (!demuxer->OpenInternal(mode)) return nullptr;
  return demuxer;
}

int Demuxer::ReadCallback(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<Demuxer*>(opaque);
  if (self->interrupted_.load()) return AVERROR_EXIT;
  const int got = self->source_.Read(self->position_, buffer, size);
  if (got < 0) return AVERROR(EIO);
  if (got == 0) return AVERROR_EOF;
  self->position_ += got;
  return got;
}

int64_t Demuxer::SeekCallback(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<Demuxer*>(opaque);
  const int64_t length = self->source_.Length();
  whence &= ~AVSEEK_FORCE;
  int64_t target;
  switch (whence) {
    case AVSEEK_SIZE:
      return length >= 0 ? length : AVERROR(ENOSYS);
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = self->position_ + offset;
      break;
    case SEEK_END:
      if (length < 0) return AVERROR(ENOSYS);
      target = length + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  self->position_ = target;
  return target;
}

int Demuxer::InterruptCallback(void* opaque) { return static_cast<Demuxer*>(opaque)->interrupted_.load() ? 1 : 0; }

bool Demuxer::OpenInternal(DemuxMode mode) {
  const AVInputFormat* forced = nullptr;
  if (mode == DemuxMode::AviOnly) {
    if (!LooksLikeAvi(source_)) return false;
    forced = av_find_input_format("avi");
    if (forced == nullptr) return false;
  }
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) return false;
  io_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &Demuxer::ReadCallback, nullptr, &Demuxer::SeekCallback);
  if (io_ == nullptr) {
    av_free(buffer);
    return false;
  }
  format_ = avformat_alloc_context();
  if (format_ == nullptr) return false;
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->probesize = kProbeBytes;
  format_->max_analyze_duration = kAnalyzeMicroseconds;
  format_->interrupt_callback = AVIOInterruptCB{&Demuxer::InterruptCallback, this};
  if (avformat_open_input(&format_, nullptr, forced, nullptr) < 0) {
    // avformat_open_input frees the context on failure.
    format_ = nullptr;
    return false;
  }
  if (avformat_find_stream_info(format_, nullptr) < 0) return false;

  startTime_ = format_->start_time != AV_NOPTS_VALUE ? av_rescale(format_->start_time, kUnitsPerSecond, AV_TIME_BASE) : 0;
  // The container's duration as a length: its end minus its start.
  int64_t containerDuration = 0;
  if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
    containerDuration = av_rescale(format_->duration, kUnitsPerSecond, AV_TIME_BASE);
    if (DurationIsEndTime(format_->iformat) && startTime_ > 0)
      containerDuration = containerDuration > startTime_ ? containerDuration - startTime_ : 0;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* st = format_->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) {
      st->discard = AVDISCARD_ALL;
      continue;
    }
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && (par->width <= 0 || par->height <= 0)) {
      st->discard = AVDISCARD_ALL;
      continue;
    }
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)) {
      st->discard = AVDISCARD_ALL;
      continue;
    }
    StreamInfo info;
    info.index = static_cast<int>(i);
    info.type = par->codec_type;
    info.codec = par;
    info.timeBase = st->time_base;
    if (info.timeBase.num <= 0 || info.timeBase.den <= 0) continue;
    if (const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id)) {
      info.intraOnly = (desc->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
    }
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      AVRational rate = st->avg_frame_rate;
      if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
      if (rate.num > 0 && rate.den > 0 && av_q2d(rate) < 1000.0) info.frameRate = rate;
      const bool avi = std::strcmp(format_->iformat->name, "avi") == 0;
      // AVI has one fixed rate per stream; elsewhere a rate is constant when the average
      // and the base rate agree.
      info.constantFrameRate = info.frameRate.num > 0 &&
                               (avi || (st->r_frame_rate.num > 0 && av_cmp_q(st->r_frame_rate, st->avg_frame_rate) == 0));
      info.bottomUp = par->codec_id == AV_CODEC_ID_RAWVIDEO && EndsWithBottomUpMarker(par);
    }
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
      info.duration = av_rescale_q(st->duration, st->time_base, kReferenceBase);
    } else {
      info.duration = containerDuration;
    }
    // A duration beyond the longest stream (or one the rescaling could not represent) is
    // held to it.
    if (info.duration < 0 || info.duration > kMaxStreamDuration) info.duration = kMaxStreamDuration;
    if (info.type == AVMEDIA_TYPE_VIDEO) {
      if (st->nb_frames > 0) {
        info.frameCount = st->nb_frames;
      } else if (info.frameRate.num > 0 && info.duration > 0) {
        info.frameCount = av_rescale_q(info.duration, kReferenceBase, av_inv_q(info.frameRate));
      }
    }
    const int entries = avformat_index_get_entries_count(st);
    for (int e = 0; e < entries; ++e) {
      if (const AVIndexEntry* entry = avformat_index_get_entry(st, e)) info.largestIndexedPacket = std::max<int64_t>(info.largestIndexedPacket, entry->size);
    }
    const int64_t sourceBytes = source_.Length();
    info.indexCoversStream = info.largestIndexedPacket > 0 && st->nb_frames > 0 && entries >= st->nb_frames &&
                             (sourceBytes < 0 || info.largestIndexedPacket <= sourceBytes);
    duration_ = std::max(duration_, info.duration);
    streams_.push_back(info);
  }
  return !streams_.empty();
}

const StreamInfo* Demuxer::Stream(int index) const {
  for (const StreamInfo& s : streams_)
    if (s.index == index) return &s;
  return nullptr;
}

int Demuxer::VideoStream() const {
  for (size_t i = 0; i < streams_.size(); ++i)
    if (streams_[i].type == AVMEDIA_TYPE_VIDEO) return static_cast<int>(i);
  return -1;
}

const char* Demuxer::FormatName() const { return format_ != nullptr ? format_->iformat->name : ""; }

bool Demuxer::IsInterruptedContext(const void* avcl) {
  if (avcl == nullptr || *static_cast<const AVClass* const*>(avcl) != avformat_get_class()) return false;
  const auto* format = static_cast<const AVFormatContext*>(avcl);
  if (format->interrupt_callback.callback != &Demuxer::InterruptCallback) return false;
  const auto* demuxer = static_cast<const Demuxer*>(format->interrupt_callback.opaque);
  return demuxer != nullptr && demuxer->interrupted_.load();
}

int Demuxer::ReadPacket(AVPacket* packet) {
  for (;;) {
    if (interrupted_.load()) return -1;
    av_packet_unref(packet);
    const int ret = av_read_frame(format_, packet);
    // An interrupt during the read leaves a packet cut where the bytes stopped (FFmpeg marks it
    // corrupt and returns it): it is dropped with the rest of the abandoned read.
    if (interrupted_.load()) {
      av_packet_unref(packet);
      return -1;
    }
    if (ret == AVERROR_EOF) return 0;
    if (ret < 0) {
      // A read that ran into the end of the bytes is the end; anything else is damage.
      return avio_feof(format_->pb) && !interrupted_.load() ? 0 : -1;
    }
    if (Stream(packet->stream_index) == nullptr) continue;
    if (packet->size <= 0 || packet->data == nullptr) continue;
    return 1;
  }
}

int64_t Demuxer::ToMediaTime(int index, int64_t timestamp) const {
  if (timestamp == AV_NOPTS_VALUE) return INT64_MIN;
  const StreamInfo* s = Stream(index);
  if (s == nullptr) return INT64_MIN;
  return av_rescale_q(timestamp, s->timeBase, kReferenceBase) - startTime_;
}

int64_t Demuxer::PacketMediaTime(const AVPacket* packet) const {
  const int64_t t = ToMediaTime(packet->stream_index, packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
  if (t == INT64_MIN || t < 0) return t;
  const StreamInfo* s = Stream(packet->stream_index);
  if (s->type != AVMEDIA_TYPE_AUDIO) return t;
  size_t size = 0;
  const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
  if (skip == nullptr || size < 4) return t;
  const uint32_t frames = skip[0] | (skip[1] << 8) | (skip[2] << 16) | (static_cast<uint32_t>(skip[3]) << 24);
  if (frames == 0 || frames > 1u << 20) return t;
  return t - av_rescale(frames, kUnitsPerSecond, s->codec->sample_rate);
}

bool Demuxer::Seek(int64_t mediaTime) {
  if (streams_.empty()) return false;
  const int ref = VideoStream() >= 0 ? VideoStream() : 0;
  const StreamInfo& s = streams_[static_cast<size_t>(ref)];
  if (mediaTime <= 0) {
    // The very first packet, even one stamped before 0 (encoder priming, edit lists): the
    // first index entry at or after a time well before the start.
    const int64_t early = av_rescale_q(startTime_ - 10 * kUnitsPerSecond, kReferenceBase, s.timeBase);
    if (av_seek_frame(format_, s.index, early, 0) >= 0) return true;
  }
  // Rounded down: a target inside a frame seeks to that frame, not to the next one.
  const int64_t ts = av_rescale_q_rnd(std::max<int64_t>(mediaTime, 0) + startTime_, kReferenceBase, s.timeBase,
                                      AV_ROUND_DOWN);
  if (av_seek_frame(format_, s.index, ts, AVSEEK_FLAG_BACKWARD) >= 0) return true;
  // No index entry at or before the target (a target before the first key frame): go to
  // the first one.
  return av_seek_frame(format_, s.index, ts, 0) >= 0 ||
         avformat_seek_file(format_, -1, INT64_MIN, 0, INT64_MAX, 0) >= 0;
}

}  // namespace fw::media
