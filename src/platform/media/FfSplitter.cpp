/*
 * Splits a media byte stream into its compressed streams and pushes them to downstream DirectShow
 * pins. Bytes come from an upstream IAsyncReader or a source handed in at creation; one demux
 * thread reads packets and puts them into a bounded ring per output pin, and each connected pin's
 * own thread empties its ring into samples. m_lock guards filter state, m_queueMutex with
 * m_queueCv the rings and the stop flag, and m_segmentMutex the rate while a new segment is
 * announced. Stopping or seeking while streaming must begin a flush downstream, join the threads,
 * change the state, and only then end the flush and restart.
 */
#include "platform/media/FfSplitter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "platform/media/MediaTypes.h"

namespace fw::media {

const CLSID CLSID_FwAviSplitter{0xF1E10001, 0x7A3C, 0x4B52, {0x9E, 0x61, 0x46, 0x57, 0x4D, 0x45, 0x44, 0x49}};
const CLSID CLSID_FwAudioFileParser{0xF1E10002, 0x7A3C, 0x4B52, {0x9E, 0x61, 0x46, 0x57, 0x4D, 0x45, 0x44, 0x49}};
const CLSID CLSID_FwSourceSplitter{0xF1E10003, 0x7A3C, 0x4B52, {0x9E, 0x61, 0x46, 0x57, 0x4D, 0x45, 0x44, 0x49}};

namespace {

// Reference time written as a libav time base: rescaling a stream stamp to it gives REFERENCE_TIME
// units directly.
constexpr AVRational kReferenceBase{1, static_cast<int>(kUnitsPerSecond)};
// Lower bounds for the number of samples: DecideBufferSize raises the downstream request to them
// and keeps a larger one.
constexpr int kVideoBuffers = 4;
constexpr int kAudioBuffers = 16;
// PCM packets are split to fit, so this only sets how much one sample carries. A compressed audio
// packet stays whole, and one beyond the next limit is dropped by DeliverPacket unless the
// allocator agreed on larger buffers.
constexpr int kPcmBufferBytes = 64 * 1024;
constexpr int kCompressedAudioBufferBytes = 256 * 1024;
constexpr int kMinVideoBufferBytes = 256 * 1024;

// A codec listed here may be cut at block boundaries, which DeliverPacket uses to trim the start
// of a segment and to split long packets. A codec left out takes the other path: one packet, one
// sample.
bool IsPcmCodec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_S8:
      return true;
    default:
      return false;
  }
}

const CLSID& ClassIdFor(SplitterKind kind) {
  switch (kind) {
    case SplitterKind::Avi: return CLSID_FwAviSplitter;
    case SplitterKind::AudioFile: return CLSID_FwAudioFileParser;
    default: return CLSID_FwSourceSplitter;
  }
}

// The name is searched for inside the demuxer's format name, so a partial match is enough. Null
// means the subtype is not accepted; both the input pin's type check and OpenDemuxer depend on
// that.
const char* ExpectedFormat(REFGUID subtype) {
  if (subtype == MEDIASUBTYPE_WAVE) return "wav";
  if (subtype == MEDIASUBTYPE_AU) return "au";
  if (subtype == MEDIASUBTYPE_AIFF) return "aiff";
  if (subtype == MEDIASUBTYPE_MPEG1Audio) return "mp3";
  return nullptr;
}

// Bytes of each video sample buffer: what the stream's packets need, as a real splitter sizes
// its buffers from the container's index (the largest chunk it lists), not from the frame the
// headers announce. Without an index that covers the stream, a frame of the announced size:
// its image size for 32-bit RGB, else two bytes per pixel (any HAP or DXT frame, the packed
// YUV ones), or a raw frame's image size, or the largest indexed packet when larger (bounded:
// an index may lie). Never more than the source (no packet is longer than the file); at least
// kMinVideoBufferBytes, or a whole 32-bit RGB frame when that is smaller.
int VideoBufferBytes(const StreamInfo& stream, const CMediaType& type, int64_t sourceBytes) {
  const AVCodecParameters* par = stream.codec;
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(type);
  const bool rgb32 = bmi != nullptr && type.subtype == MEDIASUBTYPE_RGB32;
  int64_t bytes = 0;
  // The index is taken at its word here, even when its largest packet is far below a raw frame;
  // the floor and caps further down still apply.
  if (stream.indexCoversStream) {
    bytes = stream.largestIndexedPacket;
  } else if (rgb32) {
    bytes = bmi->biSizeImage;
  } else {
    const int64_t pixels = static_cast<int64_t>(par->width) * par->height;
    // For 1920x1080 this gives 2073600 * 2 + 4096 = 4151296 bytes. The product is taken in 64 bits
    // because width times height of a corrupt header can pass the int range.
    bytes = pixels * 2 + 4096;
    if (bmi != nullptr && bmi->biCompression == BI_RGB) bytes = std::max<int64_t>(bytes, bmi->biSizeImage);
    // A partial index can raise the size but is capped at eight bytes per pixel plus 64 KiB, which
    // is 16654336 bytes for 1920x1080.
    bytes = std::max<int64_t>(bytes, std::min<int64_t>(stream.largestIndexedPacket, pixels * 8 + 65536));
  }
  if (sourceBytes > 0) bytes = std::min(bytes, sourceBytes);
  // A 100x100 RGB32 frame has 40000 bytes, so that becomes its floor instead of 256 KiB.
  const int64_t least = rgb32 ? std::min<int64_t>(bmi->biSizeImage, kMinVideoBufferBytes) : kMinVideoBufferBytes;
  // The floor comes after the cap to the source size, so a tiny file still gets a buffer of the
  // least size. The 1 covers an RGB32 header whose image size is zero.
  bytes = std::max<int64_t>({bytes, least, 1});
  // Sizes are kept as int from here on; the cap makes the narrowing lossless and leaves headroom
  // for later additions.
  return static_cast<int>(std::min<int64_t>(bytes, INT32_MAX / 2));
}

}  // namespace

// ---- AsyncReaderByteSource ---------------------------------------------------------------------

AsyncReaderByteSource::AsyncReaderByteSource(IAsyncReader* reader) : reader_(reader) {
  // Holds its own reference until the destructor, which is why OpenUpstream can release the one it
  // obtained right after construction.
  reader_->AddRef();
  LONGLONG total = 0, available = 0;
  if (SUCCEEDED(reader_->Length(&total, &available)) && total >= 0) length_ = total;
}

AsyncReaderByteSource::~AsyncReaderByteSource() { reader_->Release(); }

