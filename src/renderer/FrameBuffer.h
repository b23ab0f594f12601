// FrameBuffer: a fixed ring of FrameSlots holding the most recent decoded frames with their
// presentation times. A plain, thread-free data structure.
//
// Threads and locking: the FrameBuffer has no lock of its own. The streaming thread writes it,
// the render and scripting threads read it; EVERY call, including the const ones, must be made
// with the owner's lock held (the renderer's `lock`). The pin counts below are the data for the
// owner's pin scheme; the owner adds the waiting:
//   - a reader picks a slot under the lock, pins it, releases the lock, copies or uploads from
//     the slot's data, then unpins it under the lock;
//   - a writer that finds the write slot pinned waits (outside this class) until it is
//     unpinned before it writes or marks it;
//   - Init, Resize and Free release slot memory: call them only while AnyPinned() is false.
//     The block is shared (MemoryBlock): a holder of it keeps the memory alive after the
//     buffer has let go of it (the owner lends slots to samples that may outlive a resize).
//
// Memory: all slot memory is one block, each slot's data 16-byte aligned; writing never
// allocates. The block is taken once, either in Init (SlotMemory::kNow) or, for an owner that
// must not reserve frames for a stream before it delivers one (SlotMemory::kAtFirstFrame), by
// one AllocateSlotMemory call when the first frame worth keeping arrives; until then the slots
// exist, empty, with no data, and every write into them does nothing. A Resize keeps the
// choice: while the memory is still to be taken it only remakes the empty slots; once taken it
// allocates the new block at once. The block comes zeroed from calloc, untouched: a slot reads
// as zeros until a frame is written into it, and its pages are not touched before then. Sizes
// are computed in 64 bits. A frame size of 0 gives slots with no memory (data null); a write
// into them stores times and number but copies nothing.
//
// Times are ReferenceTime (100-ns units). A slot holds a frame when both times are >= 0; an
// empty slot has both times -1 and frame number 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

using ReferenceTime = std::int64_t;  // 100-ns units

struct FrameSlot {
  std::uint8_t* data = nullptr;  // capacity bytes of the owning buffer, or null when capacity is 0
  ReferenceTime startTime = -1;
  ReferenceTime endTime = -1;
  std::uint32_t frameNumber = 0;  // the renderer's framesReceived when stored; 0 when empty
  std::uint32_t pins = 0;         // readers currently copying from data (owner's lock)

  bool HasFrame() const { return startTime >= 0 && endTime >= 0; }
};

// When Init takes the slot memory (see Memory above).
enum class SlotMemory { kNow, kAtFirstFrame };

class FrameBuffer {
 public:
  FrameBuffer() = default;
  ~FrameBuffer() = default;
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // Replaces the buffer with `count` empty slots of `frameBytes` bytes each, their memory
  // taken now or at the first frame. Returns false when the memory cannot be allocated: the
  // buffer is then freed, with no slots, but keeps `frameBytes` (and the choice of `memory`)
  // for a later Resize. True otherwise, also for count 0 (a buffer without slots, on which
  // every write does nothing).
  bool Init(std::uint16_t count, std::uint16_t readyThreshold, std::uint32_t frameBytes,
            SlotMemory memory = SlotMemory::kNow);
  // Slots exist whose memory Init or Resize left for the first frame (false once taken, and
  // for a frame size of 0, whose slots need none).
  bool SlotMemoryPending() const;
  // Takes the memory of a pending buffer (true at once when none is pending). False when it
  // cannot be allocated: the buffer then has no slots, as after a failed Init, and keeps its
  // frame size; a later Resize makes pending slots again.
  bool AllocateSlotMemory();
  // Gives the memory AllocateSlotMemory took back while no slot holds a frame (the first frame
  // that was to keep it turned out not to): the slots are pending again. Nothing happens
  // otherwise. A holder of MemoryBlock keeps the old block alive.
  void ReturnSlotMemory();
  // Releases all memory; every field back to 0 / null / false.
  void Free();
  // Count 0, or both values unchanged: nothing happens (true). Otherwise allocates `count`
  // empty slots of the frame size of the last Init and, once it has them, drops the old slots
  // and every frame (true). When the memory cannot be allocated the buffer stays exactly as it
  // was, slots and frames included (false). A buffer whose memory is taken at the first frame
  // and has not taken it yet (or failed to) gets pending slots, which needs no frame memory.
  bool Resize(std::uint16_t count, std::uint16_t readyThreshold);
  // Rewinds the write position and clears `buffered`; slots keep their frames.
  void Flush();

