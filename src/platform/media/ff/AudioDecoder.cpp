/*
 * Decodes one audio stream with libavcodec and turns each decoded frame into interleaved 16-bit
 * samples through libswresample. Packets enter through Send, Receive makes one frame current in
 * frame_, and ConvertS16 reads that same frame, so a block must be converted before the next
 * Receive replaces it. The channel count and rate fixed in Open set the output format from then
 * on, while the resampler is built at the first conversion and rebuilt when the input format
 * changes.
 */
#include "platform/media/ff/AudioDecoder.h"

#include "platform/media/ff/Packets.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace fw::media {

AudioDecoder::~AudioDecoder() {
  swr_free(&resampler_);
  av_channel_layout_uninit(&inLayout_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

bool AudioDecoder::Open(const AVCodecParameters* codec) {
  if (context_ != nullptr || codec == nullptr || codec->codec_type != AVMEDIA_TYPE_AUDIO) return false;
  if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0) return false;
  const AVCodec* decoder = avcodec_find_decoder(codec->codec_id);
  if (decoder == nullptr) return false;
  context_ = avcodec_alloc_context3(decoder);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr || avcodec_parameters_to_context(context_, codec) < 0) {
    // Freeing also sets context_ back to null, so IsOpen stays false after a failed Open.
    avcodec_free_context(&context_);
    return false;
  }
  // Declares time stamps in ticks of 1/10,000,000 second; libavcodec needs the base to shift a
  // frame's time when it trims samples from its start.
  context_->pkt_timebase = AVRational{1, 10'000'000};
  if (avcodec_open2(context_, decoder, nullptr) < 0) {
    avcodec_free_context(&context_);
    return false;
  }
  channels_ = std::min(codec->ch_layout.nb_channels, kMaxChannels);
  sampleRate_ = codec->sample_rate;
  return true;
}

int AudioDecoder::Send(const uint8_t* data, int size, int64_t timestamp, int64_t duration) {
  return SendUnownedPacket(context_, packet_, data, size, timestamp, duration);
}

// A null packet puts the decoder into draining: Receive then hands out the frames still held, and
// returns -1 once they are gone.
int AudioDecoder::SendEnd() { return context_ != nullptr ? avcodec_send_packet(context_, nullptr) : AVERROR(EINVAL); }

int AudioDecoder::Receive() {
  hasBlock_ = false;
  if (context_ == nullptr) return -1;
  const int ret = avcodec_receive_frame(context_, frame_);
  if (ret == AVERROR(EAGAIN)) return 0;
  if (ret < 0) return -1;
  if (frame_->nb_samples <= 0 || frame_->sample_rate <= 0 || frame_->ch_layout.nb_channels <= 0) return 0;
  hasBlock_ = true;
  return 1;
}

int AudioDecoder::BlockFrames() const { return hasBlock_ ? frame_->nb_samples : 0; }

int64_t AudioDecoder::BlockTimestamp() const {
  if (!hasBlock_) return AV_NOPTS_VALUE;
  return frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
}

bool AudioDecoder::EnsureResampler() {
  // Reusing the resampler while the input is unchanged also keeps the samples it still holds from
  // earlier blocks.
  if (resampler_ != nullptr && inFormat_ == frame_->format && inRate_ == frame_->sample_rate &&
      av_channel_layout_compare(&inLayout_, &frame_->ch_layout) == 0)
    return true;
  swr_free(&resampler_);
  av_channel_layout_uninit(&inLayout_);
  if (av_channel_layout_copy(&inLayout_, &frame_->ch_layout) < 0) return false;
  inFormat_ = frame_->format;
  inRate_ = frame_->sample_rate;
  AVChannelLayout out{};
  // An equal channel count keeps the stream's own speaker order, so nothing is remixed. A
  // 12-channel stream has channels_ at 8 and is mixed to the default 8-channel layout.
  if (inLayout_.nb_channels == channels_ && inLayout_.order == AV_CHANNEL_ORDER_NATIVE) {
    av_channel_layout_copy(&out, &inLayout_);
  } else {
    av_channel_layout_default(&out, channels_);
  }
  AVChannelLayout in{};
  // An unspecified layout carries only a count, so the default layout for that count supplies the
  // speaker positions.
  if (inLayout_.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in, inLayout_.nb_channels);
  } else {
    av_channel_layout_copy(&in, &inLayout_);
  }
  // The rate stays the stream's: a change of rate inside a stream is resampled to it.
  const int ret = swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_S16, sampleRate_, &in,
                                      static_cast<AVSampleFormat>(inFormat_), inRate_, 0, nullptr);
  av_channel_layout_uninit(&out);
  av_channel_layout_uninit(&in);
  if (ret < 0 || swr_init(resampler_) < 0) {
    swr_free(&resampler_);
    return false;
  }
  return true;
}

int AudioDecoder::ConvertS16(uint8_t* dst, int capacity) {
  if (!hasBlock_ || dst == nullptr || capacity <= 0 || channels_ <= 0) return -1;
  if (!EnsureResampler()) return -1;
  const int frameBytes = channels_ * 2;
  // Counts whole sample frames only: stereo takes 4 bytes a frame, so a capacity of 4098 gives
  // room for 1024. Output beyond that stays in the resampler for DrainS16.
  const int room = capacity / frameBytes;
  uint8_t* out[1] = {dst};
  const int got = swr_convert(resampler_, out, room, const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
  if (got < 0) return -1;
  return got * frameBytes;
}

int AudioDecoder::PendingFrames() const {
  if (resampler_ == nullptr) return 0;
  // With no new input this is an upper bound, so a drain may yield fewer frames.
  const int n = swr_get_out_samples(resampler_, 0);
  return n > 0 ? n : 0;
}

int AudioDecoder::DrainS16(uint8_t* dst, int capacity) {
  if (resampler_ == nullptr || dst == nullptr || capacity <= 0 || channels_ <= 0) return -1;
  const int frameBytes = channels_ * 2;
  uint8_t* out[1] = {dst};
  // Null input makes swr_convert give out what it has buffered, including the tail its filter
  // holds back when the rates differ.
  const int got = swr_convert(resampler_, out, capacity / frameBytes, nullptr, 0);
  return got < 0 ? -1 : got * frameBytes;
}

void AudioDecoder::Flush() {
  hasBlock_ = false;
  if (context_ != nullptr) avcodec_flush_buffers(context_);
  // Initialising again keeps the configured formats but drops buffered samples, so audio from
  // before the flush cannot leak into what follows.
  if (resampler_ != nullptr) swr_init(resampler_);
}

}  // namespace fw::media
