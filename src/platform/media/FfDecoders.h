// The framework's decoders: transform filters over libavcodec.
//
// CFfVideoDecoder: compressed video (any FourCC or codec subtype libavcodec decodes, HAP
// included) to MEDIASUBTYPE_RGB32, or to packed 4:2:2 (offered first): UYVY or YUY2 when the
// codec's pictures already are packed so, YUY2 when they are 4:2:0 or 4:2:2 YUV. Proposals in
// order: [YUY2|UYVY], RGB32 top-down (negative biHeight), RGB32 bottom-up.
// CFfAudioDecoder: any audio libavcodec decodes to interleaved 16-bit PCM in an 18-byte
// WAVEFORMATEX (the stream's rate, at most 8 channels).
//
// Both take samples with stream times, hand them to libavcodec with those times, and deliver
// what comes out (zero or more samples per input: frame threads and reordering delay
// pictures). Pictures and audio that end before stream time 0 (decoded only to reach the
// target of a seek, or encoder priming) are dropped; audio that straddles 0 is cut there.
// End of stream drains the decoder first. Flushes drop what the decoder holds.
//
// Decoder threads (video): a decoder takes its threads from the process's DecoderThreadBudget
// while it streams (StartStreaming to StopStreaming); it opens with one thread, and a stopped
// one keeps its idle threads until its next start. The first
// sample after a start or a flush opens it with DecoderThreadTuning::StartThreads; at later
// key frames it drains what it holds and opens again with the count DecoderThreadTuning asks
// for, as far as its lease gives (codecs whose parameter sets are out of band, or intra-only
// ones; others keep the count they started with). At the same key frames the pictures'
// conversion gets swscale's threads when converting on one thread is what limits the stream
// (DecoderThreadTuning::ConvertThreads).
//
// Output layouts: with a packed 4:2:2 proposal (VideoDecoder::NativeLayout: the codec's own
// packed layout, or YUY2 for 4:2:0 and 4:2:2 YUV), a renderer that takes YUY2 (the video sink
// with native formats) gets half the bytes of BGRA; one that refuses it gets RGB32. Pictures
// are converted straight into the output sample, which the video sink may back with its own
// frame slot (its allocator), so that each picture is written once.
//
// Threads: the upstream streaming thread calls Receive / EndOfStream with m_csReceive held;
// the graph thread connects, changes state and flushes (EndFlush takes m_csReceive to reset
// the decoder). The decoder objects are used only under m_csReceive once connected.
#pragma once

#include <dshow.h>
#include <streams.h>

#include <memory>

#include "platform/media/ff/AudioDecoder.h"
#include "platform/media/ff/DecoderThreadBudget.h"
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
  // Called with m_csReceive for every sample before it goes to the decoder.
  virtual HRESULT BeforeSend(IMediaSample* sample) { return S_OK; }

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
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT EndFlush() override;

  // The budget new decoders of this filter take threads from (the process's by default). For
  // tests; call before streaming starts.
  void SetThreadBudgetForTesting(DecoderThreadBudget* budget) { m_budget = budget; }
  // The thread count of the libavcodec decoder now (0 when none is open).
  int DecoderThreadsForTesting();

 private:
  HRESULT DeliverDecoded() override;
  HRESULT BeforeSend(IMediaSample* sample) override;
  bool OutputType(int position, CMediaType* type);
  // Opens the decoder again with what the lease gives for `wanted` threads, when that differs
  // from its count; with `drain`, the pictures it holds are delivered first.
  HRESULT Retune(int wanted, bool drain);
  // Starts the next measure of where the streaming thread's time goes.
  void RestartTuning();

  int m_width = 0;
  int m_height = 0;
  REFERENCE_TIME m_frameDuration = 0;
  PixelLayout m_native = PixelLayout::Bgra;
  // The settled output (SetMediaType on the output pin).
  PixelLayout m_layout = PixelLayout::Bgra;
  bool m_bottomUp = false;

  DecoderThreadBudget* m_budget = &DecoderThreadBudget::Process();
  // ---- with m_csReceive ----
  std::unique_ptr<DecoderThreadBudget::Lease> m_lease;  // while streaming
  bool m_restart = true;           // the next sample is the first since a start or a flush
  bool m_paced = true;             // a reference clock paces the stream (read at StartStreaming)
  int64_t m_tuneStartNs = 0;       // steady clock at the last retune
  int64_t m_tuneDecodingNs = 0;    // the decoder's DecodingNanoseconds() then
  int64_t m_tuneConvertingNs = 0;  // and its ConvertingNanoseconds()
  int m_tunePictures = 0;          // pictures delivered since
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