  // Writes into slot WriteIndex(): both times, min(capacity, length) bytes from source (none
  // when source is null or length <= 0; bytes beyond keep their content), the number; advances.
  // Nothing happens while the slot memory is pending.
  void WriteFrame(ReferenceTime startTime, ReferenceTime endTime, const std::uint8_t* source,
                  std::int64_t length, std::uint32_t frameNumber);
  // The write slot's memory, for decoding in place (null without slots, with capacity 0 and
  // while the slot memory is pending).
  std::uint8_t* WriteSlotData();
  // Marks the write slot as holding no frame (times -1, number 0) before an in-place decode,
  // so that a failed decode leaves an empty slot rather than stale times over damaged pixels.
  void MarkWriteSlotEmpty();
  // Stores times and number in the write slot after a successful in-place decode; advances.
  // Nothing happens while the slot memory is pending.
  void CommitWriteSlot(ReferenceTime startTime, ReferenceTime endTime, std::uint32_t frameNumber);

  // The slot with the highest frameNumber, ties to the lowest index; null without slots.
  FrameSlot* NewestSlot();
  // The slot readyThreshold places before the write slot, wrapping; null without slots.
  FrameSlot* SlotBehindWrite();
  // The first slot from searchStart (wrapping) with startTime <= time <= endTime; a hit moves
  // searchStart to it. Null when none (searchStart unchanged). May return an empty slot for
  // time -1: callers test HasFrame.
  FrameSlot* SlotAtTime(ReferenceTime time);
  bool IsBuffered() const { return buffered_; }

  // Pin scheme (see the top of this file). Index must be below Count(); others are ignored.
  void PinSlot(std::uint16_t index);
  void UnpinSlot(std::uint16_t index);
  bool IsPinned(std::uint16_t index) const;
  bool AnyPinned() const;
  // Index of a slot of this buffer, or -1 for a pointer that is not one of its slots.
  std::int32_t IndexOf(const FrameSlot* slot) const;

  // Read access to the fields.
  std::uint16_t Count() const { return count_; }
  std::uint16_t ReadyThreshold() const { return readyThreshold_; }
  std::uint32_t Capacity() const { return capacity_; }
  std::uint32_t FrameBytes() const { return frameBytes_; }
  std::uint16_t SearchStart() const { return searchStart_; }
  std::uint16_t WriteIndex() const { return writeIndex_; }
  // Slot `index` (below Count()), or null.
  FrameSlot* Slot(std::uint16_t index);
  const FrameSlot* Slot(std::uint16_t index) const;
  // The block that holds every slot's data (null while none is taken): holding it keeps that
  // memory valid after Init, Resize or Free replaced or released it.
  std::shared_ptr<const void> MemoryBlock() const { return memory_; }

  // Test hook, process-wide: slot memory blocks larger than `bytes` cannot be allocated, as
  // if the system refused them (0: no limit, the default).
  static void LimitAllocationForTesting(std::uint64_t bytes);

 private:
  struct FreeDelete {
    void operator()(std::uint8_t* p) const;  // std::free
  };
  using Block = std::shared_ptr<std::uint8_t>;  // from calloc, freed by FreeDelete
  static constexpr std::size_t kAlignment = 16;

  // Slot array and memory block made by Allocate, not yet the buffer's.
  struct Storage {
    std::unique_ptr<FrameSlot[]> slots;
    Block memory;
  };
  // `count` empty slots of `frameBytes` bytes each, with their memory when `withMemory` (else
  // data null); false when the memory cannot be had.
  static bool Allocate(std::uint16_t count, std::uint32_t frameBytes, bool withMemory, Storage& storage);
  // Frees the current slots and takes `storage` as the new ones, rewound and not buffered.
  void Adopt(std::uint16_t count, std::uint16_t readyThreshold, std::uint32_t frameBytes, Storage storage);
  // Frees everything but the frame size and the memory choice (a failed allocation).
  void FreeKeepingFrameSize();
  void Advance();

  std::uint16_t count_ = 0;
  std::uint16_t readyThreshold_ = 0;  // writeIndex value from which the buffer counts as buffered
  std::uint32_t capacity_ = 0;        // bytes of each slot's data
  std::uint32_t frameBytes_ = 0;      // frame size of the last Init, kept for Resize
  std::unique_ptr<FrameSlot[]> slots_;
  Block memory_;                      // every slot's data, one calloc block (shared, see MemoryBlock)
  bool memoryAtFirstFrame_ = false;   // Init's SlotMemory::kAtFirstFrame, kept by Resize
  bool memoryPending_ = false;        // slots exist, their memory is not taken yet
  bool buffered_ = false;             // set once writeIndex reaches readyThreshold
  std::uint16_t searchStart_ = 0;     // where the next SlotAtTime search begins
  std::uint16_t writeIndex_ = 0;      // slot the next frame goes into; below count when count > 0
};