// Returns the number of bytes read, 0 at or past the end, and -1 on bad arguments, unknown length
// or a failed read. Requests are trimmed to the end first: with a length of 1000, asking for 64
// bytes at 990 reads 10.
int AsyncReaderByteSource::Read(int64_t offset, uint8_t* dst, int n) {
  if (dst == nullptr || n < 0 || offset < 0 || length_ < 0) return -1;
  if (offset >= length_) return 0;
  const int count = static_cast<int>(std::min<int64_t>(n, length_ - offset));
  if (count == 0) return 0;
  const HRESULT hr = reader_->SyncRead(offset, count, dst);
  // S_FALSE: fewer bytes than asked, which only happens at the end that length_ already cut.
  return SUCCEEDED(hr) ? count : -1;
}

// ---- Input pin ----------------------------------------------------------------------------------

CFfSplitterInputPin::CFfSplitterInputPin(CFfSplitter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin("FfSplitterInput", filter, lock, phr, u"Input", PINDIR_INPUT), m_pSplitter(filter) {}

// The AVI kind accepts one stream subtype; the audio file kind accepts those ExpectedFormat knows.
// The contents are not looked at until OpenUpstream.
HRESULT CFfSplitterInputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  if (pmt->majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
  if (m_pSplitter->Kind() == SplitterKind::Avi) return pmt->subtype == MEDIASUBTYPE_Avi ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  return ExpectedFormat(pmt->subtype) != nullptr ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// A matching media type does not prove that the other side can be read at random, so the interface
// itself is asked for. The reference is dropped at once because OpenUpstream queries it again.
HRESULT CFfSplitterInputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  IAsyncReader* reader = nullptr;
  if (FAILED(pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || reader == nullptr)
    return E_NOINTERFACE;
  reader->Release();
  return S_OK;
}

// The file is opened as part of connecting, so the output pins exist once the connection succeeds.
// If it cannot be split, the error is returned and the connection fails.
HRESULT CFfSplitterInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBasePin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return m_pSplitter->OpenUpstream(pReceivePin);
}

// The threads read through the upstream reader, so they are stopped and the demuxer is closed
// before the base class lets go of the connection.
HRESULT CFfSplitterInputPin::BreakConnect() {
  m_pSplitter->CloseUpstream();
  return CBasePin::BreakConnect();
}

// ---- Output pin ---------------------------------------------------------------------------------

CFfSplitterOutputPin::CFfSplitterOutputPin(CFfSplitter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                                           const StreamInfo& stream, const CMediaType& type)
    : CBaseOutputPin("FfSplitterOutput", filter, lock, phr, name), m_pSplitter(filter), m_stream(stream), m_type(type) {
  const AVCodecParameters* par = stream.codec;
  // Stands in for the duration of video packets that carry none.
  m_frameDuration = FrameDuration(stream);
  if (stream.type == AVMEDIA_TYPE_VIDEO) {
    // Needs the filter's demuxer to be set already; OpenDemuxer assigns it before it makes the
    // pins.
    m_bufferSize = VideoBufferBytes(stream, m_type, filter->m_demuxer->SourceBytes());
  } else {
    m_isPcm = IsPcmCodec(par->codec_id);
    const WAVEFORMATEX* wfx = WaveFormat(m_type);
    // The block size comes from the wave format offered downstream. Failing that it is computed
    // from the codec: 24-bit stereo gives 24 / 8 * 2 = 6 bytes.
    m_blockAlign = m_isPcm && wfx != nullptr ? wfx->nBlockAlign : 0;
    if (m_isPcm && m_blockAlign <= 0) {
      const int bits = av_get_bits_per_sample(par->codec_id);
      m_blockAlign = bits / 8 * par->ch_layout.nb_channels;
    }
    m_bufferSize = m_isPcm ? kPcmBufferBytes : kCompressedAudioBufferBytes;
    // Samples must hold whole blocks: with 6-byte blocks, 65536 leaves a remainder of 4 and the
    // size becomes 65532.
    if (m_isPcm && m_blockAlign > 0) m_bufferSize -= m_bufferSize % m_blockAlign;
  }
  // Seeds the byte limit of the read-ahead queue. Without a full index it is learned from the
  // packets as Enqueue sees them.
  if (stream.indexCoversStream) m_largestPacket = stream.largestIndexedPacket;
  // The ring is sized once and its packet shells are reused; only their contents move in and out.
  // DeliveryLoop keeps a pointer into it without a lock, so it must not be resized while threads
  // run. A failed allocation is reported through phr, and OpenDemuxer then drops the pin.
  m_ring.resize(kQueueCapacity);
  for (Slot& slot : m_ring) {
    slot.packet = av_packet_alloc();
    if (slot.packet == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  }
}

CFfSplitterOutputPin::~CFfSplitterOutputPin() {
  for (Slot& slot : m_ring) av_packet_free(&slot.packet);
  // Gives back the reference that CPacketAllocator::Create returned and DecideAllocator kept.
  if (m_packetAllocator != nullptr) m_packetAllocator->NonDelegatingRelease();
}

STDMETHODIMP CFfSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Compares the three type GUIDs but not the format block. A retired pin refuses everything, so a
// caller still holding it cannot connect it again.
HRESULT CFfSplitterOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  if (m_retired) return VFW_E_TYPE_NOT_ACCEPTED;
  return pmt->majortype == m_type.majortype && pmt->subtype == m_type.subtype && pmt->formattype == m_type.formattype
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFfSplitterOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (pMediaType == nullptr) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0 || m_retired) return VFW_S_NO_MORE_ITEMS;
  return pMediaType->Set(m_type);
}

// Negotiates upwards: the larger of the downstream wish and this pin's need is requested. The
// agreed size then replaces m_bufferSize, which is the limit DeliverPacket checks packets against.
HRESULT CFfSplitterOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
  ALLOCATOR_PROPERTIES want = *pRequest;
  want.cBuffers = std::max<LONG>(want.cBuffers, m_stream.type == AVMEDIA_TYPE_VIDEO ? kVideoBuffers : kAudioBuffers);
  want.cbBuffer = std::max<LONG>(want.cbBuffer, m_bufferSize);
  want.cbAlign = std::max<LONG>(want.cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // A smaller buffer than asked is refused here, since packets are measured against m_bufferSize
  // and copied without a further check.
  if (actual.cbBuffer < m_bufferSize || actual.cBuffers < 1) return E_FAIL;
  m_bufferSize = actual.cbBuffer;
  // The agreed size need not be a multiple of the block: 70000 bytes with 6-byte blocks is cut to
  // 69996.
  if (m_isPcm && m_blockAlign > 0) m_bufferSize -= m_bufferSize % m_blockAlign;
  return S_OK;
}

