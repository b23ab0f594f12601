// The framework's decoders: transform filters over libavcodec.
//
// CFfVideoDecoder: compressed video (any FourCC or codec subtype libavcodec decodes, HAP
// included) to MEDIASUBTYPE_RGB32, or to YUY2 / UYVY when the codec's pictures already are
// packed 4:2:2 (offered first). Proposals in order: [YUY2|UYVY], RGB32 top-down (negative
// biHeight), RGB32 bottom-up. Pictures are converted straight into the output sample.
// CFfAudioDecoder: any audio libavcodec decodes to interleaved 16-bit PCM in an 18-byte
// WAVEFORMATEX (the stream's rate, at most 8 channels).
//
// Both take samples with stream times, hand them to libavcodec with those times, and deliver
// what comes out (zero or more samples per input: frame threads and reordering delay
// pictures). Pictures and audio that end before stream time 0 (decoded only to reach the
// target of a seek, or encoder priming) are dropped; audio that straddles 0 is cut there.
// End of stream drains the decoder first. Flushes drop what the decoder holds.
//
// Threads: the upstream streaming thread calls Receive / EndOfStream with m_csReceive held;
// the graph thread connects, changes state and flushes (EndFlush takes m_csReceive to reset
// the decoder). The decoder objects are used only under m_csReceive once connected.
#pragma once

#include <dshow.h>
#include <streams.h>

#include <memory>

#include "platform/media/ff/AudioDecoder.h"
#include "platform/media/ff/VideoDecoder.h"

namespace fw::media {

extern const CLSID CLSID_FwVideoDecoder;
extern const CLSID CLSID_FwAudioDecoder;

// What both decoders share: each input sample goes to the libavcodec decoder with its stream
// start time; DeliverDecoded (subclass, with m_csReceive) delivers whatever came out. End of
// stream drains the decoder first; flushes and stops drop what it holds and mark the next
// output a discontinuity.
template <class Decoder>
class CFfDecoderFilter : public CTransformFilter {
 public:
  using CTransformFilter::CTransformFilter;
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override { return E_UNEXPECTED; }
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  HRESULT StopStreaming() override;

 protected:
  virtual HRESULT DeliverDecoded() = 0;

  std::unique_ptr<Decoder> m_decoder;  // with m_csReceive once streaming
  bool m_discontinuity = true;  // with m_csReceive
};

class CFfVideoDecoder final : public CFfDecoderFilter<VideoDecoder> {
 public:
  CFfVideoDecoder();
  ~CFfVideoDecoder() override;
  static HRESULT CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv);

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT BreakConnect(PIN_DIRECTION dir) override;

 private:
  HRESULT DeliverDecoded() override;
  bool OutputType(int position, CMediaType* type);

  int m_width = 0;
  int m_height = 0;
  REFERENCE_TIME m_frameDuration = 0;
  PixelLayout m_native = PixelLayout::Bgra;
  // The settled output (SetMediaType on the output pin).
  PixelLayout m_layout = PixelLayout::Bgra;
  bool m_bottomUp = false;
};

class CFfAudioDecoder final : public CFfDecoderFilter<AudioDecoder> {
 public:
  CFfAudioDecoder();
  ~CFfAudioDecoder() override;
  static HRESULT CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv);

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT BreakConnect(PIN_DIRECTION dir) override;

 private:
  HRESULT DeliverDecoded() override;

  int m_channels = 0;
  int m_rate = 0;
  LONG m_bufferBytes = 0;
};

}  // namespace fw::media
