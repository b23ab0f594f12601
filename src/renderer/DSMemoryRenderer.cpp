#include "renderer/DSMemoryRenderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "renderer/HapDecoder.h"

namespace {

constexpr ReferenceTime kDefaultFrameDuration = 333333;  // 30 frames per second

struct SubtypeRow {
  GUID subtype;
  std::int32_t sampleFormat;
  std::int32_t frameFormat;
};

// The subtypes accepted only with native formats, with their SampleFormat and FrameFormat.
constexpr SubtypeRow kNativeSubtypes[] = {
    {FourCCGuid('Y', 'U', 'Y', '2'), 1, 1},  {FourCCGuid('U', 'Y', 'V', 'Y'), 2, 2},
    {FourCCGuid('Y', 'V', 'Y', 'U'), 3, 3},  {FourCCGuid('H', 'D', 'Y', 'C'), 4, 4},
    {FourCCGuid('D', 'X', 'T', '1'), 9, 9},  {FourCCGuid('D', 'X', 'T', '5'), 10, 10},
    {FourCCGuid('D', 'X', 'T', 'Y'), 11, 11}, {FourCCGuid('H', 'A', 'P', '1'), 12, 9},
    {FourCCGuid('H', 'a', 'p', '1'), 12, 9}, {FourCCGuid('H', 'A', 'P', '5'), 13, 10},
    {FourCCGuid('H', 'a', 'p', '5'), 13, 10}, {FourCCGuid('H', 'A', 'P', 'Y'), 14, 11},
    {FourCCGuid('H', 'a', 'p', 'Y'), 14, 11},
};

bool IsHap(std::int32_t sampleFormat) { return sampleFormat >= 12 && sampleFormat <= 14; }

// The BITMAPINFOHEADER and frame duration of a video-info format block; null when the type
// has none or its block is too short to hold the structure.
const BITMAPINFOHEADER* VideoHeader(const AM_MEDIA_TYPE& mt, ReferenceTime* avgTimePerFrame) {
  if (mt.pbFormat == nullptr) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    if (avgTimePerFrame) *avgTimePerFrame = vih->AvgTimePerFrame;
    return &vih->bmiHeader;
  }
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    if (avgTimePerFrame) *avgTimePerFrame = vih->AvgTimePerFrame;
    return &vih->bmiHeader;
  }
  return nullptr;
}

// Geometry table: bytes per row of the frame and number of rows, for a sample format.
std::int64_t RowBytesFor(std::int32_t sampleFormat, std::int64_t w) {
  switch (sampleFormat) {
    case 0: return w * 4;
    case 1: case 2: case 3: case 4: return w * 2;
    case 9: case 12: return (w + 3) / 4 * 8;
    case 10: case 11: case 13: case 14: return (w + 3) / 4 * 16;
    default: return 0;
  }
}

std::int64_t RowsFor(std::int32_t sampleFormat, std::int64_t h) {
  return sampleFormat >= 9 ? (h + 3) / 4 : h;
}

// Frame bytes as the first SetMediaType computes them, in 64 bits; -1 when the geometry is
// empty, negative or beyond the bounds.
std::int64_t FrameBytesFor(const BITMAPINFOHEADER& bih, std::int32_t sampleFormat) {
  const std::int64_t w = bih.biWidth;
  const std::int64_t h = std::llabs(static_cast<std::int64_t>(bih.biHeight));
  if (w <= 0 || h <= 0 || w > kMaxFrameDimension || h > kMaxFrameDimension) return -1;
  const std::int64_t planeBytes = RowBytesFor(sampleFormat, w) * RowsFor(sampleFormat, h);
  std::int64_t bytes = w * h * bih.biBitCount / 8;
  if (bih.biCompression != BI_RGB) bytes = bih.biSizeImage != 0 ? bih.biSizeImage : planeBytes;
  if (IsHap(sampleFormat)) bytes = planeBytes;
  if (bytes < 0 || static_cast<std::uint64_t>(bytes) > kMaxFrameBytes) return -1;
  return bytes;
}

}  // namespace

// ---- PinnedFrame ---------------------------------------------------------------------------------

PinnedFrame::PinnedFrame(PinnedFrame&& other) noexcept { *this = std::move(other); }

PinnedFrame& PinnedFrame::operator=(PinnedFrame&& other) noexcept {
  if (this != &other) {
    Reset();
    renderer_ = other.renderer_;
    index_ = other.index_;
    data_ = other.data_;
    size_ = other.size_;
    startTime_ = other.startTime_;
    endTime_ = other.endTime_;
    frameNumber_ = other.frameNumber_;
    other.renderer_ = nullptr;
  }
  return *this;
}