// HAP streams first try an allocator whose samples refer to the packet's memory. If its creation,
// its sizing or the downstream pin's consent fails, the base class negotiates an ordinary one and
// packets are copied.
HRESULT CFfSplitterOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  // DeliverPacket takes a non-null m_packetAllocator to mean that samples come from it, so one
  // left from an earlier negotiation has to go first.
  if (m_packetAllocator != nullptr) {
    m_packetAllocator->NonDelegatingRelease();
    m_packetAllocator = nullptr;
  }
  if (m_stream.codec->codec_id != AV_CODEC_ID_HAP) return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
  *ppAlloc = nullptr;
  CPacketAllocator* own = nullptr;
  HRESULT hr = CPacketAllocator::Create(&own);
  if (SUCCEEDED(hr)) {
    ALLOCATOR_PROPERTIES request{};
    pPin->GetAllocatorRequirements(&request);  // E_NOTIMPL leaves the zeros
    if (request.cbAlign == 0) request.cbAlign = 1;
    IMemAllocator* allocator = own;
    hr = DecideBufferSize(allocator, &request);
    // TRUE announces the samples as read-only: their memory belongs to the demuxed packet, and
    // downstream must not write into it.
    if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(allocator, TRUE);
    if (SUCCEEDED(hr)) {
      // Two references are in play: this one goes out through ppAlloc, while the one from Create
      // stays with m_packetAllocator.
      allocator->AddRef();
      *ppAlloc = allocator;
      m_packetAllocator = own;  // keeps the reference Create gave
      return S_OK;
    }
    own->NonDelegatingRelease();
  }
  return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
}

HRESULT CFfSplitterOutputPin::BreakConnect() {
  if (m_packetAllocator != nullptr) {
    m_packetAllocator->NonDelegatingRelease();
    m_packetAllocator = nullptr;
  }
  return CBaseOutputPin::BreakConnect();
}

// Copies one packet into samples and delivers them (a HAP packet is attached, not copied). PCM packets are cut at stream time 0 and
// split to the buffer size; other packets larger than a buffer are dropped (the next sample
// is marked as a discontinuity).
HRESULT CFfSplitterOutputPin::DeliverPacket(const AVPacket* packet, bool& discontinuity) {
  // Read without a lock because SeekTo changes it only after StopThreads has joined the delivery
  // threads.
  const REFERENCE_TIME segmentStart = m_pSplitter->m_segmentStart;
  const int64_t mediaTime = m_pSplitter->m_demuxer->PacketMediaTime(packet);
  // Sample times count from the segment start. After a seek to 2.5 s, a packet at 2.0 s gets
  // -5000000, which marks it as lying before the target. A packet without a time is placed at 0.
  REFERENCE_TIME start = mediaTime == INT64_MIN ? 0 : mediaTime - segmentStart;
  const uint8_t* data = packet->data;
  int size = packet->size;
  // A packet ends where its stream time plus its duration falls, both converted whole: the
  // next packet starts exactly there, whatever the rounding of the stream's time base.
  REFERENCE_TIME duration = 0;
  if (packet->duration > 0) {
    const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const int64_t endTime = pts != AV_NOPTS_VALUE && mediaTime != INT64_MIN
                                ? m_pSplitter->m_demuxer->ToMediaTime(packet->stream_index, pts + packet->duration)
                                : INT64_MIN;
    duration = endTime != INT64_MIN ? endTime - mediaTime : av_rescale_q(packet->duration, m_stream.timeBase, kReferenceBase);
  }

  if (m_isPcm && m_blockAlign > 0) {
    const int64_t bytesPerSecond = static_cast<int64_t>(m_blockAlign) * m_stream.codec->sample_rate;
    // An incomplete block at the end of the packet is discarded, so that the sizes below stay
    // multiples of the block.
    size -= size % m_blockAlign;
    if (start < 0) {
      // Converts the part before time 0 to bytes, rounded up to a whole block. For 16-bit stereo
      // at 48000 Hz and start -1100: 21.12 bytes become 22, then 24 with 4-byte blocks. Those 24
      // bytes last 1250 units, so the rest starts at 150.
      int64_t skip = av_rescale_rnd(-start, bytesPerSecond, kUnitsPerSecond, AV_ROUND_UP);
      skip += (m_blockAlign - skip % m_blockAlign) % m_blockAlign;
      if (skip >= size) return S_OK;
      data += skip;
      size -= static_cast<int>(skip);
      start += av_rescale(skip, kUnitsPerSecond, bytesPerSecond);
      if (start < 0) start = 0;
    }
    // Each piece begins exactly where the last one ended. 100000 bytes with a 65536-byte buffer
    // and 4-byte blocks go out as 65536 and 34464.
    while (size > 0) {
      const int chunk = std::min(size, m_bufferSize);
      IMediaSample* sample = nullptr;
      // Blocks while the downstream side holds the samples. Stop decommits the allocator to end
      // this wait, and the failure then returned ends the packet.
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) return hr;
      BYTE* dst = nullptr;
      sample->GetPointer(&dst);
      std::memcpy(dst, data, static_cast<size_t>(chunk));
      sample->SetActualDataLength(chunk);
      REFERENCE_TIME end = start + av_rescale(chunk, kUnitsPerSecond, bytesPerSecond);
      sample->SetTime(&start, &end);
      // PCM has no dependence between samples, so decoding can begin at each of them.
      sample->SetSyncPoint(TRUE);
      sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
      // The mark belongs to the first sample after a gap; the caller's flag is cleared so that the
      // following ones do not carry it.
      discontinuity = false;
      hr = Deliver(sample);
      sample->Release();
      if (FAILED(hr)) return hr;
      data += chunk;
      size -= chunk;
      start = end;
    }
    return S_OK;
  }

  if (m_stream.type == AVMEDIA_TYPE_VIDEO) {
    // Gives the sample an end after its start even when the container has no durations, with one
    // unit as the last resort.
    if (duration <= 0) duration = m_frameDuration > 0 ? m_frameDuration : 1;
    // Intra-only frames wholly before the segment are not needed to decode the target.
    if (m_stream.intraOnly && start + duration <= 0) return S_OK;
  } else if (duration <= 0) {
    duration = 1;
  }
  if (size > m_bufferSize) {
    discontinuity = true;
    return S_OK;
  }
  IMediaSample* sample = nullptr;
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  if (m_packetAllocator != nullptr) {
    // Handled as a dropped packet and not as an error: S_OK lets DeliveryLoop carry on, and the
    // next sample shows the gap.
    if (FAILED(m_packetAllocator->Attach(sample, packet))) {  // no memory for a reference
      sample->Release();
      discontinuity = true;
      return S_OK;
    }
  } else {
    BYTE* dst = nullptr;
    sample->GetPointer(&dst);
    std::memcpy(dst, data, static_cast<size_t>(size));
    sample->SetActualDataLength(size);
  }
  REFERENCE_TIME end = start + duration;
  sample->SetTime(&start, &end);
  sample->SetSyncPoint((packet->flags & AV_PKT_FLAG_KEY) != 0 ? TRUE : FALSE);
  sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
  discontinuity = false;
  hr = Deliver(sample);
  sample->Release();
  return hr;
}

