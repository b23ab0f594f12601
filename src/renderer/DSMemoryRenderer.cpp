#include "renderer/DSMemoryRenderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "renderer/DeferredMemAllocator.h"
#include "renderer/FrameTiming.h"
#include "renderer/HapDecoder.h"

namespace {

constexpr ReferenceTime kDefaultFrameDuration = 333333;  // 30 frames per second

// The renderer's layout codes. SampleFormat says what a sample holds (and so how it is
// stored: copied, or HAP-decoded); FrameFormat what the host receives. The fields and the
// boundary carry both as int32.
enum class SampleFormat : std::int32_t {
  kRgb32 = 0,
  kYuy2 = 1,
  kUyvy = 2,
  kYvyu = 3,
  kHdyc = 4,
  kDxt1 = 9,
  kDxt5 = 10,
  kDxtYCoCg = 11,
  kHap1 = 12,      // decoded to DXT1
  kHap5 = 13,      // decoded to DXT5
  kHapYCoCg = 14,  // decoded to scaled-YCoCg DXT5
};

enum class FrameFormat : std::int32_t {
  kBgra = 0,
  kYuy2 = 1,
  kUyvy = 2,
  kYvyu = 3,
  kHdyc = 4,
  kDxt1 = 9,
  kDxt5 = 10,
  kDxtYCoCg = 11,
};

struct SubtypeRow {
  GUID subtype;
  SampleFormat sampleFormat;
  FrameFormat frameFormat;
};

// The subtypes accepted only with native formats, with their SampleFormat and FrameFormat.
constexpr SubtypeRow kNativeSubtypes[] = {
    {FourCCGuid('Y', 'U', 'Y', '2'), SampleFormat::kYuy2, FrameFormat::kYuy2},
    {FourCCGuid('U', 'Y', 'V', 'Y'), SampleFormat::kUyvy, FrameFormat::kUyvy},
    {FourCCGuid('Y', 'V', 'Y', 'U'), SampleFormat::kYvyu, FrameFormat::kYvyu},
    {FourCCGuid('H', 'D', 'Y', 'C'), SampleFormat::kHdyc, FrameFormat::kHdyc},
    {FourCCGuid('D', 'X', 'T', '1'), SampleFormat::kDxt1, FrameFormat::kDxt1},
    {FourCCGuid('D', 'X', 'T', '5'), SampleFormat::kDxt5, FrameFormat::kDxt5},
    {FourCCGuid('D', 'X', 'T', 'Y'), SampleFormat::kDxtYCoCg, FrameFormat::kDxtYCoCg},
    {FourCCGuid('H', 'A', 'P', '1'), SampleFormat::kHap1, FrameFormat::kDxt1},
    {FourCCGuid('H', 'a', 'p', '1'), SampleFormat::kHap1, FrameFormat::kDxt1},
    {FourCCGuid('H', 'A', 'P', '5'), SampleFormat::kHap5, FrameFormat::kDxt5},
    {FourCCGuid('H', 'a', 'p', '5'), SampleFormat::kHap5, FrameFormat::kDxt5},
    {FourCCGuid('H', 'A', 'P', 'Y'), SampleFormat::kHapYCoCg, FrameFormat::kDxtYCoCg},
    {FourCCGuid('H', 'a', 'p', 'Y'), SampleFormat::kHapYCoCg, FrameFormat::kDxtYCoCg},
};

bool IsHap(std::int32_t sampleFormat) {
  const auto f = static_cast<SampleFormat>(sampleFormat);
  return f == SampleFormat::kHap1 || f == SampleFormat::kHap5 || f == SampleFormat::kHapYCoCg;
}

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
  switch (static_cast<SampleFormat>(sampleFormat)) {
    case SampleFormat::kRgb32:
      return w * 4;
    case SampleFormat::kYuy2:
    case SampleFormat::kUyvy:
    case SampleFormat::kYvyu:
    case SampleFormat::kHdyc:
      return w * 2;
    case SampleFormat::kDxt1:
    case SampleFormat::kHap1:
      return (w + 3) / 4 * 8;
    case SampleFormat::kDxt5:
    case SampleFormat::kDxtYCoCg:
    case SampleFormat::kHap5:
    case SampleFormat::kHapYCoCg:
      return (w + 3) / 4 * 16;
  }
  return 0;
}