void PinnedFrame::Reset() {
  if (renderer_ != nullptr) renderer_->Unpin(index_);
  renderer_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  startTime_ = endTime_ = -1;
  frameNumber_ = 0;
}

// ---- Construction ------------------------------------------------------------------------------

DSMemoryRenderer::DSMemoryRenderer(LPUNKNOWN owner, HRESULT* status, std::uint16_t slots,
                                   std::uint16_t threshold, bool acceptNative)
    : CBaseVideoRenderer(CLSID_DSMemoryRenderer, nullptr, owner, status),
      acceptNativeFormats(acceptNative),
      slotCount(slots),
      readyThreshold(threshold) {
  if (status != nullptr) *status = S_OK;
}

DSMemoryRenderer::~DSMemoryRenderer() { DestroyFrameBuffer(); }

// ---- Format negotiation --------------------------------------------------------------------------

HRESULT DSMemoryRenderer::CheckMediaType(const CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  if (mediaType->formattype != FORMAT_VideoInfo && mediaType->formattype != FORMAT_VideoInfo2)
    return E_INVALIDARG;
  if (mediaType->majortype != MEDIATYPE_Video) return E_FAIL;

  HRESULT result = E_FAIL;
  std::int32_t sample = sampleFormat;
  std::int32_t frame = frameFormat;
  if (acceptNativeFormats) {
    for (const SubtypeRow& row : kNativeSubtypes)
      if (mediaType->subtype == row.subtype) {
        result = S_OK;
        sample = row.sampleFormat;
        frame = row.frameFormat;
      }
    if (mediaType->subtype == MEDIASUBTYPE_NV12 || mediaType->subtype == MEDIASUBTYPE_IYUV)
      result = E_FAIL;
  }
  if (mediaType->subtype == MEDIASUBTYPE_ARGB32 || mediaType->subtype == MEDIASUBTYPE_RGB32) {
    result = S_OK;
    sample = 0;
    frame = 0;
  }
  if (result != S_OK) return E_FAIL;

  // A format block too short for its structure, or a frame beyond the bounds, is refused.
  const BITMAPINFOHEADER* bih = VideoHeader(*mediaType, nullptr);
  if (bih == nullptr || FrameBytesFor(*bih, sample) < 0) return E_FAIL;
  sampleFormat = sample;
  frameFormat = frame;
  return S_OK;
}

HRESULT DSMemoryRenderer::SetMediaType(const CMediaType* mediaType) {
  if (mediaType == nullptr || frameBuffer != nullptr) return S_OK;
  ReferenceTime avgTimePerFrame = 0;
  const BITMAPINFOHEADER* bih = VideoHeader(*mediaType, &avgTimePerFrame);
  if (bih == nullptr) return S_OK;
  const std::int64_t frameBytes = FrameBytesFor(*bih, sampleFormat);
  if (frameBytes < 0) return S_OK;  // the check refuses such types

  frameDuration = avgTimePerFrame != 0 ? avgTimePerFrame : kDefaultFrameDuration;
  planeCount = 1;
  bottomUp = (sampleFormat == 0 && bih->biHeight >= 0) ? 1 : 0;
  width = bih->biWidth;
  height = static_cast<std::int32_t>(std::llabs(static_cast<std::int64_t>(bih->biHeight)));
  rowBytes = GetPlaneRowBytes(0);
  CreateFrameBuffer(static_cast<std::uint32_t>(frameBytes));
  return S_OK;
}

// ---- Geometry ----------------------------------------------------------------------------------

void DSMemoryRenderer::GetPlaneDimensions(std::int32_t, std::int32_t* unitsAcross,
                                          std::int32_t* rows) const {
  if (unitsAcross != nullptr) *unitsAcross = width;
  if (rows != nullptr) *rows = static_cast<std::int32_t>(RowsFor(sampleFormat, height));
}

std::int32_t DSMemoryRenderer::GetPlaneRowBytes(std::int32_t) const {
  return static_cast<std::int32_t>(RowBytesFor(sampleFormat, width));
}

std::int32_t DSMemoryRenderer::GetPlaneSize(std::int32_t plane) const {
  std::int32_t rows = 0;
  GetPlaneDimensions(plane, nullptr, &rows);
  return GetPlaneRowBytes(0) * rows;
}

std::uint8_t* DSMemoryRenderer::GetNewestFrameData() {
  std::scoped_lock guard(lock);
  if (frameBuffer == nullptr) return nullptr;
  FrameSlot* slot = frameBuffer->NewestSlot();
  return slot != nullptr && slot->HasFrame() ? slot->data : nullptr;
}

std::uint8_t* DSMemoryRenderer::GetPlaneData(std::int32_t plane) {
  std::uint8_t* data = GetNewestFrameData();
  if (data == nullptr) return nullptr;
  return plane != 0 ? data + GetPlaneOffset(plane) : data;
}