// Body of a connected pin's thread. It takes the oldest slot, delivers it with no queue lock held,
// and frees it afterwards. The slot stays counted during delivery, so Enqueue cannot reuse it
// while it is being read.
void CFfSplitterOutputPin::DeliveryLoop() {
  // The thread is created anew for each start and seek, so its first sample follows a break in the
  // data.
  bool discontinuity = true;
  bool failed = false;  // downstream refused a sample: drop the rest until the next restart
  for (;;) {
    Slot* slot = nullptr;
    bool segmentPending = false;
    {
      std::unique_lock lock(m_pSplitter->m_queueMutex);
      m_pSplitter->m_queueCv.wait(lock, [&] { return m_pSplitter->m_stopThreads || m_count > 0; });
      // Stopping wins over queued packets: what is left in the ring is thrown away by StopThreads.
      if (m_pSplitter->m_stopThreads) return;
      // Remains valid after the lock is dropped, since m_head is advanced by this thread alone
      // while it runs.
      slot = &m_ring[m_head];
      segmentPending = m_newSegmentPending;
    }
    // The segment lock only when a new segment is due (not for every packet); the flag is
    // taken again under it, where SetRate cannot change the rate meanwhile.
    if (segmentPending) {
      // m_segmentMutex is taken before m_queueMutex, as in SetRateInternal; the opposite order in
      // one of them could deadlock.
      std::scoped_lock segment(m_pSplitter->m_segmentMutex);
      bool newSegment = false;
      {
        std::scoped_lock lock(m_pSplitter->m_queueMutex);
        newSegment = m_newSegmentPending;
        m_newSegmentPending = false;
      }
      if (newSegment) DeliverNewSegment(m_pSplitter->m_segmentStart, m_pSplitter->m_stop, m_pSplitter->m_rate);
    }
    // End of stream is passed on even after a failed delivery, so the downstream side is still
    // told that nothing more comes.
    if (slot->endOfStream) {
      DeliverEndOfStream();
    } else if (!failed) {
      const HRESULT hr = DeliverPacket(slot->packet, discontinuity);
      if (FAILED(hr)) failed = true;
    }
    {
      std::scoped_lock lock(m_pSplitter->m_queueMutex);
      // The size has to be subtracted before the unref, which resets the packet and its size to
      // zero.
      m_queuedBytes -= slot->packet->size;
      av_packet_unref(slot->packet);
      slot->endOfStream = false;
      slot->time = INT64_MIN;
      m_head = (m_head + 1) % m_ring.size();
      --m_count;
    }
    // Wakes DemuxLoop if it waits in Enqueue for room. The condition variable is shared by all
    // pins, hence notify_all: a single wake could reach another pin's thread and be lost.
    m_pSplitter->m_queueCv.notify_all();
  }
}

// IMediaSeeking of the pin: the filter answers.
STDMETHODIMP CFfSplitterOutputPin::GetCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  *pCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                   AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  return S_OK;
}

STDMETHODIMP CFfSplitterOutputPin::CheckCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  DWORD have = 0;
  GetCapabilities(&have);
  // Saved before the mask overwrites it. The result is S_OK when everything asked for is
  // available, S_FALSE when part of it is, and E_FAIL when nothing is; an empty request counts as
  // fulfilled.
  const DWORD asked = *pCapabilities;
  *pCapabilities &= have;
  return *pCapabilities == asked ? S_OK : (*pCapabilities != 0 ? S_FALSE : E_FAIL);
}

STDMETHODIMP CFfSplitterOutputPin::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  if (*pFormat == TIME_FORMAT_MEDIA_TIME) return S_OK;
  // Frame numbers map to times only at a constant frame rate, so this depends on the video stream
  // of the open file.
  if (*pFormat == TIME_FORMAT_FRAME) return m_pSplitter->FrameFormatSupported() ? S_OK : S_FALSE;
  return S_FALSE;
}

STDMETHODIMP CFfSplitterOutputPin::QueryPreferredFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CFfSplitterOutputPin::GetTimeFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  CAutoLock lock(&m_pSplitter->m_lock);
  *pFormat = m_pSplitter->m_timeFormat;
  return S_OK;
}

STDMETHODIMP CFfSplitterOutputPin::IsUsingTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  CAutoLock lock(&m_pSplitter->m_lock);
  return *pFormat == m_pSplitter->m_timeFormat ? S_OK : S_FALSE;
}

STDMETHODIMP CFfSplitterOutputPin::SetTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  // Compared with S_OK because an unsupported format yields S_FALSE, which a FAILED test would let
  // through.
  if (IsFormatSupported(pFormat) != S_OK) return E_INVALIDARG;
  CAutoLock lock(&m_pSplitter->m_lock);
  m_pSplitter->m_timeFormat = *pFormat;
  return S_OK;
}

STDMETHODIMP CFfSplitterOutputPin::GetDuration(LONGLONG* pDuration) {
  if (pDuration == nullptr) return E_POINTER;
  CAutoLock lock(&m_pSplitter->m_lock);
  // The demuxer is gone once the input is disconnected, although callers may still hold this pin.
  if (!m_pSplitter->m_demuxer) return E_UNEXPECTED;
  *pDuration = m_pSplitter->FromMediaTime(m_pSplitter->m_demuxer->Duration(), m_pSplitter->m_timeFormat);
  return S_OK;
}

STDMETHODIMP CFfSplitterOutputPin::GetStopPosition(LONGLONG* pStop) {
  if (pStop == nullptr) return E_POINTER;
  CAutoLock lock(&m_pSplitter->m_lock);
  *pStop = m_pSplitter->FromMediaTime(m_pSplitter->m_stop, m_pSplitter->m_timeFormat);
  return S_OK;
}

// Reports where the current segment begins, not how far delivery has come.
STDMETHODIMP CFfSplitterOutputPin::GetCurrentPosition(LONGLONG* pCurrent) {
  if (pCurrent == nullptr) return E_POINTER;
  CAutoLock lock(&m_pSplitter->m_lock);
  *pCurrent = m_pSplitter->FromMediaTime(m_pSplitter->m_segmentStart, m_pSplitter->m_timeFormat);
  return S_OK;
}

STDMETHODIMP CFfSplitterOutputPin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                     const GUID* pSourceFormat) {
  if (pTarget == nullptr) return E_POINTER;
  CAutoLock lock(&m_pSplitter->m_lock);
  // A null format stands for the one currently set. Conversion goes through media time, so both
  // sides are checked before anything is computed.
  const GUID& from = pSourceFormat != nullptr ? *pSourceFormat : m_pSplitter->m_timeFormat;
  const GUID& to = pTargetFormat != nullptr ? *pTargetFormat : m_pSplitter->m_timeFormat;
  for (const GUID* f : {&from, &to})
    if (*f != TIME_FORMAT_MEDIA_TIME && !(*f == TIME_FORMAT_FRAME && m_pSplitter->FrameFormatSupported())) return E_INVALIDARG;
  *pTarget = m_pSplitter->FromMediaTime(m_pSplitter->ToMediaTime(Source, from), to);
  return S_OK;
}