// Block formats count rows of 4x4 blocks.
std::int64_t RowsFor(std::int32_t sampleFormat, std::int64_t h) {
  return sampleFormat >= static_cast<std::int32_t>(SampleFormat::kDxt1) ? (h + 3) / 4 : h;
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

// What an acceptable media type describes: its codes and the frame it fixes.
struct TypeLayout {
  std::int32_t sampleFormat = 0;
  std::int32_t frameFormat = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // absolute
  std::int32_t bottomUp = 0;
  std::uint32_t frameBytes = 0;
  ReferenceTime avgTimePerFrame = 0;
};

// The layout of a video type whose subtype the renderer takes (RGB32 and ARGB32 always, the
// native subtypes with acceptNative) and whose format block describes a frame within the
// bounds; nothing otherwise. The major and format types are the caller's to check.
std::optional<TypeLayout> LayoutOf(const CMediaType& mt, bool acceptNative) {
  std::optional<SubtypeRow> codes;
  if (mt.subtype == MEDIASUBTYPE_ARGB32 || mt.subtype == MEDIASUBTYPE_RGB32) {
    codes = SubtypeRow{mt.subtype, SampleFormat::kRgb32, FrameFormat::kBgra};
  } else if (acceptNative) {
    for (const SubtypeRow& row : kNativeSubtypes)
      if (mt.subtype == row.subtype) codes = row;
  }
  if (!codes) return std::nullopt;

  TypeLayout layout;
  layout.sampleFormat = static_cast<std::int32_t>(codes->sampleFormat);
  layout.frameFormat = static_cast<std::int32_t>(codes->frameFormat);
  const BITMAPINFOHEADER* bih = VideoHeader(mt, &layout.avgTimePerFrame);
  if (bih == nullptr) return std::nullopt;
  const std::int64_t frameBytes = FrameBytesFor(*bih, layout.sampleFormat);
  if (frameBytes < 0) return std::nullopt;
  layout.width = bih->biWidth;
  layout.height = static_cast<std::int32_t>(std::llabs(static_cast<std::int64_t>(bih->biHeight)));
  layout.bottomUp = (codes->sampleFormat == SampleFormat::kRgb32 && bih->biHeight >= 0) ? 1 : 0;
  layout.frameBytes = static_cast<std::uint32_t>(frameBytes);
  return layout;
}

// The renderer's input pin: the base class's, offering upstream an allocator that takes each
// buffer's memory when it is first handed out and borrows the renderer's slots where it can
// (see the top of DSMemoryRenderer.h).
class MemoryRendererInputPin final : public CRendererInputPin {
 public:
  MemoryRendererInputPin(DSMemoryRenderer* renderer, FrameMemoryLender* lender, HRESULT* phr, LPCWSTR name)
      : CRendererInputPin(renderer, phr, name), lender_(lender) {}
  ~MemoryRendererInputPin() override {
    if (own_ != nullptr) own_->Release();
  }

  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
    if (ppAllocator == nullptr) return E_POINTER;
    CAutoLock guard(m_pLock);
    if (m_pAllocator == nullptr) {
      if (own_ == nullptr) {
        IMemAllocator* made = nullptr;
        const HRESULT hr = CDeferredMemAllocator::Create(&made);
        if (FAILED(hr)) return hr;
        own_ = static_cast<CDeferredMemAllocator*>(made);
        own_->SetLender(lender_);
      }
      m_pAllocator = own_;
      m_pAllocator->AddRef();
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
  }

  // The renderer goes: its allocator, which upstream may still hold, lends no more.
  void DetachLender() {
    CAutoLock guard(m_pLock);
    if (own_ != nullptr) own_->SetLender(nullptr);
  }

 private:
  FrameMemoryLender* const lender_;
  CDeferredMemAllocator* own_ = nullptr;  // the allocator this pin made (one reference)
};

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
  // The base made a plain input pin; this one differs only in the allocator it offers.
  HRESULT pinStatus = S_OK;
  delete m_pInputPin;
  m_pInputPin = new MemoryRendererInputPin(this, this, &pinStatus, FW_WIDE("In"));
  if (status != nullptr) *status = S_OK;
}

