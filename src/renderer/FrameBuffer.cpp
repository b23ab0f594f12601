#include "renderer/FrameBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {
std::atomic<std::uint64_t> allocationLimitForTesting{0};
}  // namespace

void FrameBuffer::LimitAllocationForTesting(std::uint64_t bytes) { allocationLimitForTesting = bytes; }

void FrameBuffer::FreeDelete::operator()(std::uint8_t* p) const { std::free(p); }

bool FrameBuffer::Allocate(std::uint16_t count, std::uint32_t frameBytes, bool withMemory, Storage& storage) {
  // Each slot starts on a 16-byte boundary: the stride is the capacity rounded up. The block
  // comes from calloc, which hands out zeroed memory without writing it where it can (fresh
  // pages), so no slot ever shows bytes it was not given and no page is touched before a
  // frame is written to it. calloc promises no 16-byte alignment: the block is over-allocated
  // and its start rounded up.
  const std::uint64_t stride = (static_cast<std::uint64_t>(frameBytes) + (kAlignment - 1)) & ~std::uint64_t{kAlignment - 1};
  const std::uint64_t total = stride * count;
  try {
    std::unique_ptr<FrameSlot[]> slots(new FrameSlot[count]);
    Block memory;
    if (withMemory && total > 0) {
      const std::uint64_t request = total + (kAlignment - 1);
      if (request > std::numeric_limits<std::size_t>::max()) return false;
      const std::uint64_t limit = allocationLimitForTesting.load();
      if (limit != 0 && request > limit) return false;
      auto* block = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(request), 1));
      if (block == nullptr) return false;
      memory = Block(block, FreeDelete{});  // frees the block itself when it throws
      const auto address = reinterpret_cast<std::uintptr_t>(memory.get());
      std::uint8_t* base = memory.get() + ((kAlignment - address % kAlignment) % kAlignment);
      for (std::uint16_t i = 0; i < count; ++i) slots[i].data = base + stride * i;
    }
    storage.slots = std::move(slots);
    storage.memory = std::move(memory);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void FrameBuffer::Adopt(std::uint16_t count, std::uint16_t readyThreshold, std::uint32_t frameBytes,
                        Storage storage) {
  Free();
  slots_ = std::move(storage.slots);
  memory_ = std::move(storage.memory);
  count_ = count;
  readyThreshold_ = readyThreshold;
  capacity_ = frameBytes;
  frameBytes_ = frameBytes;
}

bool FrameBuffer::Init(std::uint16_t count, std::uint16_t readyThreshold, std::uint32_t frameBytes,
                       SlotMemory memory) {
  const bool atFirstFrame = memory == SlotMemory::kAtFirstFrame;
  const bool defer = atFirstFrame && count > 0 && frameBytes > 0;
  Storage storage;
  if (!Allocate(count, frameBytes, !defer, storage)) {
    Free();
    frameBytes_ = frameBytes;  // a later Resize tries again with this frame size
    memoryAtFirstFrame_ = atFirstFrame;
    return false;
  }
  Adopt(count, readyThreshold, frameBytes, std::move(storage));
  memoryAtFirstFrame_ = atFirstFrame;
  memoryPending_ = defer;
  return true;
}

bool FrameBuffer::SlotMemoryPending() const { return memoryPending_; }

bool FrameBuffer::AllocateSlotMemory() {
  if (!memoryPending_) return true;
  Storage storage;
  if (!Allocate(count_, frameBytes_, true, storage)) {
    FreeKeepingFrameSize();
    return false;
  }
  // The pending slots are empty (no write stores anything before this): only their memory is
  // new. Pins stay as they are.
  for (std::uint16_t i = 0; i < count_; ++i) slots_[i].data = storage.slots[i].data;
  memory_ = std::move(storage.memory);
  memoryPending_ = false;
  return true;
}

void FrameBuffer::ReturnSlotMemory() {
  if (!memoryAtFirstFrame_ || memoryPending_ || memory_ == nullptr) return;
  for (std::uint16_t i = 0; i < count_; ++i)
    if (slots_[i].HasFrame()) return;
  for (std::uint16_t i = 0; i < count_; ++i) slots_[i].data = nullptr;
  memory_.reset();
  memoryPending_ = true;
}

void FrameBuffer::Free() {
  slots_.reset();
  memory_.reset();
  count_ = 0;
  readyThreshold_ = 0;
  capacity_ = 0;
  frameBytes_ = 0;
  writeIndex_ = 0;
  searchStart_ = 0;
  buffered_ = false;
  memoryAtFirstFrame_ = false;
  memoryPending_ = false;
}

void FrameBuffer::FreeKeepingFrameSize() {
  const std::uint32_t frameBytes = frameBytes_;
  const bool atFirstFrame = memoryAtFirstFrame_;
  Free();
  frameBytes_ = frameBytes;
  memoryAtFirstFrame_ = atFirstFrame;
}