STDMETHODIMP CFfSplitterOutputPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  const DWORD currentMode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopMode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  // A position pointer is required only if its mode changes that position; with no positioning it
  // may be null.
  if ((currentMode != AM_SEEKING_NoPositioning && pCurrent == nullptr) || (stopMode != AM_SEEKING_NoPositioning && pStop == nullptr))
    return E_POINTER;
  CAutoLock lock(&m_pSplitter->m_lock);
  if (!m_pSplitter->m_demuxer) return E_UNEXPECTED;
  const GUID format = m_pSplitter->m_timeFormat;
  REFERENCE_TIME stop = m_pSplitter->m_stop;
  if (stopMode == AM_SEEKING_AbsolutePositioning) {
    stop = m_pSplitter->ToMediaTime(*pStop, format);
  } else if (stopMode == AM_SEEKING_RelativePositioning || stopMode == AM_SEEKING_IncrementalPositioning) {
    stop += m_pSplitter->ToMediaTime(*pStop, format);
  }
  REFERENCE_TIME target = m_pSplitter->m_segmentStart;
  if (currentMode == AM_SEEKING_AbsolutePositioning) {
    target = m_pSplitter->ToMediaTime(*pCurrent, format);
  } else if (currentMode == AM_SEEKING_RelativePositioning || currentMode == AM_SEEKING_IncrementalPositioning) {
    target += m_pSplitter->ToMediaTime(*pCurrent, format);
  }
  // Keeps the target within the file: 12 s in a 10 s file becomes 10 s, and a file of unknown
  // length can only be positioned to 0.
  target = std::clamp<REFERENCE_TIME>(target, 0, std::max<REFERENCE_TIME>(m_pSplitter->m_demuxer->Duration(), 0));
  HRESULT hr = S_OK;
  // Every pin of the splitter may be asked (each renderer passes the call upstream); the
  // seeking pin moves all streams, the others only agree.
  if (m_pSplitter->IsSeekingPin(this)) {
    // A new position restarts streaming through SeekTo. A stop position alone is just stored;
    // DemuxLoop reads it once as its thread begins, so it takes effect at the next start.
    if (currentMode != AM_SEEKING_NoPositioning) {
      hr = m_pSplitter->SeekTo(target, &stop);
    } else if (stopMode != AM_SEEKING_NoPositioning) {
      m_pSplitter->m_stop = stop;
      m_pSplitter->m_stopExplicit = true;
    }
  }
  // Filled in after the seek, so the caller gets the position in force and not the one it asked
  // for. Pins that did not seek report the filter's values as well.
  if (SUCCEEDED(hr) && (dwCurrentFlags & AM_SEEKING_ReturnTime) != 0 && pCurrent != nullptr)
    *pCurrent = m_pSplitter->FromMediaTime(m_pSplitter->m_segmentStart, format);
  if (SUCCEEDED(hr) && (dwStopFlags & AM_SEEKING_ReturnTime) != 0 && pStop != nullptr)
    *pStop = m_pSplitter->FromMediaTime(m_pSplitter->m_stop, format);
  return hr;
}

STDMETHODIMP CFfSplitterOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (pCurrent != nullptr) GetCurrentPosition(pCurrent);
  if (pStop != nullptr) GetStopPosition(pStop);
  return S_OK;
}

STDMETHODIMP CFfSplitterOutputPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest != nullptr) *pEarliest = 0;
  if (pLatest != nullptr) return GetDuration(pLatest);
  return S_OK;
}

STDMETHODIMP CFfSplitterOutputPin::SetRate(double dRate) {
  // m_lock comes first, then the segment and queue locks inside SetRateInternal.
  CAutoLock lock(&m_pSplitter->m_lock);
  return m_pSplitter->SetRateInternal(dRate);
}

STDMETHODIMP CFfSplitterOutputPin::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  CAutoLock lock(&m_pSplitter->m_lock);
  *pdRate = m_pSplitter->m_rate;
  return S_OK;
}

