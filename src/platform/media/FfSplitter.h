// CFfSplitter: the framework's demultiplexing filters over libavformat.
//
//   kind        input pin                                  reads through
//   Avi         MEDIATYPE_Stream / MEDIASUBTYPE_Avi         IAsyncReader (SyncRead, Length)
//   AudioFile   MEDIATYPE_Stream / _WAVE, _AU, _AIFF,       IAsyncReader
//               _MPEG1Audio
//   Source      none: the filter is the source              a ByteSource it owns (a file)
//
// Output pins: one per audio or video elementary stream, with the types of MediaTypes.h. The
// AVI splitter refuses (at connection) data that is not AVI; the audio parser refuses data
// that is not the announced format.
//
// Streaming. One demux thread reads packets and hands each to its pin's queue (a fixed ring
// of packet references, no per-packet allocation of ours); one delivery thread per connected
// output pin copies each packet into a sample of the downstream allocator and delivers it.
// The demux thread reads ahead by time and bytes: it waits while the packet's queue holds
// kReadAheadTime (half a second) of the stream, or kReadAheadPackets times the stream's
// largest packet in bytes (its index's largest, else the largest seen), or kQueueCapacity
// packets. An empty queue always takes a packet. While another connected stream that has not
// ended has nothing queued (a paused renderer holds this stream's samples while the other
// still waits for its first packet), the time limit is lifted, never the byte limit.
// End of data and the first damaged point both end every stream with end of stream.
// Sample buffers (DecideBufferSize, allocated when the downstream allocator is committed):
// video buffers hold the largest packet of the stream as an index that covers it lists, as a
// real splitter sizes them, else a frame of the announced size; never more than the source,
// since no packet is longer. A packet larger than a buffer is dropped (a discontinuity).
// HAP packets are not copied: their pin offers its peer a CPacketAllocator (read only), whose
// samples carry the demuxer's packets by reference, with the same count and largest size;
// where the peer refuses it, the peer's allocator and a copy as for every other stream.
//
// Seeking (IMediaSeeking on the output pins; the pin that carries video, else the first
// connected one, is the one that acts):
//   1. begin flush downstream on every pin: blocked deliveries return, samples come back;
//   2. stop and join the threads (waits end on the flag, the allocators or the flush);
//   3. drop the queued packets, move the demuxer to the key frame at or before the target;
//   4. end flush downstream, new segment (target, stop, rate) before the next sample;
//   5. restart the threads when the filter is active.
// Samples carry stream time: media time minus the segment start. Video packets before the
// target (decode-to-exact-frame) go out as preroll with negative times; decoders drop the
// pictures that end before 0. PCM packets that start before the target are cut at it.
//
// Threads: the graph thread (state, connection, seeking) takes the filter lock m_lock; the
// demux and delivery threads take m_queueMutex only (never the filter lock). Fields:
//   with m_lock:        m_demuxer creation/destruction and seeking, pins, m_timeFormat,
//                       writes of m_segmentStart / m_stop / m_rate (atomics: the delivery
//                       threads read them for new segments)
//   with m_queueMutex:  queues, m_stopThreads, per-pin m_newSegmentPending
#pragma once

#include <dshow.h>
#include <streams.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/PacketAllocator.h"
#include "platform/media/ff/ByteSource.h"
#include "platform/media/ff/Demuxer.h"

namespace fw::media {

enum class SplitterKind { Avi, AudioFile, Source };

// {F1E10001-...}: class ids of the framework's own media filters.
extern const CLSID CLSID_FwAviSplitter;
extern const CLSID CLSID_FwAudioFileParser;
extern const CLSID CLSID_FwSourceSplitter;

class CFfSplitter;

// A ByteSource over an upstream IAsyncReader (held with one reference).
class AsyncReaderByteSource final : public ByteSource {
 public:
  explicit AsyncReaderByteSource(IAsyncReader* reader);
  ~AsyncReaderByteSource() override;
  int Read(int64_t offset, uint8_t* dst, int n) override;
  int64_t Length() override { return length_; }

 private:
  IAsyncReader* reader_;
  int64_t length_ = -1;
};

class CFfSplitterInputPin final : public CBasePin {
 public:
  CFfSplitterInputPin(CFfSplitter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }

 private:
  CFfSplitter* m_pSplitter;
};

class CFfSplitterOutputPin final : public CBaseOutputPin, public IMediaSeeking {
 public:
  CFfSplitterOutputPin(CFfSplitter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const StreamInfo& stream,
                       const CMediaType& type);
  ~CFfSplitterOutputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  // HAP streams: a CPacketAllocator first (see the top); otherwise, and when the peer refuses
  // it, the base class's choice.
  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
  HRESULT BreakConnect() override;

  // IMediaSeeking: forwarded to the filter.
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

  const StreamInfo& Stream() const { return m_stream; }

 private:
  friend class CFfSplitter;

  // One queued item: a packet, or the end of the stream.
  struct Slot {
    AVPacket* packet = nullptr;  // allocated once with the ring
    bool endOfStream = false;
    int64_t time = INT64_MIN;    // media time of the packet (decode order), INT64_MIN unknown
  };
  static constexpr size_t kQueueCapacity = 128;
  static constexpr int64_t kReadAheadTime = kUnitsPerSecond / 2;
  static constexpr int64_t kReadAheadPackets = 3;

  void DeliveryLoop();
  HRESULT DeliverPacket(const AVPacket* packet, bool& discontinuity);

