#include "platform/media/ff/VideoDecoder.h"

#include "platform/media/ff/Packets.h"

#include <algorithm>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace fw::media {
namespace {
// The ffmpeg tool's own default, so that conversions match its output byte for byte.
constexpr int kScalerFlags = SWS_BICUBIC;
}  // namespace

int DecoderThreadCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores == 0 ? 2u : cores, 1u, 16u));
}

VideoDecoder::~VideoDecoder() {
  sws_freeContext(scaler_);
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

PixelLayout VideoDecoder::NativeLayout() const {
  switch (PixelFormat()) {
    case AV_PIX_FMT_YUYV422: return PixelLayout::Yuy2;
    case AV_PIX_FMT_UYVY422: return PixelLayout::Uyvy;
    default: return PixelLayout::Bgra;
  }
}

bool VideoDecoder::Convert(PixelLayout layout, uint8_t* dst, int stride, int width, int height, bool bottomUp) {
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
  scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, source, width, height, target,
                                 kScalerFlags, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) return false;
  return sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides) == height;
}

}  // namespace fw::media