DSMemoryRenderer::~DSMemoryRenderer() {
  static_cast<MemoryRendererInputPin*>(m_pInputPin)->DetachLender();
  DestroyFrameBuffer();
}

// ---- Format negotiation --------------------------------------------------------------------------

HRESULT DSMemoryRenderer::CheckMediaType(const CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  if (mediaType->formattype != FORMAT_VideoInfo && mediaType->formattype != FORMAT_VideoInfo2)
    return E_INVALIDARG;
  if (mediaType->majortype != MEDIATYPE_Video) return E_FAIL;
  // Refused: a subtype the renderer does not take, a format block too short for its
  // structure, a frame beyond the bounds.
  const std::optional<TypeLayout> layout = LayoutOf(*mediaType, acceptNativeFormats);
  if (!layout) return E_FAIL;

  if (planeCount != 0) {
    // A type is set: the slots were sized and the codes recorded for it. Only a type that
    // the same slots hold in the same way is accepted, and nothing is recorded.
    const bool same = layout->sampleFormat == sampleFormat && layout->width == width &&
                      layout->height == height && layout->bottomUp == bottomUp &&
                      layout->frameBytes == typeFrameBytes_;
    return same ? S_OK : E_FAIL;
  }
  sampleFormat = layout->sampleFormat;
  frameFormat = layout->frameFormat;
  return S_OK;
}

HRESULT DSMemoryRenderer::SetMediaType(const CMediaType* mediaType) {
  if (mediaType == nullptr || frameBuffer != nullptr) return S_OK;
  const std::optional<TypeLayout> layout = LayoutOf(*mediaType, acceptNativeFormats);
  if (!layout) return S_OK;  // the check refuses such types

  sampleFormat = layout->sampleFormat;
  frameFormat = layout->frameFormat;
  frameDuration = FrameTiming::BoundedFrameDuration(layout->avgTimePerFrame, kDefaultFrameDuration);
  bottomUp = layout->bottomUp;
  width = layout->width;
  height = layout->height;
  rowBytes = GetPlaneRowBytes(0);
  typeFrameBytes_ = layout->frameBytes;
  CreateFrameBuffer(layout->frameBytes);
  planeCount = 1;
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
  buffer->Init(slotCount, readyThreshold, frameBytes, SlotMemory::kAtFirstFrame);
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
  if (frameBuffer == nullptr) return {};
  PinnedFrame pinned = PinLocked(frameBuffer->SlotAtTime(time));
  if (pinned) foundByTime_ = pinned.SlotIndex();  // shown: not lent (see Lend)
  return pinned;
}

PinnedFrame DSMemoryRenderer::PinSlotBehindWrite() {
  std::scoped_lock guard(lock);
  if (frameBuffer == nullptr) return {};
  FrameSlot* slot = frameBuffer->SlotBehindWrite();
  // The write slot itself (a threshold of 0) while it is lent: its frame has left for the one
  // being filled, so the oldest frame held is the one after it.
  if (slot != nullptr && loan_.filling && slot->data == loan_.data && frameBuffer->Count() > 1)
    slot = frameBuffer->Slot(static_cast<std::uint16_t>((frameBuffer->IndexOf(slot) + 1) % frameBuffer->Count()));
  return PinLocked(slot);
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
  if (frameBuffer == nullptr || !frameBuffer->Resize(count, threshold)) return false;
  ++generation_;
  foundByTime_ = -1;
  return true;
}

std::uint64_t DSMemoryRenderer::LoansForTesting() {
  std::scoped_lock guard(lock);
  return loans_;
}

// ---- Slots lent to the allocator's samples --------------------------------------------------------

bool DSMemoryRenderer::ShowsWriteSlotLocked() {
  const std::uint16_t index = frameBuffer->WriteIndex();
  const FrameSlot* slot = frameBuffer->Slot(index);
  if (slot->pins > 0) return true;
  if (!slot->HasFrame()) return false;
  return frameBuffer->NewestSlot() == slot || foundByTime_ == index;
}

