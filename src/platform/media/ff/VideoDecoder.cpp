#include "platform/media/ff/VideoDecoder.h"

#include "platform/media/ff/Packets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace fw::media {
namespace {
// The ffmpeg tool's own default, so that conversions to BGRA match its output byte for byte.
constexpr int kScalerFlags = SWS_BICUBIC;
// For packed 4:2:2 targets: swscale's fast converters (see Convert).
constexpr int kPackedScalerFlags = SWS_FAST_BILINEAR;
}  // namespace

int DecoderThreadCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores == 0 ? 2u : cores, 1u, 16u));
}

VideoDecoder::~VideoDecoder() {
  sws_freeContext(scaler_);
  av_frame_free(&target_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
  avcodec_parameters_free(&parameters_);
}

bool VideoDecoder::Open(const AVCodecParameters* codec, int threads) {
  if (context_ != nullptr || codec == nullptr || codec->codec_type != AVMEDIA_TYPE_VIDEO) return false;
  if (avcodec_find_decoder(codec->codec_id) == nullptr) return false;
  if (parameters_ == nullptr) parameters_ = avcodec_parameters_alloc();
  if (frame_ == nullptr) frame_ = av_frame_alloc();
  if (packet_ == nullptr) packet_ = av_packet_alloc();
  if (parameters_ == nullptr || frame_ == nullptr || packet_ == nullptr || avcodec_parameters_copy(parameters_, codec) < 0)
    return false;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->codec_id);
  canReopen_ = codec->extradata_size > 0 || (descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0);
  return Reopen(threads > 0 ? threads : DecoderThreadCount());
}

bool VideoDecoder::Reopen(int threads) {
  hasPicture_ = false;
  avcodec_free_context(&context_);
  threads_ = 0;
  if (parameters_ == nullptr) return false;
  const AVCodec* decoder = avcodec_find_decoder(parameters_->codec_id);
  if (decoder == nullptr) return false;
  context_ = avcodec_alloc_context3(decoder);
  if (context_ == nullptr || avcodec_parameters_to_context(context_, parameters_) < 0) {
    avcodec_free_context(&context_);
    return false;
  }
  context_->thread_count = std::max(threads, 1);
  context_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  context_->pkt_timebase = AVRational{1, 10'000'000};
  if (avcodec_open2(context_, decoder, nullptr) < 0) {
    avcodec_free_context(&context_);
    return false;
  }
  threads_ = context_->active_thread_type != 0 ? std::max(context_->thread_count, 1) : 1;
  return true;
}

