// DSMemoryRenderer: the video sink at the end of every player's graph. It accepts the decoder's
// output in one of a fixed set of layouts, fixes the frame geometry and the FrameFormat code,
// and keeps every rendered sample in its FrameBuffer: copied as it is, or HAP-decoded straight
// into the slot. It draws nothing.
//
// Threads:
// - the connecting thread (the scripting thread during a load): CheckMediaType, SetMediaType.
//   The geometry fields and the codes are written only there, before any sample, and read
//   afterwards by every thread without a lock.
// - the upstream streaming thread: DoRenderSample, OnReceiveFirstSample (inside the base
//   class's receive logic, with its renderer lock held). It writes the FrameBuffer (below),
//   framesReceived, captureFrameRate and the rate fields.
// - the scripting thread (player) and the render thread (render pass): the reader API below;
//   the graph wrapper writes timeOffset and the pending seek offset; state changes and flushes come
//   on the graph's thread.
//
// Media types: the first SetMediaType fixes the geometry, the codes (sampleFormat,
// frameFormat) and the FrameBuffer's frame size for the renderer's life. Before it,
// CheckMediaType records the codes of each type it accepts. After it, CheckMediaType (also
// reached by QueryAccept and by the input pin for a sample that carries a new media type, on
// the streaming thread) records nothing and accepts only a type with the same SampleFormat,
// width, height, row order and frame bytes, so that every frame the slots receive is of the
// layout they were made for. HAP1 and DXT1 thus share a FrameFormat but refuse each other.
//
// Frame memory: SetMediaType fixes the frame size and makes the FrameBuffer's slots, empty and
// without memory. The streaming thread takes the memory of all slots at once, when the first
// frame that fills a slot arrives: a HAP frame whose headers announce exactly the frame size
// (checked before anything is decoded), any other frame carrying at least the bytes a reader
// takes. (When a slot is lent for that first frame, below, the memory is taken at the loan and
// given back when the frame delivered into it turns out shorter.) Until then nothing is stored
// and nothing is kept, so a stream that never delivers such a frame costs no frame memory,
// however large the frame its type announces. A resize before that remakes empty slots only;
// after it, it allocates the new slots at once. The memory is never taken per frame and is
// given back with the FrameBuffer.
// The samples upstream delivers come from the allocator the input pin offers, a
// CDeferredMemAllocator unless upstream insists on its own: it keeps the standard allocator's
// contract but gives each buffer its memory when the buffer is first handed out, so a pool
// committed for frames that never come (a decoder whose stream yields no picture) takes none.
//
// Slots lent to upstream: for every layout but HAP (whose samples hold compressed frames), the
// allocator asks the renderer (Lend) for memory for a sample it is about to hand out while no
// other sample of its pool is out; the renderer lends the write slot, so that upstream writes
// the frame once, straight into the slot, and DoRenderSample only commits its times. A sample
// is upstream's until it is delivered; the renderer keeps its bytes as the slot's frame. The
// write slot is lent only when the frame buffer does not show it (the rest go through the
// sample's own buffer and are copied, as are the samples of any other allocator):
//   - not pinned by a reader, not the newest frame, not the last frame found by time (the
//     buffered clock's and GetFrameFromBufferAtTime's), and its memory fits the sample
//     (at least the bytes asked for, aligned as asked);
//   - once lent it holds no frame (readers cannot pin it) until the sample is rendered: the
//     oldest frame leaves the ring when its slot is lent, a frame's time earlier than a copy
//     would have overwritten it. The slot behind the write slot, while it is the one lent,
//     is read as the slot after it (the oldest frame still held).
// The lent memory stays valid until the sample comes back, also across a resize or the
// renderer's end (the loan shares the slot block). A sample rendered from lent memory that is
// no longer the write slot (a flush or resize came between, or the held preroll sample is
// rendered again) is copied like any other. A frame that arrives while the write slot is
// still lent to another sample (an upstream that delivers out of order) is dropped.
//
// The FrameBuffer is guarded by `lock` (held briefly, never while copying frame bytes):
// - the writer takes it to pick the write slot, waiting on `slotReleased` while a reader has
//   that slot pinned (a flush or stop ends the wait and the frame is dropped), marks the slot
//   as holding no frame and pins it itself; copies or decodes without the lock; then takes it
//   again to unpin and commit the slot's times (dropped when a flush or resize came meanwhile).
// - a reader takes it to pick a slot that holds a frame and pin it (PinnedFrame), reads the
//   slot's memory without the lock, and unpins on destruction.
// - ResizeFrames waits until no slot is pinned. So no reader sees new times over old or
//   half-written pixels, and no memory is freed under a reader or the writer.
// Lock order: a caller may hold the registry's and the player's locks when it takes `lock`,
// and the allocator calls Lend and Return with its own lock held; nothing is called out of
// this class while `lock` is held.
#pragma once