bool DSMemoryRenderer::Lend(LONG bytes, LONG align, Loan* loan) {
  // A HAP sample holds the compressed frame that is decoded into the slot: never the slot.
  if (loan == nullptr || bytes <= 0 || align <= 0 || IsHap(sampleFormat)) return false;
  std::scoped_lock guard(lock);
  if (frameBuffer == nullptr || frameBuffer->Count() == 0 || loan_.id != 0) return false;
  // The sample must hold a whole frame (every byte a reader takes) and fit the slot.
  const std::uint32_t capacity = frameBuffer->Capacity();
  const std::int64_t whole = std::min<std::int64_t>(capacity, GetPlaneSize(0));
  if (static_cast<std::uint32_t>(bytes) > capacity || bytes < whole) return false;
  // The slot memory still to be taken is taken for the frame about to be written; when that
  // frame turns out shorter than a whole one, it is given back (see WriteSlot).
  const bool tookMemory = frameBuffer->SlotMemoryPending();
  if (tookMemory && !frameBuffer->AllocateSlotMemory()) return false;
  std::uint8_t* data = frameBuffer->WriteSlotData();
  if (data == nullptr || reinterpret_cast<std::uintptr_t>(data) % static_cast<std::uintptr_t>(align) != 0 ||
      ShowsWriteSlotLocked()) {
    if (tookMemory) frameBuffer->ReturnSlotMemory();
    return false;
  }
  frameBuffer->MarkWriteSlotEmpty();
  loan_ = {++loans_, frameBuffer->WriteIndex(), data, true, tookMemory};
  loan->data = data;
  loan->keep = frameBuffer->MemoryBlock();
  loan->id = loan_.id;
  return true;
}

void DSMemoryRenderer::Return(const Loan& loan) {
  std::scoped_lock guard(lock);
  // A slot that was never rendered stays empty; the next loan or write fills it.
  if (loan.id == loan_.id) loan_ = {};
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
  ForgetHeldSample(false);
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
  ForgetHeldSample(true);
  SetWritesAborted(true);
  return CBaseVideoRenderer::BeginFlush();
}

void DSMemoryRenderer::SetPendingOffset(ReferenceTime offset, ReferenceTime segmentStart) {
  std::scoped_lock guard(pendingLock_);
  hasPending_ = true;
  pendingOffset_ = offset;
  pendingSegmentStart_ = segmentStart;
}

void DSMemoryRenderer::ClearPendingOffset() {
  std::scoped_lock guard(pendingLock_);
  hasPending_ = false;
}

bool DSMemoryRenderer::HasPendingOffset() {
  std::scoped_lock guard(pendingLock_);
  return hasPending_;
}

void DSMemoryRenderer::ApplyPendingOffset(const ReferenceTime* segmentStart) {
  std::scoped_lock guard(pendingLock_);
  if (!hasPending_) return;
  if (segmentStart != nullptr) {
    const ReferenceTime halfFrame = std::max<ReferenceTime>(frameDuration / 2, 1);
    const ReferenceTime asked = pendingSegmentStart_;
    const bool isTheSeeks = *segmentStart >= asked ? *segmentStart - asked <= halfFrame : asked - *segmentStart <= halfFrame;
    if (!isTheSeeks) return;
  }
  hasPending_ = false;
  timeOffset.store(pendingOffset_);
}

HRESULT DSMemoryRenderer::EndFlush() {
  // Every sample before the flush has been rendered or dropped; the samples after it belong
  // to the new segment.
  ApplyPendingOffset(nullptr);
  {
    std::scoped_lock guard(heldLock_);
    flushing_ = false;
  }
  SetWritesAborted(false);
  return CBaseVideoRenderer::EndFlush();
}

HRESULT DSMemoryRenderer::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // The samples after a new segment are the new position's, also where a seek reaches this
  // filter without a flush (a paused graph whose upstream delivers the new position at once).
  const ReferenceTime segmentStart = start;
  ApplyPendingOffset(&segmentStart);
  return CBaseVideoRenderer::NewSegment(start, stop, rate);
}

// ---- Sample intake ---------------------------------------------------------------------------------