bool FrameBuffer::Resize(std::uint16_t count, std::uint16_t readyThreshold) {
  if (count == 0) return true;
  if (count == count_ && readyThreshold == readyThreshold_) return true;
  // Memory not taken yet (pending, or its allocation failed): new pending slots. Otherwise
  // the new block first: when it cannot be had, the buffer stays as it is.
  const bool defer = memoryAtFirstFrame_ && memory_ == nullptr && frameBytes_ > 0;
  Storage storage;
  if (!Allocate(count, frameBytes_, !defer, storage)) return false;
  const bool atFirstFrame = memoryAtFirstFrame_;
  Adopt(count, readyThreshold, frameBytes_, std::move(storage));
  memoryAtFirstFrame_ = atFirstFrame;
  memoryPending_ = defer;
  return true;
}

void FrameBuffer::Flush() {
  writeIndex_ = 0;
  searchStart_ = 0;
  buffered_ = false;
}

void FrameBuffer::Advance() {
  writeIndex_ = static_cast<std::uint16_t>((writeIndex_ + 1u) % count_);
  if (writeIndex_ >= readyThreshold_) buffered_ = true;
}

void FrameBuffer::WriteFrame(ReferenceTime startTime, ReferenceTime endTime,
                             const std::uint8_t* source, std::int64_t length,
                             std::uint32_t frameNumber) {
  if (count_ == 0 || memoryPending_) return;
  FrameSlot& slot = slots_[writeIndex_];
  slot.startTime = startTime;
  slot.endTime = endTime;
  if (source != nullptr && length > 0 && slot.data != nullptr) {
    const std::uint64_t bytes = std::min<std::uint64_t>(capacity_, static_cast<std::uint64_t>(length));
    std::memcpy(slot.data, source, static_cast<std::size_t>(bytes));
  }
  slot.frameNumber = frameNumber;
  Advance();
}

std::uint8_t* FrameBuffer::WriteSlotData() {
  return count_ == 0 ? nullptr : slots_[writeIndex_].data;
}

void FrameBuffer::MarkWriteSlotEmpty() {
  if (count_ == 0) return;
  FrameSlot& slot = slots_[writeIndex_];
  slot.startTime = -1;
  slot.endTime = -1;
  slot.frameNumber = 0;
}

void FrameBuffer::CommitWriteSlot(ReferenceTime startTime, ReferenceTime endTime,
                                  std::uint32_t frameNumber) {
  if (count_ == 0 || memoryPending_) return;
  FrameSlot& slot = slots_[writeIndex_];
  slot.startTime = startTime;
  slot.endTime = endTime;
  slot.frameNumber = frameNumber;
  Advance();
}

FrameSlot* FrameBuffer::NewestSlot() {
  if (count_ == 0) return nullptr;
  std::uint16_t best = 0;
  for (std::uint16_t i = 1; i < count_; ++i)
    if (slots_[i].frameNumber > slots_[best].frameNumber) best = i;
  return &slots_[best];
}

FrameSlot* FrameBuffer::SlotBehindWrite() {
  if (count_ == 0) return nullptr;
  // writeIndex - readyThreshold, wrapped into [0, count). A threshold above the count (the
  // host may ask for one) wraps more than once instead of leaving the ring.
  const std::int64_t n = count_;
  const std::int64_t index = ((static_cast<std::int64_t>(writeIndex_) - readyThreshold_) % n + n) % n;
  return &slots_[index];
}

FrameSlot* FrameBuffer::SlotAtTime(ReferenceTime time) {
  if (count_ == 0) return nullptr;
  const std::uint16_t start = searchStart_ < count_ ? searchStart_ : 0;
  for (std::uint32_t k = 0; k < count_; ++k) {
    const auto i = static_cast<std::uint16_t>((start + k) % count_);
    if (slots_[i].startTime <= time && time <= slots_[i].endTime) {
      searchStart_ = i;
      return &slots_[i];
    }
  }
  return nullptr;
}

void FrameBuffer::PinSlot(std::uint16_t index) {
  if (index < count_) ++slots_[index].pins;
}

void FrameBuffer::UnpinSlot(std::uint16_t index) {
  if (index < count_ && slots_[index].pins > 0) --slots_[index].pins;
}

bool FrameBuffer::IsPinned(std::uint16_t index) const {
  return index < count_ && slots_[index].pins > 0;
}

bool FrameBuffer::AnyPinned() const {
  for (std::uint16_t i = 0; i < count_; ++i)
    if (slots_[i].pins > 0) return true;
  return false;
}

std::int32_t FrameBuffer::IndexOf(const FrameSlot* slot) const {
  if (slot == nullptr || count_ == 0) return -1;
  for (std::uint16_t i = 0; i < count_; ++i)
    if (&slots_[i] == slot) return i;
  return -1;
}

FrameSlot* FrameBuffer::Slot(std::uint16_t index) {
  return index < count_ ? &slots_[index] : nullptr;
}

const FrameSlot* FrameBuffer::Slot(std::uint16_t index) const {
  return index < count_ ? &slots_[index] : nullptr;
}