STDMETHODIMP CFfSplitterOutputPin::GetPreroll(LONGLONG* pllPreroll) {
  if (pllPreroll == nullptr) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

// ---- Filter -------------------------------------------------------------------------------------

CFfSplitter::CFfSplitter(SplitterKind kind, std::unique_ptr<ByteSource> source, HRESULT* phr)
    : CBaseFilter("FfSplitter", nullptr, &m_lock, ClassIdFor(kind), phr), m_kind(kind), m_source(std::move(source)) {
  // A filter made for a given source has no input pin; its bytes arrive with the constructor.
  if (kind != SplitterKind::Source) m_input = std::make_unique<CFfSplitterInputPin>(this, &m_lock, phr);
}

CFfSplitter::~CFfSplitter() {
  {
    CAutoLock lock(&m_lock);
    // The threads use the pins and the demuxer, so they must be joined before either is destroyed.
    StopThreads();
  }
  m_outputs.clear();
  m_retiredOutputs.clear();
  m_input.reset();
  // The demuxer reads through m_source and is destroyed before it; m_source goes with the
  // remaining members after this body.
  m_demuxer.reset();
}

// Takes ownership of the source and opens it at once, as no later connection would do so. On
// failure the filter is deleted and null returned, with the reason in phr. Unlike CreateInstance
// it takes no reference of its own on the result.
CFfSplitter* CFfSplitter::CreateSource(std::unique_ptr<ByteSource> source, HRESULT* phr) {
  HRESULT hr = S_OK;
  if (!source) {
    if (phr != nullptr) *phr = E_POINTER;
    return nullptr;
  }
  // Taken before the move, which leaves the source pointer empty; the object itself then lives on
  // in the filter.
  ByteSource& bytes = *source;
  auto* filter = new CFfSplitter(SplitterKind::Source, std::move(source), &hr);
  if (SUCCEEDED(hr) && !filter->OpenDemuxer(bytes)) hr = VFW_E_UNSUPPORTED_STREAM;
  if (FAILED(hr)) {
    delete filter;
    if (phr != nullptr) *phr = hr;
    return nullptr;
  }
  if (phr != nullptr) *phr = S_OK;
  return filter;
}

HRESULT CFfSplitter::CreateInstance(SplitterKind kind, LPUNKNOWN outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (kind == SplitterKind::Source) return E_NOTIMPL;  // made for a file by CreateSourceFilterForFile
  HRESULT hr = S_OK;
  auto* filter = new CFfSplitter(kind, nullptr, &hr);
  if (FAILED(hr)) {
    delete filter;
    return hr;
  }
  // A temporary reference around the query: if the interface is missing, the release destroys the
  // filter; otherwise the caller's reference keeps it alive.
  filter->NonDelegatingAddRef();
  hr = filter->NonDelegatingQueryInterface(riid, ppv);
  filter->NonDelegatingRelease();
  return hr;
}

int CFfSplitter::GetPinCount() {
  CAutoLock lock(&m_lock);
  return static_cast<int>(m_outputs.size()) + (m_input ? 1 : 0);
}

CBasePin* CFfSplitter::GetPin(int n) {
  CAutoLock lock(&m_lock);
  if (n < 0) return nullptr;
  // The input pin, where there is one, has number 0 and shifts the outputs by one.
  if (m_input) {
    if (n == 0) return m_input.get();
    --n;
  }
  return n < static_cast<int>(m_outputs.size()) ? m_outputs[static_cast<size_t>(n)].get() : nullptr;
}

// Opens the demuxer and makes an output pin for each stream that has a media type. On failure the
// demuxer is closed and no pins are added, so the caller can discard the source.
bool CFfSplitter::OpenDemuxer(ByteSource& source) {
  m_demuxer = Demuxer::Open(source, m_kind == SplitterKind::Avi ? DemuxMode::AviOnly : DemuxMode::Any);
  if (!m_demuxer) return false;
  if (m_kind == SplitterKind::AudioFile && m_input) {
    const char* expected = ExpectedFormat(m_input->CurrentMediaType().subtype);
    // The contents must agree with the type the input pin was connected with, and a file in which
    // the demuxer finds a video stream is refused.
    if (expected == nullptr || std::strstr(m_demuxer->FormatName(), expected) == nullptr || m_demuxer->VideoStream() >= 0) {
      m_demuxer.reset();
      return false;
    }
  }
  int videos = 0, audios = 0;
  for (const StreamInfo& s : m_demuxer->Streams()) {
    CMediaType type;
    // Streams without a media type get no pin; their packets are still read and then skipped by
    // DemuxLoop.
    if (!MediaTypeForStream(s, &type)) continue;
    const bool video = s.type == AVMEDIA_TYPE_VIDEO;
    std::u16string name = video ? u"Video" : u"Audio";
    const int n = video ? videos++ : audios++;
    // The first pin of a type has no number, the second gets 1, and from the tenth on the digit
    // stays at 9, so names may repeat in files with very many streams.
    if (n > 0) name += static_cast<char16_t>(u'0' + std::min(n, 9));
    HRESULT hr = S_OK;
    auto pin = std::make_unique<CFfSplitterOutputPin>(this, &m_lock, &hr, name.c_str(), s, type);
    if (FAILED(hr)) continue;
    m_outputs.push_back(std::move(pin));
  }
  if (m_outputs.empty()) {
    m_demuxer.reset();
    return false;
  }
  m_segmentStart = 0;
  // An unknown duration leaves the stop position open at the largest value.
  m_stop = m_demuxer->Duration() > 0 ? m_demuxer->Duration() : INT64_MAX;
  m_rate = 1.0;
  m_stopExplicit = false;
  m_timeFormat = TIME_FORMAT_MEDIA_TIME;
  // Tells pin enumerators made earlier that their list is out of date.
  IncrementPinVersion();
  return true;
}

HRESULT CFfSplitter::OpenUpstream(IPin* readerPin) {
  CAutoLock lock(&m_lock);
  IAsyncReader* reader = nullptr;
  if (FAILED(readerPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || reader == nullptr)
    return E_NOINTERFACE;
  // The source has to be stored before the demuxer opens it and must outlive it; that is why it is
  // reset below only after OpenDemuxer has failed.
  m_source = std::make_unique<AsyncReaderByteSource>(reader);
  reader->Release();
  if (!OpenDemuxer(*m_source)) {
    m_source.reset();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

void CFfSplitter::CloseUpstream() {
  CAutoLock lock(&m_lock);
  // Joined first: the demux thread walks m_outputs and reads from the source, both of which are
  // taken apart below.
  StopThreads();
  for (auto& pin : m_outputs) {
    // A connection is known to both pins, so both ends are told to disconnect.
    if (IPin* peer = pin->GetConnected()) {
      peer->Disconnect();
      pin->Disconnect();
    }
    // Callers may still hold the pin (its references count on the filter): it stays allocated,
    // unlisted and unconnectable, until the filter goes.
    pin->m_retired = true;
    m_retiredOutputs.push_back(std::move(pin));
  }
  m_outputs.clear();
  // The demuxer goes before the source it reads from.
  m_demuxer.reset();
  m_source.reset();
  IncrementPinVersion();
}

CFfSplitterOutputPin* CFfSplitter::PinForStream(int index) {
  for (auto& pin : m_outputs)
    if (pin->m_stream.index == index) return pin.get();
  return nullptr;
}

// Picks the one pin whose position calls move the filter: the first connected video pin, else the
// first connected pin, else null.
CFfSplitterOutputPin* CFfSplitter::SeekingPin() {
  CFfSplitterOutputPin* first = nullptr;
  for (auto& pin : m_outputs) {
    if (!pin->IsConnected()) continue;
    if (pin->m_stream.type == AVMEDIA_TYPE_VIDEO) return pin.get();
    if (first == nullptr) first = pin.get();
  }
  return first;
}

bool CFfSplitter::IsSeekingPin(CFfSplitterOutputPin* pin) {
  CFfSplitterOutputPin* seeking = SeekingPin();
  // With nothing connected, a position call on whichever pin is accepted, so the start can be set
  // before the graph is built.
  return seeking == nullptr || seeking == pin;
}

bool CFfSplitter::FrameFormatSupported() {
  // Callers such as ConvertTimeFormat already hold m_lock, so this relies on the lock being
  // reentrant.
  CAutoLock lock(&m_lock);
  if (!m_demuxer) return false;
  const int v = m_demuxer->VideoStream();
  return v >= 0 && m_demuxer->Streams()[static_cast<size_t>(v)].constantFrameRate;
}

// Turns a position in the given format into media time. Values that are not frame numbers pass
// through unchanged, as do frame numbers when there is no usable frame rate.
REFERENCE_TIME CFfSplitter::ToMediaTime(LONGLONG value, const GUID& format) {
  if (format != TIME_FORMAT_FRAME || !m_demuxer) return value;
  const int v = m_demuxer->VideoStream();
  if (v < 0) return value;
  const StreamInfo& s = m_demuxer->Streams()[static_cast<size_t>(v)];
  if (s.frameRate.num <= 0) return value;
  // Frame k is stamped k / rate in the stream's own time base, rounded as a muxer rounds it
  // (Matroska keeps whole milliseconds: frame 8 at 30000/1001 is at 267 ms, not 266.93).
  const AVRational perFrame = av_inv_q(s.frameRate);
  if (s.timeBase.num > 0 && s.timeBase.den > 0) {
    const int64_t stamp = av_rescale_q_rnd(value, perFrame, s.timeBase, AV_ROUND_NEAR_INF);
    return av_rescale_q(stamp, s.timeBase, kReferenceBase);
  }
  // Without a valid time base the exact time is used: frame 8 at 30000/1001 becomes 2669333.
  return av_rescale(value, kUnitsPerSecond * s.frameRate.den, s.frameRate.num);
}

// The inverse of ToMediaTime. 2670000 at 30000/1001 is frame 8.002, which rounds to 8, so a stamp
// rounded to milliseconds still finds its frame.
LONGLONG CFfSplitter::FromMediaTime(REFERENCE_TIME value, const GUID& format) {
  if (format != TIME_FORMAT_FRAME || !m_demuxer) return value;
  const int v = m_demuxer->VideoStream();
  if (v < 0) return value;
  const StreamInfo& s = m_demuxer->Streams()[static_cast<size_t>(v)];
  if (s.frameRate.num <= 0) return value;
  // The end of the file maps to the frame count directly, since the duration need not be a whole
  // number of frames.
  if (value == m_demuxer->Duration() && s.frameCount > 0) return s.frameCount;
  // Rounded to the nearest frame: positions are frame starts.
  return av_rescale_rnd(value, s.frameRate.num, kUnitsPerSecond * s.frameRate.den, AV_ROUND_NEAR_INF);
}

STDMETHODIMP CFfSplitter::Pause() {
  CAutoLock lock(&m_lock);
  // Has to be read before the base class changes the state. Pausing from the running state leaves
  // the threads as they are.
  const bool wasStopped = IsStopped();
  // The base class activates the pins and commits their allocators; the delivery threads need that
  // before they can obtain samples.
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  if (wasStopped && m_demuxer) {
    // Each start plays the current segment from its beginning.
    if (m_packetsRead) m_demuxer->Seek(m_segmentStart);
    // Cleared so that the position counts as fresh until DemuxLoop reads again; a start with
    // nothing read since the last seek or open needs no new seek.
    m_packetsRead = false;
    StartThreads();
  }
  return hr;
}

STDMETHODIMP CFfSplitter::Stop() {
  CAutoLock lock(&m_lock);
  // Flushing downstream first releases any delivery blocked in a downstream Receive.
  const bool streaming = m_threadsRunning;
  if (streaming) {
    for (auto& pin : m_outputs)
      if (pin->IsConnected()) pin->DeliverBeginFlush();
  }
  {
    // Set under the mutex so that a thread between testing its condition and going to sleep cannot
    // miss the wake-up.
    std::scoped_lock queue(m_queueMutex);
    m_stopThreads = true;
  }
  m_queueCv.notify_all();
  if (m_demuxer) m_demuxer->Interrupt();
  const HRESULT hr = CBaseFilter::Stop();  // decommits the allocators: waiting deliveries wake
  // Joining before the base class has decommitted the allocators could hang on a thread that waits
  // for a free sample.
  StopThreads();
  if (streaming) {
    // Ended only after the threads are gone, so no old sample can follow the flush.
    for (auto& pin : m_outputs)
      if (pin->IsConnected()) pin->DeliverEndFlush();
  }
  return hr;
}

void CFfSplitter::StartThreads() {
  if (m_threadsRunning || !m_demuxer) return;
  m_demuxer->ClearInterrupt();
  {
    // The counters can be reset without touching the packets because StopThreads has emptied the
    // slots. Each start also announces a new segment before its first sample.
    std::scoped_lock queue(m_queueMutex);
    m_stopThreads = false;
    for (auto& pin : m_outputs) {
      pin->m_head = 0;
      pin->m_count = 0;
      pin->m_queuedBytes = 0;
      pin->m_ended = false;
      pin->m_newSegmentPending = true;
    }
  }
  // Only connected pins get a thread, and joinable() is then used elsewhere as the test for
  // whether a pin takes data. They are all created before the demux thread, which counts them as
  // it begins.
  for (auto& pin : m_outputs)
    if (pin->IsConnected()) pin->m_thread = std::thread([p = pin.get()] { p->DeliveryLoop(); });
  m_demuxThread = std::thread([this] { DemuxLoop(); });
  m_threadsRunning = true;
}

// Joins the threads and empties the rings; does nothing if none run. Callers that may have a
// delivery blocked downstream must begin a flush first, or the join can wait on it.
void CFfSplitter::StopThreads() {
  if (!m_threadsRunning) return;
  {
    std::scoped_lock queue(m_queueMutex);
    m_stopThreads = true;
  }
  m_queueCv.notify_all();
  if (m_demuxer) m_demuxer->Interrupt();
  if (m_demuxThread.joinable()) m_demuxThread.join();
  for (auto& pin : m_outputs)
    if (pin->m_thread.joinable()) pin->m_thread.join();
  // Releases the packets that were queued but not delivered, which would otherwise hold their
  // memory until the slots are reused.
  std::scoped_lock queue(m_queueMutex);
  for (auto& pin : m_outputs) {
    for (auto& slot : pin->m_ring) {
      av_packet_unref(slot.packet);
      slot.endOfStream = false;
      slot.time = INT64_MIN;
    }
    pin->m_head = 0;
    pin->m_count = 0;
    pin->m_queuedBytes = 0;
  }
  m_threadsRunning = false;
  // The demuxer is used again right after this, for instance by the seek in SeekTo, so the
  // interrupt must not stay set.
  if (m_demuxer) m_demuxer->ClearInterrupt();
}

// Decides whether the reader must wait; the caller holds m_queueMutex. The limits are slots, then
// bytes, then the time span queued.
bool CFfSplitter::QueueFullLocked(const CFfSplitterOutputPin* pin, const AVPacket* packet, int64_t time) const {
  if (pin->m_count >= pin->m_ring.size()) return true;
  // An empty queue takes a packet of whatever size, so a single huge one cannot block the reader
  // for good. An end-of-stream mark, passed as null, needs only a free slot.
  if (pin->m_count == 0 || packet == nullptr) return false;
  // The byte limit grows with the largest packet known, the incoming one included, so it leaves
  // room for a number of packets at both low and high bit rates.
  const int64_t largest = std::max<int64_t>(pin->m_largestPacket, packet->size);
  if (pin->m_queuedBytes + packet->size > CFfSplitterOutputPin::kReadAheadPackets * largest) return true;
  const int64_t oldest = pin->m_ring[pin->m_head].time;
  // The time limit needs a stamp on both the oldest and the incoming packet; without them the
  // other two limits have to do.
  if (time == INT64_MIN || oldest == INT64_MIN || time - oldest < CFfSplitterOutputPin::kReadAheadTime) return false;
  // The time limit is lifted while another running pin has nothing queued. In a file whose audio
  // lies far behind its video, the reader must pass the video to reach the audio, or the audio
  // side would starve.
  for (const auto& other : m_outputs) {
    if (other.get() != pin && other->m_thread.joinable() && !other->m_ended && other->m_count == 0) return false;
  }
  return true;
}

// Puts a packet, or the end-of-stream mark, at the tail of a pin's ring, waiting while it is full.
// Returns false when the threads are being stopped; the packet then still belongs to the caller.
bool CFfSplitter::Enqueue(CFfSplitterOutputPin* pin, AVPacket* packet, bool endOfStream) {
  int64_t time = INT64_MIN;
  if (packet != nullptr) {
    // Decoding time is preferred because it rises in file order, while presentation times jump
    // back and forth with reordered frames.
    const int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    time = m_demuxer->ToMediaTime(packet->stream_index, stamp);
  }
  std::unique_lock lock(m_queueMutex);
  const AVPacket* incoming = endOfStream ? nullptr : packet;
  if (!m_stopThreads && QueueFullLocked(pin, incoming, time)) {
    m_demuxWaiting = true;
    m_queueCv.notify_all();
    // Tested again after each wake, since another pin running empty can lift the time limit just
    // as a delivered packet can free room here.
    m_queueCv.wait(lock, [&] { return m_stopThreads || !QueueFullLocked(pin, incoming, time); });
    m_demuxWaiting = false;
  }
  if (m_stopThreads) return false;
  // The tail wraps around: in a ring of 8 with head 6 and 3 slots in use, the next one is (6 + 3)
  // % 8 = 1.
  auto& slot = pin->m_ring[(pin->m_head + pin->m_count) % pin->m_ring.size()];
  if (packet != nullptr) {
    // The size must be read before the move below, which leaves the source packet blank for the
    // next read.
    pin->m_largestPacket = std::max<int64_t>(pin->m_largestPacket, packet->size);
    pin->m_queuedBytes += packet->size;
    av_packet_move_ref(slot.packet, packet);
  }
  slot.endOfStream = endOfStream;
  slot.time = time;
  // A pin that has ended no longer counts as starving in QueueFullLocked, so its empty queue does
  // not lift the limit for the others.
  if (endOfStream) pin->m_ended = true;
  ++pin->m_count;
  lock.unlock();
  m_queueCv.notify_all();
  return true;
}

bool CFfSplitter::WaitForReadAheadFullForTesting(int ms) {
  // True once the reader waits in Enqueue, false if that does not happen within the given time.
  std::unique_lock lock(m_queueMutex);
  return m_queueCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_demuxWaiting; });
}

void CFfSplitter::QueuedForTesting(int index, int64_t* bytes, int64_t* span, size_t* packets) {
  std::scoped_lock lock(m_queueMutex);
  const auto& pin = m_outputs.at(static_cast<size_t>(index));
  *bytes = pin->m_queuedBytes;
  *packets = pin->m_count;
  *span = 0;
  // The span runs from the oldest to the newest queued stamp, so it takes at least two packets;
  // otherwise it stays 0.
  if (pin->m_count > 1) {
    const int64_t first = pin->m_ring[pin->m_head].time;
    const int64_t last = pin->m_ring[(pin->m_head + pin->m_count - 1) % pin->m_ring.size()].time;
    if (first != INT64_MIN && last != INT64_MIN) *span = last - first;
  }
}

// Body of the reading thread: hands each packet to the pin of its stream until the file ends, all
// connected streams have passed the stop position, or the filter stops.
void CFfSplitter::DemuxLoop() {
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return;
  // Without an explicit stop the file is read to its end, even beyond the duration that m_stop was
  // set from.
  const REFERENCE_TIME stop = m_stopExplicit ? m_stop.load() : INT64_MAX;
  std::vector<CFfSplitterOutputPin*> ended;
  size_t connected = 0;
  for (auto& pin : m_outputs)
    if (pin->m_thread.joinable()) ++connected;
  for (;;) {
    {
      std::scoped_lock lock(m_queueMutex);
      if (m_stopThreads) break;
    }
    const int got = m_demuxer->ReadPacket(packet);
    m_packetsRead = true;
    // End of file and a read error are treated alike: each running pin that has not ended yet
    // receives its end-of-stream mark.
    if (got != 1) {
      for (auto& pin : m_outputs)
        if (pin->m_thread.joinable() && std::find(ended.begin(), ended.end(), pin.get()) == ended.end()) Enqueue(pin.get(), nullptr, true);
      break;
    }
    CFfSplitterOutputPin* pin = PinForStream(packet->stream_index);
    if (pin == nullptr || !pin->m_thread.joinable()) continue;
    if (std::find(ended.begin(), ended.end(), pin) != ended.end()) continue;
    const int64_t t = m_demuxer->PacketMediaTime(packet);
    // Each stream ends by itself at its first packet at or after the stop time, and reading goes
    // on for the others. Packets without a time are let through.
    if (stop != INT64_MAX && t != INT64_MIN && t >= stop) {
      ended.push_back(pin);
      Enqueue(pin, nullptr, true);
      if (ended.size() >= connected) break;
      continue;
    }
    if (!Enqueue(pin, packet, false)) break;
  }
  av_packet_free(&packet);
}

// Moves all streams to the target. The caller holds m_lock and has checked that a demuxer is open.
// If the filter was streaming, the threads are restarted at the new position.
HRESULT CFfSplitter::SeekTo(REFERENCE_TIME target, const REFERENCE_TIME* stop) {
  const bool streaming = m_threadsRunning;
  if (streaming) {
    for (auto& pin : m_outputs)
      if (pin->IsConnected()) pin->DeliverBeginFlush();
    // The demuxer is used by the demux thread without a lock, so that thread has to be gone before
    // the seek below.
    StopThreads();
  }
  const bool moved = m_demuxer->Seek(target);
  m_packetsRead = false;
  m_segmentStart = target;
  // Only a changed stop counts as explicit: SetPositions passes the present one along with each
  // seek, and that must not turn the file's duration into a hard limit.
  if (stop != nullptr && *stop != m_stop) {
    m_stop = *stop;
    m_stopExplicit = true;
  }
  if (streaming) {
    // The flush has to end before the threads start, as downstream pins refuse samples while
    // flushing.
    for (auto& pin : m_outputs)
      if (pin->IsConnected()) pin->DeliverEndFlush();
    if (!IsStopped()) StartThreads();
  }
  return moved ? S_OK : E_FAIL;
}

HRESULT CFfSplitter::SetRateInternal(double rate) {
  // Written as a negation so that NaN, which fails each comparison, is refused too.
  if (!(rate > 0.0) || rate > 128.0) return E_INVALIDARG;
  // Waits for a segment announcement in progress, so the rate cannot change while
  // DeliverNewSegment passes it on. The flags set below make each pin announce the new rate before
  // its next sample.
  std::scoped_lock segment(m_segmentMutex);
  m_rate = rate;
  std::scoped_lock queue(m_queueMutex);
  for (auto& pin : m_outputs) pin->m_newSegmentPending = true;
  return S_OK;
}

}  // namespace fw::media