template <typename Fits, typename Fill>
void DSMemoryRenderer::WriteSlot(ReferenceTime start, ReferenceTime end, std::uint32_t number,
                                 const std::uint8_t* source, Fits fits, Fill fill) {
  std::unique_lock guard(lock);
  if (frameBuffer == nullptr || frameBuffer->Count() == 0) return;
  // The slot memory is taken by the first frame that fills a slot: a stream that never
  // delivers one reserves nothing for its frames, whatever size its type announced. When the
  // memory cannot be had, the buffer is left without slots (until a resize) and the frame is
  // dropped, as every later one.
  if (frameBuffer->SlotMemoryPending() &&
      (!fits(frameBuffer->Capacity()) || !frameBuffer->AllocateSlotMemory()))
    return;
  const std::uint8_t* slotData = frameBuffer->WriteSlotData();
  const bool fromLoan = source != nullptr && source == loan_.data;
  if (source != nullptr && source == slotData) {
    // Upstream wrote the frame straight into the write slot (a lent slot): its times only.
    // When the loan took the slot memory, the frame must be one that may take it.
    const bool tookMemory = fromLoan && loan_.tookMemory;
    if (fromLoan) loan_.filling = loan_.tookMemory = false;
    if (tookMemory && !fits(frameBuffer->Capacity())) {
      frameBuffer->ReturnSlotMemory();
      return;
    }
    if (writesAborted_) return;
    frameBuffer->CommitWriteSlot(start, end, number);
    guard.unlock();
    slotReleased.notify_all();
    return;
  }
  // The write slot is lent to a sample upstream is still filling: this frame came first.
  if (loan_.filling && loan_.data == slotData) return;
  if (fromLoan) loan_.filling = loan_.tookMemory = false;  // delivered, but not to its slot: copied below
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
  const ReferenceTime offset = OffsetFor(sample);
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
    // Kept only when the frame fills the slot: a shorter one would leave bytes it never wrote.
    // Before the slot memory exists, the frame's headers must say so (nothing is decoded).
    const auto fills = [&](std::uint32_t capacity) {
      std::size_t announced = 0;
      HapTextureFormat announcedFormat;
      return source != nullptr && length >= 0 && capacity != 0 &&
             ProbeHapFrame(source, static_cast<std::size_t>(length), &announced, &announcedFormat) == HapStatus::Ok &&
             announced == capacity;
    };
    WriteSlot(start, end, number, source, fills, [&](std::uint8_t* slot, std::uint32_t capacity) {
      if (slot == nullptr || source == nullptr || length < 0) return false;
      std::size_t used = 0;
      HapTextureFormat format;
      return DecodeHapFrame(source, static_cast<std::size_t>(length), slot, capacity, &used,
                            &format) == HapStatus::Ok &&
             used == capacity;
    });
  } else {
    // The first frame kept must carry every byte a reader takes from the slot (the plane, or
    // the whole slot when that is smaller); once the memory exists, shorter frames fill the
    // front of their slot as before.
    const std::int64_t planeBytes = GetPlaneSize(0);
    const auto fills = [&](std::uint32_t capacity) {
      return source != nullptr && length > 0 && length >= std::min<std::int64_t>(capacity, planeBytes);
    };
    WriteSlot(start, end, number, source, fills, [&](std::uint8_t* slot, std::uint32_t capacity) {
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
  if (sample == nullptr || IsStreaming()) return;
  // The base class renders this held sample again when the graph runs. A seek that moves the
  // offset without a flush (one to the end of the movie) must not restamp it: it keeps the
  // offset it is stored with now.
  {
    std::scoped_lock guard(heldLock_);
    if (flushing_) return;  // the flushed segment's: neither held nor stored
    heldSample_ = sample;
    heldOffset_ = timeOffset.load();
  }
  DoRenderSample(sample);
}

ReferenceTime DSMemoryRenderer::OffsetFor(IMediaSample* sample) {
  std::scoped_lock guard(heldLock_);
  if (sample != nullptr && sample == heldSample_) return heldOffset_;
  heldSample_ = nullptr;  // any other sample: the held one has gone
  return timeOffset.load();
}

void DSMemoryRenderer::ForgetHeldSample(bool flushing) {
  std::scoped_lock guard(heldLock_);
  heldSample_ = nullptr;
  flushing_ = flushing;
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