#include <streams.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "renderer/DeferredMemAllocator.h"
#include "renderer/FrameBuffer.h"

// {5F1A7C3E-2B64-4D8A-9C31-7E0F4A6B2D90}
inline constexpr CLSID CLSID_DSMemoryRenderer{
    0x5F1A7C3E, 0x2B64, 0x4D8A, {0x9C, 0x31, 0x7E, 0x0F, 0x4A, 0x6B, 0x2D, 0x90}};

// Largest frame the renderer accepts, in bytes: 16384 x 16384 pixels of 4 bytes (1 GiB).
// Types whose frame is larger, or whose geometry is empty or negative, are refused.
inline constexpr std::uint64_t kMaxFrameBytes = 16384ull * 16384ull * 4ull;
inline constexpr std::int64_t kMaxFrameDimension = 16384;

class DSMemoryRenderer;

// A FrameBuffer slot held for reading: while it exists the writer never overwrites the slot
// and the buffer is not resized. Unpins on destruction (takes the renderer's lock; do not hold
// it then). Moving passes the pin on. Must not outlive its renderer.
class PinnedFrame {
 public:
  PinnedFrame() = default;
  PinnedFrame(PinnedFrame&& other) noexcept;
  PinnedFrame& operator=(PinnedFrame&& other) noexcept;
  PinnedFrame(const PinnedFrame&) = delete;
  PinnedFrame& operator=(const PinnedFrame&) = delete;
  ~PinnedFrame() { Reset(); }

  explicit operator bool() const { return renderer_ != nullptr; }
  const std::uint8_t* Data() const { return data_; }  // Size() bytes (null when 0)
  std::uint32_t Size() const { return size_; }        // the slot's capacity
  ReferenceTime StartTime() const { return startTime_; }
  ReferenceTime EndTime() const { return endTime_; }
  std::uint32_t FrameNumber() const { return frameNumber_; }
  std::uint16_t SlotIndex() const { return index_; }
  void Reset();  // unpins now

 private:
  friend class DSMemoryRenderer;
  DSMemoryRenderer* renderer_ = nullptr;
  std::uint16_t index_ = 0;
  const std::uint8_t* data_ = nullptr;
  std::uint32_t size_ = 0;
  ReferenceTime startTime_ = -1;
  ReferenceTime endTime_ = -1;
  std::uint32_t frameNumber_ = 0;
};

// Times of a slot, read under the lock without pinning it.
struct FrameTimes {
  bool hasFrame = false;
  ReferenceTime startTime = -1;
  ReferenceTime endTime = -1;
  std::uint32_t frameNumber = 0;
};

class DSMemoryRenderer : public CBaseVideoRenderer, private FrameMemoryLender {
 public:
  // owner: the aggregating object (null from the graph wrapper); status: S_OK is written when
  // given. slotCount / readyThreshold size the FrameBuffer; acceptNativeFormats allows the
  // YUV, DXT and HAP subtypes besides 32-bit RGB.
  DSMemoryRenderer(LPUNKNOWN owner, HRESULT* status, std::uint16_t slotCount,
                   std::uint16_t readyThreshold, bool acceptNativeFormats);
  ~DSMemoryRenderer() override;

