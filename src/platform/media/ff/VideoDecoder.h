// A libavcodec video decoder that converts each decoded picture straight into a caller's
// buffer (an output sample's memory, which may be the video renderer's frame slot).
#pragma once

#include <chrono>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SwsContext;

namespace fw::media {

enum class PixelLayout {
  Bgra,  // 32-bit blue, green, red, alpha (MEDIASUBTYPE_RGB32)
  Yuy2,  // packed 4:2:2, Y0 U Y1 V
  Uyvy,  // packed 4:2:2, U Y0 V Y1
};

// Thread: one thread at a time (a transform filter's streaming thread, or a flush under the
// filter's lock while streaming is held). libavcodec runs its own frame threads inside.
class VideoDecoder {
 public:
  VideoDecoder() = default;
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Opens a decoder for `codec` (copied). threads 0 means one per core. False when libavcodec
  // has no decoder for it or refuses the parameters.
  bool Open(const AVCodecParameters* codec, int threads = 0);
  bool IsOpen() const { return context_ != nullptr; }
  // The thread count the decoder was opened with (1: it decodes on the caller's thread).
  int Threads() const { return threads_; }
  // The decoder can be opened afresh at a key frame without losing what later pictures need:
  // nothing was sent to it yet, or its parameter sets travel out of band (the codec
  // parameters carry them), or every frame stands alone.
  bool CanReopen() const { return canReopen_ || !fed_; }
  // Closes the decoder and opens it again with `threads` threads (frame threads hold as many
  // pictures in flight, so fewer threads give the first picture sooner). Everything held is
  // dropped, as by Flush: drain first (SendEnd, Receive) to keep it. On failure the decoder
  // is closed (IsOpen false).
  bool Reopen(int threads);

  // Feeds one compressed frame with its time stamp (any unit, handed back with the picture;
  // AV_NOPTS_VALUE when none). Returns 0 when taken, AVERROR(EAGAIN) when pictures must be
  // received first, another negative value when the data was refused (damaged frames are
  // refused, the decoder stays usable).
  // duration: the sample's end minus its start, 0 when unknown.
  int Send(const uint8_t* data, int size, int64_t timestamp, int64_t duration = 0);
  // Announces the end of the input: Receive then drains the pictures still held.
  int SendEnd();
  // 1: a picture is ready (Picture()); 0: more input needed; -1: drained or failed.
  int Receive();
  const AVFrame* Picture() const { return frame_; }
  // The time stamp handed in with the current picture's data.
  int64_t PictureTimestamp() const;
  // The duration of the packet the picture came from (0 when unknown).
  int64_t PictureDuration() const;
  // Drops everything held (after a seek); the decoder takes new input at once.
  void Flush();
  // Nanoseconds the caller has spent inside Send, SendEnd and Receive so far: the time it
  // waited on the decoder.
  int64_t DecodingNanoseconds() const { return decodingNs_; }

  // The packed 4:2:2 layout to offer before BGRA (Bgra: none): the codec's own when it decodes
  // to packed 4:2:2; Yuy2 for planar or semi-planar 4:2:0 and 4:2:2 YUV without alpha, of an
  // even width (half the bytes of BGRA, and what the platform's own decoders offer). Where the
  // pixel format is known only from the first picture: Yuy2 for lossy codecs, unless the
  // stream's profile allows full-resolution chroma.
  PixelLayout NativeLayout() const;
  AVPixelFormat PixelFormat() const { return context_ != nullptr ? context_->pix_fmt : AV_PIX_FMT_NONE; }

  // Converts the current picture into dst: `width` x `height` pixels in `layout`, `stride`
  // bytes per row, rows bottom row first when `bottomUp`. The picture is scaled when its size
  // differs. False when there is no picture or the conversion is impossible.
  // BGRA is converted as the ffmpeg tool converts it by default (bicubic), byte for byte.
  // Packed 4:2:2 from other YUV layouts uses swscale's fast converters (fast bilinear; 4:2:0
  // chroma rows are repeated, not interpolated): at 1080p 0.18 ms a picture against 2.5 ms for
  // the interpolating one, and half the time of the conversion to BGRA.
  bool Convert(PixelLayout layout, uint8_t* dst, int stride, int width, int height, bool bottomUp);
  // Threads swscale converts each YUV picture with (1: on the caller's thread; at most
  // kMaxConvertThreads), from the next Convert on. The output is the same for every count.
  void SetConvertThreads(int threads);
  int ConvertThreads() const { return convertThreads_; }
  // Nanoseconds the caller has spent inside Convert so far.
  int64_t ConvertingNanoseconds() const { return convertingNs_; }
  // Beyond four threads a 1080p conversion to BGRA gets no faster (measured alone: 0.39 ms on
  // one thread, 0.26 on two, 0.19 on four, 0.20 on eight), and beside the decoder's frame
  // threads eight or more made the whole stream slower.
  static constexpr int kMaxConvertThreads = 4;

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  // The scaler and what it was made for (rebuilt when any of it changes).
  SwsContext* scaler_ = nullptr;
  struct ScalerKey {
    int srcWidth = 0, srcHeight = 0, srcFormat = -1, width = 0, height = 0, format = -1, flags = 0, threads = 0;
    bool operator==(const ScalerKey& o) const {
      return srcWidth == o.srcWidth && srcHeight == o.srcHeight && srcFormat == o.srcFormat && width == o.width &&
             height == o.height && format == o.format && flags == o.flags && threads == o.threads;
    }
  } scalerKey_;
  AVFrame* target_ = nullptr;  // wraps the caller's buffer for sws_scale_frame
  int convertThreads_ = 1;
  int64_t convertingNs_ = 0;
  AVCodecParameters* parameters_ = nullptr;  // what Open was given, for Reopen
  int threads_ = 0;
  bool canReopen_ = false;
  bool fed_ = false;  // data was sent since the decoder was opened
  int64_t decodingNs_ = 0;
  bool hasPicture_ = false;
};

// One decoder thread per core (at least 1, at most 16).
int DecoderThreadCount();

}  // namespace fw::media