  CFfSplitter* m_pSplitter;
  StreamInfo m_stream;
  CMediaType m_type;
  REFERENCE_TIME m_frameDuration = 0;
  bool m_isPcm = false;
  bool m_retired = false;  // its input was disconnected: no longer one of the filter's pins
  int m_blockAlign = 0;
  int m_bufferSize = 0;
  // The allocator chosen at connection when it is a CPacketAllocator (one reference), else
  // null: packets are then attached to the samples instead of copied. Graph thread.
  CPacketAllocator* m_packetAllocator = nullptr;

  // ---- with the splitter's m_queueMutex ----
  std::vector<Slot> m_ring;
  size_t m_head = 0;   // next to deliver
  size_t m_count = 0;  // queued items
  int64_t m_queuedBytes = 0;
  int64_t m_largestPacket = 0;  // bytes: the index's largest packet, or the largest seen
  bool m_ended = false;         // its end of stream is queued or delivered
  bool m_newSegmentPending = true;

  std::thread m_thread;  // the delivery thread; started and joined by the graph thread
};

class CFfSplitter final : public CBaseFilter {
 public:
  // For Source, the filter reads `source` (owned); for the others it reads the upstream pin.
  CFfSplitter(SplitterKind kind, std::unique_ptr<ByteSource> source, HRESULT* phr);
  ~CFfSplitter() override;

  // Creates a source splitter for the file; null (with a failure in *phr) when libavformat
  // cannot open it as a movie with audio or video.
  static CFfSplitter* CreateSource(std::unique_ptr<ByteSource> source, HRESULT* phr);
  static HRESULT CreateInstance(SplitterKind kind, LPUNKNOWN outer, REFIID riid, void** ppv);

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  SplitterKind Kind() const { return m_kind; }
  Demuxer* DemuxerForTesting() { return m_demuxer.get(); }
  // What output pin `pin`'s queue holds now: bytes, the time from its first packet to its last,
  // packets. For tests.
  void QueuedForTesting(int pin, int64_t* bytes, int64_t* span, size_t* packets);
  // Waits (at most `ms`) until the demux thread waits for room in a queue; false on timeout.
  bool WaitForReadAheadFullForTesting(int ms);

 private:
  friend class CFfSplitterInputPin;
  friend class CFfSplitterOutputPin;

  // Connection of the input pin: opens the demuxer over the upstream reader and makes the
  // output pins. Fails for data of another kind.
  HRESULT OpenUpstream(IPin* readerPin);
  bool OpenDemuxer(ByteSource& source);
  void CloseUpstream();

  void StartThreads();           // with m_lock held; the filter is active
  void StopThreads();            // with m_lock held
  void DemuxLoop();
  // Hands the packet (moved) to its pin's queue; false when the threads are stopping.
  bool Enqueue(CFfSplitterOutputPin* pin, AVPacket* packet, bool endOfStream);
  // The queue cannot take `packet` now (with m_queueMutex).
  bool QueueFullLocked(const CFfSplitterOutputPin* pin, const AVPacket* packet, int64_t time) const;
  CFfSplitterOutputPin* PinForStream(int index);
  CFfSplitterOutputPin* SeekingPin();
  bool IsSeekingPin(CFfSplitterOutputPin* pin);

  // IMediaSeeking, for the pins.
  HRESULT SeekTo(REFERENCE_TIME target, const REFERENCE_TIME* stop);
  HRESULT SetRateInternal(double rate);
  bool FrameFormatSupported();
  REFERENCE_TIME ToMediaTime(LONGLONG value, const GUID& format);
  LONGLONG FromMediaTime(REFERENCE_TIME value, const GUID& format);

  const SplitterKind m_kind;
  CCritSec m_lock;  // the filter lock
  std::unique_ptr<ByteSource> m_source;
  std::unique_ptr<Demuxer> m_demuxer;
  std::unique_ptr<CFfSplitterInputPin> m_input;
  std::vector<std::unique_ptr<CFfSplitterOutputPin>> m_outputs;
  // Pins of an earlier connection of the input, kept until the filter is destroyed because
  // IPin pointers to them may still be held (pins count their references on the filter).
  std::vector<std::unique_ptr<CFfSplitterOutputPin>> m_retiredOutputs;

  // ---- written with m_lock; atomic because the delivery threads read them ----
  std::atomic<REFERENCE_TIME> m_segmentStart{0};
  std::atomic<REFERENCE_TIME> m_stop{0};  // media time where the streams end; the duration by default
  std::atomic<double> m_rate{1.0};
  std::atomic<bool> m_stopExplicit{false};  // a stop position was set: end the streams there
  // ---- with m_lock ----
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;

  // Held by a delivery thread while it delivers a new segment and by SetRate while it changes
  // the rate: a new segment with the rate before cannot reach downstream after SetRate
  // returned (the graph sets the renderers' own rate then). Taken before m_queueMutex.
  std::mutex m_segmentMutex;
  std::mutex m_queueMutex;
  std::condition_variable m_queueCv;
  // ---- with m_queueMutex ----
  bool m_stopThreads = true;
  bool m_threadsRunning = false;  // also read by the graph thread under m_lock
  bool m_demuxWaiting = false;    // the demux thread waits for room in a queue

  // Packets were read since the demuxer was opened or moved (written by the demux thread,
  // read by the graph thread after joining it).
  bool m_packetsRead = false;
  std::thread m_demuxThread;
};

}  // namespace fw::media