  // ---- Base-class overrides ----
  void OnReceiveFirstSample(IMediaSample* sample) override;
  HRESULT SetMediaType(const CMediaType* mediaType) override;
  // Stores the sample in the next slot: copied, or for HAP decoded in place, and then kept
  // only when it decodes to exactly the frame size (a failed or short decode leaves the slot
  // empty). Counts every sample.
  HRESULT DoRenderSample(IMediaSample* sample) override;
  HRESULT CheckMediaType(const CMediaType* mediaType) override;
  // Flush and stop end a writer's wait for a pinned slot; then the base class's behaviour.
  // EndFlush also takes a pending seek offset into timeOffset.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME startTime) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // A pending seek offset applies at the seek's flush or new segment, whichever reaches the
  // renderer first.
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // ---- Plane queries (the plane index is ignored except where said) ----
  std::int32_t GetPlaneCount() const { return planeCount; }
  void GetPlaneDimensions(std::int32_t plane, std::int32_t* unitsAcross, std::int32_t* rows) const;
  std::int32_t GetPlaneRowBytes(std::int32_t plane) const;
  std::int32_t GetPlaneSize(std::int32_t plane) const;
  std::int32_t GetPlaneOffset(std::int32_t plane) const { return 0; }
  // The newest slot's memory when it holds a frame, else null. Not pinned: the pointer is the
  // host's to use with care (prefer PinNewestFrame).
  std::uint8_t* GetNewestFrameData();
  std::uint8_t* GetPlaneData(std::int32_t plane);

  // ---- Reader API (any thread; each call takes `lock` briefly) ----
  // The newest frame (highest frame number); empty when that slot holds none.
  PinnedFrame PinNewestFrame();
  // The first slot from the buffer's search start whose times contain `time` and which holds
  // a frame (moves the search start); empty when none.
  PinnedFrame PinFrameAtTime(ReferenceTime time);
  // The slot readyThreshold places behind the write slot; empty when it holds no frame.
  PinnedFrame PinSlotBehindWrite();
  FrameTimes NewestFrameTimes();
  bool IsBuffered();
  void FlushFrames();
  // Count 0 or both values unchanged: nothing happens (true). Otherwise waits until no slot is
  // pinned (readers and the writer let go quickly; a caller must not hold a PinnedFrame of
  // this renderer), then resizes, dropping every frame (true). False without a FrameBuffer,
  // and when the new slots cannot be allocated: the ring then stays as it was, frames included.
  // Before the first frame took the slot memory nothing is allocated: the new slots wait too.
  bool ResizeFrames(std::uint16_t count, std::uint16_t threshold);

  // Test hooks: block until the writer waits for a pinned slot / a resize waits for pins.
  void WaitForBlockedWriterForTesting();
  void WaitForPendingResizeForTesting();
  // Slots lent to upstream samples so far (each one a frame written straight into a slot).
  std::uint64_t LoansForTesting();

  // ---- Steps used by sample intake and the destructor (connecting thread) ----
  void CreateFrameBuffer(std::uint32_t frameBytes);
  void DestroyFrameBuffer();
  void UpdateCaptureFrameRate();

  // ---- Fields (see the top for which thread writes which) ----
  std::unique_ptr<FrameBuffer> frameBuffer;  // with `lock` once samples flow
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t rowBytes = 0;
  std::int32_t bottomUp = 0;
  std::int32_t sampleFormat = 0;
  std::int32_t frameFormat = 0;
  const bool acceptNativeFormats;
  ReferenceTime frameDuration = 0;  // announced, held to FrameTiming::kMaxFrameDuration; 30 fps if unknown
  const std::uint16_t slotCount;
  const std::uint16_t readyThreshold;
  std::atomic<std::uint32_t> framesReceived{0};
  std::int32_t planeCount = 0;
  std::atomic<ReferenceTime> timeOffset{0};
  // The offset for the samples of a seek's new segment, with the media time the seek asks the
  // framework for: set by the graph wrapper before it seeks, cleared by it once the seek
  // returned (any thread). EndFlush takes the offset into timeOffset (streaming samples of the
  // old segment, rendered until the flush, keep the old offset); so does a new segment that
  // starts within half a frame of the time asked for (a seek that reaches this filter without
  // a flush). The new segment of an earlier seek, arriving late, leaves it pending.
  void SetPendingOffset(ReferenceTime offset, ReferenceTime segmentStart);
  void ClearPendingOffset();
  bool HasPendingOffset();
  std::uint32_t rateMeasureTime = 0;    // streaming thread only
  std::atomic<float> captureFrameRate{0.0f};
  std::uint32_t rateMeasureFrames = 0;  // streaming thread only