// ---- FrameBuffer lifetime -------------------------------------------------------------------------

void DSMemoryRenderer::CreateFrameBuffer(std::uint32_t frameBytes) {
  auto buffer = std::make_unique<FrameBuffer>();
  buffer->Init(slotCount, readyThreshold, frameBytes);
  std::scoped_lock guard(lock);
  frameBuffer = std::move(buffer);
}

void DSMemoryRenderer::DestroyFrameBuffer() {
  std::unique_ptr<FrameBuffer> buffer;
  {
    std::unique_lock guard(lock);
    if (frameBuffer == nullptr) return;
    writesAborted_ = true;
    slotReleased.notify_all();
    slotReleased.wait(guard, [&] { return !frameBuffer->AnyPinned(); });
    buffer = std::move(frameBuffer);
  }
  buffer->Free();
}

// ---- Reader API ----------------------------------------------------------------------------------

PinnedFrame DSMemoryRenderer::PinLocked(FrameSlot* slot) {
  PinnedFrame pinned;
  if (frameBuffer == nullptr || slot == nullptr || !slot->HasFrame()) return pinned;
  const std::int32_t index = frameBuffer->IndexOf(slot);
  if (index < 0) return pinned;
  frameBuffer->PinSlot(static_cast<std::uint16_t>(index));
  pinned.renderer_ = this;
  pinned.index_ = static_cast<std::uint16_t>(index);
  pinned.data_ = slot->data;
  pinned.size_ = frameBuffer->Capacity();
  pinned.startTime_ = slot->startTime;
  pinned.endTime_ = slot->endTime;
  pinned.frameNumber_ = slot->frameNumber;
  return pinned;
}

void DSMemoryRenderer::Unpin(std::uint16_t index) {
  {
    std::scoped_lock guard(lock);
    if (frameBuffer != nullptr) frameBuffer->UnpinSlot(index);
  }
  slotReleased.notify_all();
}

PinnedFrame DSMemoryRenderer::PinNewestFrame() {
  std::scoped_lock guard(lock);
  return frameBuffer ? PinLocked(frameBuffer->NewestSlot()) : PinnedFrame{};
}

PinnedFrame DSMemoryRenderer::PinFrameAtTime(ReferenceTime time) {
  std::scoped_lock guard(lock);
  return frameBuffer ? PinLocked(frameBuffer->SlotAtTime(time)) : PinnedFrame{};
}

PinnedFrame DSMemoryRenderer::PinSlotBehindWrite() {
  std::scoped_lock guard(lock);
  return frameBuffer ? PinLocked(frameBuffer->SlotBehindWrite()) : PinnedFrame{};
}

FrameTimes DSMemoryRenderer::NewestFrameTimes() {
  std::scoped_lock guard(lock);
  FrameTimes times;
  if (frameBuffer == nullptr) return times;
  if (const FrameSlot* slot = frameBuffer->NewestSlot(); slot != nullptr && slot->HasFrame())
    times = {true, slot->startTime, slot->endTime, slot->frameNumber};
  return times;
}

bool DSMemoryRenderer::IsBuffered() {
  std::scoped_lock guard(lock);
  return frameBuffer != nullptr && frameBuffer->IsBuffered();
}

void DSMemoryRenderer::FlushFrames() {
  std::scoped_lock guard(lock);
  if (frameBuffer == nullptr) return;
  frameBuffer->Flush();
  ++generation_;
}

bool DSMemoryRenderer::ResizeFrames(std::uint16_t count, std::uint16_t threshold) {
  std::unique_lock guard(lock);
  if (frameBuffer == nullptr) return false;
  if (count == 0 || (count == frameBuffer->Count() && threshold == frameBuffer->ReadyThreshold()))
    return true;
  resizePending_ = true;
  slotReleased.notify_all();
  slotReleased.wait(guard, [&] { return frameBuffer == nullptr || !frameBuffer->AnyPinned(); });
  resizePending_ = false;
  slotReleased.notify_all();  // the writer may wait for the resize to pass
  if (frameBuffer == nullptr) return false;
  ++generation_;
  return frameBuffer->Resize(count, threshold);
}

void DSMemoryRenderer::WaitForBlockedWriterForTesting() {
  std::unique_lock guard(lock);
  slotReleased.wait(guard, [&] { return writerBlocked_; });
}

void DSMemoryRenderer::WaitForPendingResizeForTesting() {
  std::unique_lock guard(lock);
  slotReleased.wait(guard, [&] { return resizePending_; });
}

// ---- State changes end a writer's wait -------------------------------------------------------------

void DSMemoryRenderer::SetWritesAborted(bool aborted) {
  {
    std::scoped_lock guard(lock);
    writesAborted_ = aborted;
  }
  slotReleased.notify_all();
}