namespace {
// Adds the time from its construction to its destruction to a counter.
class DecodingTimer {
 public:
  explicit DecodingTimer(int64_t& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  ~DecodingTimer() {
    total_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
  }
  DecodingTimer(const DecodingTimer&) = delete;
  DecodingTimer& operator=(const DecodingTimer&) = delete;

 private:
  int64_t& total_;
  std::chrono::steady_clock::time_point start_;
};
}  // namespace

int VideoDecoder::Send(const uint8_t* data, int size, int64_t timestamp, int64_t duration) {
  DecodingTimer timer(decodingNs_);
  fed_ = fed_ || context_ != nullptr;
  return SendUnownedPacket(context_, packet_, data, size, timestamp, duration);
}

int VideoDecoder::SendEnd() {
  DecodingTimer timer(decodingNs_);
  return context_ != nullptr ? avcodec_send_packet(context_, nullptr) : AVERROR(EINVAL);
}

int VideoDecoder::Receive() {
  DecodingTimer timer(decodingNs_);
  hasPicture_ = false;
  if (context_ == nullptr) return -1;
  const int ret = avcodec_receive_frame(context_, frame_);
  if (ret == AVERROR(EAGAIN)) return 0;
  if (ret < 0) return -1;
  if (frame_->width <= 0 || frame_->height <= 0 || frame_->data[0] == nullptr) return 0;
  hasPicture_ = true;
  return 1;
}

int64_t VideoDecoder::PictureTimestamp() const {
  if (!hasPicture_) return AV_NOPTS_VALUE;
  return frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
}

int64_t VideoDecoder::PictureDuration() const {
  return hasPicture_ && frame_->pkt_duration > 0 ? frame_->pkt_duration : 0;
}

void VideoDecoder::Flush() {
  hasPicture_ = false;
  if (context_ != nullptr) avcodec_flush_buffers(context_);
}

namespace {
// A profile whose pictures may have full-resolution chroma (4:4:4, or 4:4:0 and RGB).
bool ProfileMayBeFullChroma(AVCodecID id, int profile) {
  switch (id) {
    case AV_CODEC_ID_H264:
      return profile == FF_PROFILE_H264_CAVLC_444 || profile == FF_PROFILE_H264_HIGH_444 ||
             (profile & ~FF_PROFILE_H264_INTRA) == FF_PROFILE_H264_HIGH_444_PREDICTIVE;
    case AV_CODEC_ID_HEVC: return profile >= FF_PROFILE_HEVC_REXT;
    case AV_CODEC_ID_VP9: return profile == FF_PROFILE_VP9_1 || profile == FF_PROFILE_VP9_3;
    case AV_CODEC_ID_AV1: return profile == FF_PROFILE_AV1_HIGH || profile == FF_PROFILE_AV1_PROFESSIONAL;
    default: return false;
  }
}

// The profile named by a stream's out-of-band parameter sets, where they hold one at a fixed
// place: H.264's avcC record or an Annex B sequence parameter set, HEVC's hvcC record, AV1's
// av1C record. `fallback` otherwise.
int ProfileFromParameterSets(AVCodecID id, const uint8_t* p, int size, int fallback) {
  if (p == nullptr || size < 4) return fallback;
  switch (id) {
    case AV_CODEC_ID_H264:
      if (p[0] == 1) return p[1];  // avcC: AVCProfileIndication
      for (int i = 0; i + 4 < size; ++i)  // Annex B: the byte after a sequence parameter set's header
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] & 0x1F) == 7) return p[i + 4];
      return fallback;
    case AV_CODEC_ID_HEVC: return p[0] == 1 ? (p[1] & 0x1F) : fallback;          // general_profile_idc
    case AV_CODEC_ID_AV1: return (p[0] & 0x7F) == 1 ? (p[1] >> 5) : fallback;     // seq_profile
    default: return fallback;
  }
}
}  // namespace

PixelLayout VideoDecoder::NativeLayout() const {
  if (context_ == nullptr) return PixelLayout::Bgra;
  const AVPixelFormat format = PixelFormat();
  if (format == AV_PIX_FMT_YUYV422) return PixelLayout::Yuy2;
  if (format == AV_PIX_FMT_UYVY422) return PixelLayout::Uyvy;
  if (context_->width <= 0 || context_->width % 2 != 0) return PixelLayout::Bgra;
  if (format == AV_PIX_FMT_NONE) {
    // Many decoders learn the pixel format from the first picture only. Lossy codecs decode to
    // 4:2:0 or 4:2:2 YUV unless the stream's profile (read from its parameter sets when they
    // travel out of band) allows full-resolution chroma.
    const AVCodecDescriptor* codec = avcodec_descriptor_get(context_->codec_id);
    const bool lossy = codec != nullptr && (codec->props & AV_CODEC_PROP_LOSSY) != 0;
    const int profile = ProfileFromParameterSets(context_->codec_id, context_->extradata, context_->extradata_size, context_->profile);
    return lossy && !ProfileMayBeFullChroma(context_->codec_id, profile) ? PixelLayout::Yuy2 : PixelLayout::Bgra;
  }
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr) return PixelLayout::Bgra;
  const bool yuv = d->nb_components == 3 && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                                         AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_HWACCEL |
                                                         AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT)) == 0;
  const bool subsampled = d->log2_chroma_w == 1 && (d->log2_chroma_h == 0 || d->log2_chroma_h == 1);
  return yuv && subsampled ? PixelLayout::Yuy2 : PixelLayout::Bgra;
}