  std::mutex lock;
  std::condition_variable slotReleased;  // a pin was released, or writes were aborted

 private:
  friend class PinnedFrame;
  PinnedFrame PinLocked(FrameSlot* slot);  // caller holds `lock`
  void Unpin(std::uint16_t index);
  void SetWritesAborted(bool aborted);
  // The offset a sample's times are stamped with: the one the held preroll sample was first
  // stored with when it is rendered again, else timeOffset.
  ReferenceTime OffsetFor(IMediaSample* sample);
  // Forgets the held sample; `flushing` says whether a flush begins (true) or the call is
  // Stop's (false). Until EndFlush no sample is held: the base class may still show a sample
  // of the segment being flushed (it unlocks before OnReceiveFirstSample), and a pooled
  // buffer comes back with the new segment's first frame under the same pointer.
  void ForgetHeldSample(bool flushing);
  // Takes the pending offset into timeOffset: at a flush (`segmentStart` null), or at a new
  // segment starting at *segmentStart when that is the one the seek asked for.
  void ApplyPendingOffset(const ReferenceTime* segmentStart);
  // Writes one frame into the next slot (streaming thread); `fill` copies or decodes into the
  // slot's memory and says whether the frame is to be kept. `fits(capacity)` says whether the
  // frame may be the first one kept, the one that makes the buffer take its slot memory; it
  // runs, with `lock` held, only while that memory is still to be taken.
  template <typename Fits, typename Fill>
  void WriteSlot(ReferenceTime start, ReferenceTime end, std::uint32_t number, const std::uint8_t* source,
                 Fits fits, Fill fill);
  // FrameMemoryLender (the input pin's allocator, with its lock held).
  bool Lend(LONG bytes, LONG align, Loan* loan) override;
  void Return(const Loan& loan) override;
  // The write slot is one the frame buffer shows (see the top). Caller holds `lock`.
  bool ShowsWriteSlotLocked();

  std::uint32_t typeFrameBytes_ = 0;  // frame bytes of the type set (connecting thread)

  // ---- with `lock` ----
  bool writesAborted_ = false;  // flushing or stopped: the writer does not wait for pins
  bool resizePending_ = false;  // a resize waits for the pins to go
  bool writerBlocked_ = false;  // the writer waits for a pin or a resize
  std::uint32_t generation_ = 0;  // counts flushes and resizes, to drop a write they overtook
  // The slot lent to the sample out (id 0: none): its memory, and whether upstream may still
  // be writing it (until the sample is rendered).
  struct LentSlot {
    std::uint64_t id = 0;
    std::uint16_t index = 0;
    const std::uint8_t* data = nullptr;
    bool filling = false;
    bool tookMemory = false;  // the loan made the buffer take its slot memory
  } loan_;
  std::uint64_t loans_ = 0;        // slots lent so far (also the last loan's id)
  std::int32_t foundByTime_ = -1;  // slot of the last frame PinFrameAtTime found, -1: none

  // The sample held while paused (OnReceiveFirstSample) and the offset it was stored with;
  // cleared by any other sample, a flush and Stop. With heldLock_ (streaming thread, and the
  // graph's thread at flush and stop).
  std::mutex heldLock_;
  IMediaSample* heldSample_ = nullptr;
  ReferenceTime heldOffset_ = 0;
  bool flushing_ = false;  // between BeginFlush and EndFlush

  std::mutex pendingLock_;  // the pending seek offset: graph thread and streaming thread
  bool hasPending_ = false;
  ReferenceTime pendingOffset_ = 0;
  ReferenceTime pendingSegmentStart_ = 0;
};