STDMETHODIMP DSMemoryRenderer::Stop() {
  SetWritesAborted(true);
  return CBaseVideoRenderer::Stop();
}

STDMETHODIMP DSMemoryRenderer::Pause() {
  SetWritesAborted(false);
  return CBaseVideoRenderer::Pause();
}

STDMETHODIMP DSMemoryRenderer::Run(REFERENCE_TIME startTime) {
  SetWritesAborted(false);
  return CBaseVideoRenderer::Run(startTime);
}

HRESULT DSMemoryRenderer::BeginFlush() {
  SetWritesAborted(true);
  return CBaseVideoRenderer::BeginFlush();
}

HRESULT DSMemoryRenderer::EndFlush() {
  SetWritesAborted(false);
  return CBaseVideoRenderer::EndFlush();
}

// ---- Sample intake ---------------------------------------------------------------------------------

template <typename Fill>
void DSMemoryRenderer::WriteSlot(ReferenceTime start, ReferenceTime end, std::uint32_t number,
                                 Fill fill) {
  std::unique_lock guard(lock);
  if (frameBuffer == nullptr || frameBuffer->Count() == 0) return;
  auto mayWrite = [&] {
    return writesAborted_ ||
           (!resizePending_ && !frameBuffer->IsPinned(frameBuffer->WriteIndex()));
  };
  if (!mayWrite()) {
    writerBlocked_ = true;
    slotReleased.notify_all();
    slotReleased.wait(guard, mayWrite);
    writerBlocked_ = false;
  }
  if (writesAborted_) return;  // flushing or stopped: the frame is dropped
  const std::uint16_t index = frameBuffer->WriteIndex();
  const std::uint32_t generation = generation_;
  frameBuffer->MarkWriteSlotEmpty();
  frameBuffer->PinSlot(index);
  std::uint8_t* data = frameBuffer->WriteSlotData();
  const std::uint32_t capacity = frameBuffer->Capacity();
  guard.unlock();

  const bool keep = fill(data, capacity);

  guard.lock();
  frameBuffer->UnpinSlot(index);
  if (keep && generation == generation_ && frameBuffer->WriteIndex() == index)
    frameBuffer->CommitWriteSlot(start, end, number);
  guard.unlock();
  slotReleased.notify_all();
}

HRESULT DSMemoryRenderer::DoRenderSample(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;

  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  const HRESULT timeResult = sample->GetTime(&start, &end);
  // A sample without any time keeps 0..0 and is stored as offset..offset + frameDuration.
  if (timeResult == VFW_E_SAMPLE_TIME_NOT_SET) end = start + 1;
  const ReferenceTime offset = timeOffset.load();
  if (start < 0) {
    const ReferenceTime duration = end - start;
    start = offset;
    end = offset + duration / 2;
  } else {
    start += offset;
    end += offset;
  }
  if (end - start == 1) end = start + frameDuration;

  BYTE* source = nullptr;
  sample->GetPointer(&source);
  // Never more than the sample's buffer, whatever its valid length claims.
  const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
  const std::uint32_t number = framesReceived.load(std::memory_order_relaxed);

  if (IsHap(sampleFormat)) {
    WriteSlot(start, end, number, [&](std::uint8_t* slot, std::uint32_t capacity) {
      if (slot == nullptr || source == nullptr || length < 0) return false;
      std::size_t used = 0;
      HapTextureFormat format;
      return DecodeHapFrame(source, static_cast<std::size_t>(length), slot, capacity, &used,
                            &format) == HapStatus::Ok;
    });
  } else {
    WriteSlot(start, end, number, [&](std::uint8_t* slot, std::uint32_t capacity) {
      if (slot != nullptr && source != nullptr && length > 0)
        std::memcpy(slot, source, std::min<std::size_t>(capacity, static_cast<std::size_t>(length)));
      return true;
    });
  }

  framesReceived.fetch_add(1, std::memory_order_relaxed);
  UpdateCaptureFrameRate();
  return S_OK;
}

void DSMemoryRenderer::OnReceiveFirstSample(IMediaSample* sample) {
  if (sample != nullptr && !IsStreaming()) DoRenderSample(sample);
}

void DSMemoryRenderer::UpdateCaptureFrameRate() {
  const std::uint32_t now = timeGetTime();
  const std::uint32_t elapsed = now - rateMeasureTime;
  if (elapsed < 1000) return;
  const std::uint32_t received = framesReceived.load(std::memory_order_relaxed);
  const std::uint32_t frames = received - rateMeasureFrames;
  captureFrameRate.store(static_cast<float>(frames) / (static_cast<float>(elapsed) / 1000.0f));
  rateMeasureFrames = received;
  rateMeasureTime = now;
}