void VideoDecoder::SetConvertThreads(int threads) { convertThreads_ = std::clamp(threads, 1, kMaxConvertThreads); }

bool VideoDecoder::Convert(PixelLayout layout, uint8_t* dst, int stride, int width, int height, bool bottomUp) {
  DecodingTimer timer(convertingNs_);
  if (!hasPicture_ || dst == nullptr || width <= 0 || height <= 0) return false;
  const AVPixelFormat target = layout == PixelLayout::Bgra   ? AV_PIX_FMT_BGRA
                               : layout == PixelLayout::Yuy2 ? AV_PIX_FMT_YUYV422
                                                             : AV_PIX_FMT_UYVY422;
  const int rowBytes = width * (layout == PixelLayout::Bgra ? 4 : 2);
  if (stride < rowBytes) return false;
  uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  if (bottomUp) {
    planes[0] = dst + static_cast<ptrdiff_t>(stride) * (height - 1);
    strides[0] = -stride;
  }
  const auto source = static_cast<AVPixelFormat>(frame_->format);
  if (source == target && frame_->width == width && frame_->height == height) {
    av_image_copy_plane(planes[0], strides[0], frame_->data[0], frame_->linesize[0], rowBytes, height);
    return true;
  }
  int threads = convertThreads_;
  const AVPixFmtDescriptor* from = av_pix_fmt_desc_get(source);
  // Threads for YUV pictures only: swscale's slice threads race on one another's memory when
  // they shuffle RGB into BGRA (FFmpeg 5.1, seen by ThreadSanitizer), a conversion cheap enough
  // for one thread.
  if (from == nullptr || (from->flags & AV_PIX_FMT_FLAG_RGB) != 0 || from->nb_components < 3) threads = 1;
  if (layout != PixelLayout::Bgra && from != nullptr && from->log2_chroma_h > 0) {
    // The fast converter from vertically subsampled chroma pairs rows from the top of each
    // slice: every slice (height / threads rows, rounded up) must start on an even row.
    while (threads > 1 && ((height + threads - 1) / threads) % 2 != 0) --threads;
  }
  const ScalerKey key{frame_->width, frame_->height, source, width, height, target,
                      layout == PixelLayout::Bgra ? kScalerFlags : kPackedScalerFlags, threads};
  if (scaler_ == nullptr || !(key == scalerKey_)) {
    sws_freeContext(scaler_);
    scalerKey_ = {};
    scaler_ = sws_alloc_context();
    if (scaler_ == nullptr) return false;
    av_opt_set_int(scaler_, "srcw", key.srcWidth, 0);
    av_opt_set_int(scaler_, "srch", key.srcHeight, 0);
    av_opt_set_int(scaler_, "src_format", key.srcFormat, 0);
    av_opt_set_int(scaler_, "dstw", key.width, 0);
    av_opt_set_int(scaler_, "dsth", key.height, 0);
    av_opt_set_int(scaler_, "dst_format", key.format, 0);
    av_opt_set_int(scaler_, "sws_flags", key.flags, 0);
    av_opt_set_int(scaler_, "threads", key.threads, 0);
    if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
      sws_freeContext(scaler_);
      scaler_ = nullptr;
      return false;
    }
    scalerKey_ = key;
  }
  if (key.threads == 1) return sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides) == height;
  // Only the frame interface runs swscale's slice threads; the frame wraps dst without owning it.
  if (target_ == nullptr && (target_ = av_frame_alloc()) == nullptr) return false;
  av_frame_unref(target_);
  target_->buf[0] = av_buffer_create(dst, static_cast<size_t>(std::abs(stride)) * height, [](void*, uint8_t*) {}, nullptr, 0);
  if (target_->buf[0] == nullptr) return false;
  target_->data[0] = planes[0];
  target_->linesize[0] = strides[0];
  target_->width = width;
  target_->height = height;
  target_->format = target;
  const bool ok = sws_scale_frame(scaler_, target_, frame_) >= 0;
  av_frame_unref(target_);
  return ok;
}

}  // namespace fw::media
