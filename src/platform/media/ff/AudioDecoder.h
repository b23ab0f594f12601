// A libavcodec audio decoder whose output is interleaved signed 16-bit PCM (libswresample),
// written straight into a caller's buffer.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SwrContext;

namespace fw::media {

// Thread: one thread at a time (the decoder filter's streaming thread, or its flush).
class AudioDecoder {
 public:
  AudioDecoder() = default;
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  static constexpr int kMaxChannels = 8;

  // Opens a decoder for `codec` (copied); false when there is none or it refuses the data.
  bool Open(const AVCodecParameters* codec);
  bool IsOpen() const { return context_ != nullptr; }
  // The output: the stream's channel count (at most 8; more are mixed down) and rate.
  int Channels() const { return channels_; }
  int SampleRate() const { return sampleRate_; }

  // As VideoDecoder: Send 0 taken, AVERROR(EAGAIN) receive first, else refused.
  int Send(const uint8_t* data, int size, int64_t timestamp, int64_t duration = 0);
  int SendEnd();
  // 1: a block of samples is ready; 0: more input needed; -1: drained or failed.
  int Receive();
  // Sample frames in the current block, and its time stamp (as handed in).
  int BlockFrames() const;
  int64_t BlockTimestamp() const;
  // Converts the current block into dst (capacity in bytes). Returns the bytes written
  // (whole sample frames), or -1. Blocks never exceed MaxBlockBytes of the codec's frames.
  int ConvertS16(uint8_t* dst, int capacity);
  // Converted sample frames that did not fit the last ConvertS16 and wait for the next call
  // of DrainS16 (same return as ConvertS16).
  int PendingFrames() const;
  int DrainS16(uint8_t* dst, int capacity);
  void Flush();

 private:
  bool EnsureResampler();

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVChannelLayout inLayout_{};
  int inFormat_ = -1;
  int inRate_ = 0;
  int channels_ = 0;
  int sampleRate_ = 0;
  bool hasBlock_ = false;
};

}  // namespace fw::media
