#include "renderer/FrameBuffer.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A frame of `bytes` bytes all equal to `value`.
std::vector<std::uint8_t> Frame(std::size_t bytes, std::uint8_t value) {
  return std::vector<std::uint8_t>(bytes, value);
}

// Writes frame i as [i*100, i*100+99] with number i.
void WriteNumbered(FrameBuffer& fb, std::uint32_t i, std::uint32_t bytes = 8) {
  const auto data = Frame(bytes, static_cast<std::uint8_t>(i));
  fb.WriteFrame(i * 100, i * 100 + 99, data.data(), bytes, i);
}

TEST(FrameBuffer, NewBufferIsUnusableUntilInit) {
  FrameBuffer fb;
  EXPECT_EQ(fb.Count(), 0);
  EXPECT_EQ(fb.NewestSlot(), nullptr);
  EXPECT_EQ(fb.SlotBehindWrite(), nullptr);
  EXPECT_EQ(fb.SlotAtTime(0), nullptr);
  EXPECT_EQ(fb.WriteSlotData(), nullptr);
  const auto data = Frame(4, 1);
  fb.WriteFrame(0, 1, data.data(), 4, 1);  // harmless without slots
  fb.CommitWriteSlot(0, 1, 1);
  fb.MarkWriteSlotEmpty();
  EXPECT_FALSE(fb.IsBuffered());
}

TEST(FrameBuffer, InitMakesEmptyAlignedSlots) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(3, 1, 37));  // an odd size: every slot must still start 16-aligned
  EXPECT_EQ(fb.Count(), 3);
  EXPECT_EQ(fb.ReadyThreshold(), 1);
  EXPECT_EQ(fb.Capacity(), 37u);
  EXPECT_EQ(fb.FrameBytes(), 37u);
  EXPECT_EQ(fb.WriteIndex(), 0);
  EXPECT_FALSE(fb.IsBuffered());
  for (std::uint16_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const FrameSlot* s = fb.Slot(i);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->data, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s->data) % 16, 0u);
    EXPECT_EQ(s->startTime, -1);
    EXPECT_EQ(s->endTime, -1);
    EXPECT_EQ(s->frameNumber, 0u);
    EXPECT_FALSE(s->HasFrame());
  }
  // Slots do not overlap: fill each fully and check the others are intact.
  for (std::uint16_t i = 0; i < 3; ++i) std::memset(fb.Slot(i)->data, 0x10 + i, 37);
  for (std::uint16_t i = 0; i < 3; ++i)
    for (int b = 0; b < 37; ++b) ASSERT_EQ(fb.Slot(i)->data[b], 0x10 + i);
  EXPECT_EQ(fb.NewestSlot(), fb.Slot(0));
  EXPECT_FALSE(fb.NewestSlot()->HasFrame());
  EXPECT_EQ(fb.Slot(3), nullptr);
}

// Slot memory reads as zeros until a frame is written, however the allocator's memory was
// used before: fill and free blocks of about the size the buffer asks for first.
TEST(FrameBuffer, SlotMemoryStartsZeroed) {
  struct Case {
    std::uint16_t count;
    std::uint32_t frameBytes;
  };
  for (const Case& c : {Case{3, 37}, Case{2, 4096}, Case{4, 100000}}) {
    SCOPED_TRACE(c.frameBytes);
    const std::size_t total = (c.frameBytes + 15u) / 16u * 16u * c.count;
    for (std::size_t size = total - 64; size <= total + 64; size += 16) {
      std::vector<std::unique_ptr<std::uint8_t[]>> used;
      for (int k = 0; k < 4; ++k) {
        used.emplace_back(new std::uint8_t[size]);
        std::memset(used.back().get(), 0xA5, size);
      }
    }
    FrameBuffer fb;
    ASSERT_TRUE(fb.Init(c.count, 0, c.frameBytes));
    for (std::uint16_t i = 0; i < c.count; ++i) {
      const std::uint8_t* data = fb.Slot(i)->data;
      ASSERT_EQ(std::count(data, data + c.frameBytes, 0), static_cast<std::ptrdiff_t>(c.frameBytes)) << "slot " << i;
    }
    // A resize gives zeroed slots again.
    for (std::uint16_t i = 0; i < c.count; ++i) WriteNumbered(fb, i + 1u, c.frameBytes);
    ASSERT_TRUE(fb.Resize(c.count + 1, 0));
    for (std::uint16_t i = 0; i <= c.count; ++i) {
      const std::uint8_t* data = fb.Slot(i)->data;
      ASSERT_EQ(std::count(data, data + c.frameBytes, 0), static_cast<std::ptrdiff_t>(c.frameBytes)) << "slot " << i;
    }
  }
}

#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
// Number of pages of [begin, end) (whole pages inside it) that are resident.
std::size_t ResidentPages(const std::uint8_t* begin, const std::uint8_t* end) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / page * page;
  if (last <= first) return 0;
  std::vector<unsigned char> residency((last - first) / page);
  EXPECT_EQ(mincore(reinterpret_cast<void*>(first), last - first, residency.data()), 0);
  return static_cast<std::size_t>(std::count_if(residency.begin(), residency.end(), [](unsigned char r) { return (r & 1) != 0; }));
}

// A large buffer takes no page until a frame is written: slot memory is not cleared by hand.
// (ThreadSanitizer's calloc clears what it hands out.)
TEST(FrameBuffer, SlotPagesAreTouchedOnlyByWrites) {
  constexpr std::uint32_t kBytes = 16u << 20;
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(4, 0, kBytes));
  // From slot 1 on: the allocator may keep its own bookkeeping before slot 0.
  EXPECT_EQ(ResidentPages(fb.Slot(1)->data, fb.Slot(3)->data + kBytes), 0u);
  const auto frame = Frame(kBytes, 7);
  fb.WriteFrame(0, 1, frame.data(), kBytes, 1);
  fb.WriteFrame(1, 2, frame.data(), kBytes, 2);
  EXPECT_GT(ResidentPages(fb.Slot(1)->data, fb.Slot(1)->data + kBytes), 0u);
  EXPECT_EQ(ResidentPages(fb.Slot(3)->data, fb.Slot(3)->data + kBytes), 0u);
}
#endif

// Buffered state after each write, one character per write ('b' buffered, '.' not).
struct ReadinessCase {
  std::uint16_t count;
  std::uint16_t threshold;
  const char* afterEachWrite;
};

class FrameBufferReadiness : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(FrameBufferReadiness, BufferedFromThresholdOnAndKeptThroughWrap) {
  const ReadinessCase& c = GetParam();
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(c.count, c.threshold, 4));
  std::string seen;
  std::string writes;
  for (std::size_t i = 0; c.afterEachWrite[i] != '\0'; ++i) {
    WriteNumbered(fb, static_cast<std::uint32_t>(i), 4);
    seen += fb.IsBuffered() ? 'b' : '.';
    writes += std::to_string(fb.WriteIndex());
  }
  EXPECT_EQ(seen, c.afterEachWrite) << "write indices " << writes;
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameBufferReadiness,
                         ::testing::Values(ReadinessCase{3, 0, "bbbbbb"},
                                           ReadinessCase{4, 2, ".bbbbbbb"},
                                           ReadinessCase{4, 1, "bbbbb"},
                                           ReadinessCase{3, 3, "......"},
                                           ReadinessCase{4, 9, "........"},
                                           ReadinessCase{1, 0, "bbb"}));

TEST(FrameBuffer, RingOverwritesOldestAndNewestFollowsHighestNumber) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(3, 0, 8));
  for (std::uint32_t i = 1; i <= 4; ++i) WriteNumbered(fb, i);
  // Frame 4 went into slot 0 (the ring wrapped), frames 2 and 3 remain in slots 1 and 2.
  EXPECT_EQ(fb.Slot(0)->frameNumber, 4u);
  EXPECT_EQ(fb.Slot(0)->data[0], 4);
  EXPECT_EQ(fb.Slot(1)->frameNumber, 2u);
  EXPECT_EQ(fb.Slot(2)->frameNumber, 3u);
  EXPECT_EQ(fb.WriteIndex(), 1);
  EXPECT_EQ(fb.NewestSlot(), fb.Slot(0));
  EXPECT_EQ(fb.NewestSlot()->startTime, 400);
  EXPECT_EQ(fb.NewestSlot()->endTime, 499);
}

TEST(FrameBuffer, NewestSlotTiesGoToLowestIndexAndCompareUnsigned) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(3, 0, 4));
  const auto data = Frame(4, 9);
  // The first frame of a renderer has number 0, like the empty slots: it is still the newest.
  fb.WriteFrame(0, 99, data.data(), 4, 0);
  EXPECT_EQ(fb.NewestSlot(), fb.Slot(0));
  EXPECT_TRUE(fb.NewestSlot()->HasFrame());
  // Equal numbers in slots 1 and 2: slot 1 wins.
  fb.WriteFrame(100, 199, data.data(), 4, 5);
  fb.WriteFrame(200, 299, data.data(), 4, 5);
  EXPECT_EQ(fb.NewestSlot(), fb.Slot(1));
  // 0xFFFFFFFF is the highest number (unsigned comparison).
  fb.WriteFrame(300, 399, data.data(), 4, 0xFFFFFFFFu);
  EXPECT_EQ(fb.NewestSlot(), fb.Slot(0));
}

TEST(FrameBuffer, SlotAtTimeSearchesFromSearchStartAndWraps) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(4, 0, 4));
  const auto data = Frame(4, 0);
  fb.WriteFrame(0, 100, data.data(), 4, 1);    // slot 0
  fb.WriteFrame(50, 150, data.data(), 4, 2);   // slot 1, overlaps slot 0 at 50..100
  fb.WriteFrame(200, 300, data.data(), 4, 3);  // slot 2
  // slot 3 stays empty: times -1.

  struct Step {
    ReferenceTime time;
    std::int32_t expectIndex;  // -1: none
    std::uint16_t searchStartAfter;
  };
  const Step steps[] = {
      {75, 0, 0},    // both 0 and 1 match; the search starts at 0
      {120, 1, 1},   // only slot 1
      {75, 1, 1},    // from searchStart 1: slot 1 is reached before slot 0
      {300, 2, 2},   // inclusive end
      {10, 0, 0},    // wraps from 2 past 3 to 0
      {175, -1, 0},  // a gap: none, searchStart unchanged
      {-1, 3, 3},    // matches the empty slot (both times -1); callers test HasFrame
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.time);
    FrameSlot* slot = fb.SlotAtTime(s.time);
    EXPECT_EQ(fb.IndexOf(slot), s.expectIndex);
    EXPECT_EQ(fb.SearchStart(), s.searchStartAfter);
  }
  EXPECT_FALSE(fb.SlotAtTime(-1)->HasFrame());
}

TEST(FrameBuffer, FlushRewindsButKeepsFrames) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(4, 2, 4));
  for (std::uint32_t i = 1; i <= 3; ++i) WriteNumbered(fb, i, 4);
  ASSERT_NE(fb.SlotAtTime(250), nullptr);
  ASSERT_TRUE(fb.IsBuffered());
  fb.Flush();
  EXPECT_EQ(fb.WriteIndex(), 0);
  EXPECT_EQ(fb.SearchStart(), 0);
  EXPECT_FALSE(fb.IsBuffered());
  // Old frames stay visible by number and by time until overwritten.
  EXPECT_EQ(fb.NewestSlot()->frameNumber, 3u);
  EXPECT_NE(fb.SlotAtTime(150), nullptr);
  // With threshold 2 and 4 slots, the slot behind write index 0 is slot 2.
  EXPECT_EQ(fb.SlotBehindWrite(), fb.Slot(2));
  // The next write goes to slot 0 again.
  WriteNumbered(fb, 7, 4);
  EXPECT_EQ(fb.Slot(0)->frameNumber, 7u);
}

TEST(FrameBuffer, SlotBehindWriteStaysInsideTheRing) {
  struct Case {
    std::uint16_t count, threshold, writes;
    std::int32_t expect;
  };
  const Case cases[] = {
      {4, 2, 0, 2}, {4, 2, 1, 3}, {4, 2, 2, 0}, {3, 0, 2, 2},
      {3, 3, 0, 0},   // threshold equal to the count
      {3, 7, 1, 0},   // threshold above the count (the host can ask for one): wraps, stays inside
      {2, 65535, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << "/" << c.threshold << " after " << c.writes);
    FrameBuffer fb;
    ASSERT_TRUE(fb.Init(c.count, c.threshold, 4));
    for (std::uint16_t i = 0; i < c.writes; ++i) WriteNumbered(fb, i + 1u, 4);
    EXPECT_EQ(fb.IndexOf(fb.SlotBehindWrite()), c.expect);
  }
}

TEST(FrameBuffer, ResizeKeepsOrDropsFrames) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(4, 2, 16));
  for (std::uint32_t i = 1; i <= 2; ++i) WriteNumbered(fb, i, 16);
  ASSERT_TRUE(fb.IsBuffered());

  // Same values: everything kept.
  EXPECT_TRUE(fb.Resize(4, 2));
  EXPECT_TRUE(fb.IsBuffered());
  EXPECT_EQ(fb.NewestSlot()->frameNumber, 2u);
  EXPECT_EQ(fb.WriteIndex(), 2);

  // Count 0: nothing happens.
  EXPECT_TRUE(fb.Resize(0, 1));
  EXPECT_EQ(fb.Count(), 4);
  EXPECT_EQ(fb.NewestSlot()->frameNumber, 2u);

  // A different threshold alone drops every frame and clears buffered; the frame size stays.
  EXPECT_TRUE(fb.Resize(4, 1));
  EXPECT_EQ(fb.Count(), 4);
  EXPECT_EQ(fb.ReadyThreshold(), 1);
  EXPECT_EQ(fb.Capacity(), 16u);
  EXPECT_FALSE(fb.IsBuffered());
  EXPECT_FALSE(fb.NewestSlot()->HasFrame());

  WriteNumbered(fb, 5, 16);
  EXPECT_TRUE(fb.Resize(6, 2));
  EXPECT_EQ(fb.Count(), 6);
  EXPECT_EQ(fb.FrameBytes(), 16u);
  for (std::uint16_t i = 0; i < 6; ++i) EXPECT_FALSE(fb.Slot(i)->HasFrame());
}

// Slot memory blocks above `bytes` cannot be allocated while it exists.
class AllocationLimit {
 public:
  explicit AllocationLimit(std::uint64_t bytes) { FrameBuffer::LimitAllocationForTesting(bytes); }
  ~AllocationLimit() { FrameBuffer::LimitAllocationForTesting(0); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

// A resize that cannot allocate leaves the buffer as it was, frames and frame size included,
// so that a later resize to a size that fits works.
TEST(FrameBuffer, AFailedResizeKeepsTheBuffer) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(4, 2, 16));
  for (std::uint32_t i = 1; i <= 3; ++i) WriteNumbered(fb, i, 16);
  const std::uint8_t* memory = fb.Slot(0)->data;
  {
    const AllocationLimit limit(50);  // four slots of 16 bytes no longer fit
    EXPECT_FALSE(fb.Resize(16, 2));
    EXPECT_FALSE(fb.Resize(4, 3));
  }
  EXPECT_EQ(fb.Count(), 4);
  EXPECT_EQ(fb.ReadyThreshold(), 2);
  EXPECT_EQ(fb.Capacity(), 16u);
  EXPECT_EQ(fb.FrameBytes(), 16u);
  EXPECT_EQ(fb.Slot(0)->data, memory);
  EXPECT_TRUE(fb.IsBuffered());
  EXPECT_EQ(fb.WriteIndex(), 3);
  ASSERT_TRUE(fb.NewestSlot()->HasFrame());
  EXPECT_EQ(fb.NewestSlot()->frameNumber, 3u);
  EXPECT_EQ(fb.NewestSlot()->data[15], 3);

  ASSERT_TRUE(fb.Resize(6, 2));
  EXPECT_EQ(fb.Count(), 6);
  EXPECT_EQ(fb.Capacity(), 16u);
  WriteNumbered(fb, 9, 16);
  EXPECT_EQ(fb.NewestSlot()->data[15], 9);
}

// An Init that cannot allocate leaves no slots but keeps the frame size, for a later resize.
TEST(FrameBuffer, AFailedInitKeepsTheFrameSize) {
  FrameBuffer fb;
  {
    const AllocationLimit limit(100);
    EXPECT_FALSE(fb.Init(8, 2, 16));
  }
  EXPECT_EQ(fb.Count(), 0);
  EXPECT_EQ(fb.NewestSlot(), nullptr);
  EXPECT_EQ(fb.FrameBytes(), 16u);
  ASSERT_TRUE(fb.Resize(3, 0));
  EXPECT_EQ(fb.Capacity(), 16u);
  WriteNumbered(fb, 1, 16);
  EXPECT_EQ(fb.NewestSlot()->data[0], 1);
}

// Slot memory left for the first frame: no block is asked for (an allocation limit of one
// byte refuses any) until AllocateSlotMemory; before it the slots are empty and writes store
// nothing; resizes make empty slots again; a failed allocation leaves no slots, and a resize
// then makes pending slots again. Once taken, the memory is as Init's, and resizes allocate.
TEST(FrameBuffer, SlotMemoryTakenAtTheFirstFrame) {
  constexpr std::uint32_t kBytes = 201326592;  // a 16384 x 12288 DXT5 frame
  FrameBuffer fb;
  {
    const AllocationLimit nothing(1);
    ASSERT_TRUE(fb.Init(3, 0, kBytes, SlotMemory::kAtFirstFrame));
    EXPECT_TRUE(fb.SlotMemoryPending());
    EXPECT_EQ(fb.Count(), 3);
    EXPECT_EQ(fb.Capacity(), kBytes);
    for (std::uint16_t i = 0; i < 3; ++i) EXPECT_EQ(fb.Slot(i)->data, nullptr);
    EXPECT_EQ(fb.WriteSlotData(), nullptr);
    const auto data = Frame(64, 1);
    fb.WriteFrame(0, 10, data.data(), 64, 1);
    fb.CommitWriteSlot(10, 20, 2);
    EXPECT_FALSE(fb.NewestSlot()->HasFrame());
    EXPECT_EQ(fb.WriteIndex(), 0);
    EXPECT_FALSE(fb.IsBuffered());

    ASSERT_TRUE(fb.Resize(4, 2));
    EXPECT_TRUE(fb.SlotMemoryPending());
    EXPECT_EQ(fb.Count(), 4);
    EXPECT_EQ(fb.Slot(3)->data, nullptr);

    EXPECT_FALSE(fb.AllocateSlotMemory());
    EXPECT_FALSE(fb.SlotMemoryPending());
    EXPECT_EQ(fb.Count(), 0);
    EXPECT_EQ(fb.FrameBytes(), kBytes);
    ASSERT_TRUE(fb.Resize(4, 2));
    EXPECT_TRUE(fb.SlotMemoryPending());
    EXPECT_EQ(fb.Count(), 4);
  }
  fb.Free();
  ASSERT_TRUE(fb.Init(2, 0, 37, SlotMemory::kAtFirstFrame));
  ASSERT_TRUE(fb.AllocateSlotMemory());
  EXPECT_FALSE(fb.SlotMemoryPending());
  EXPECT_TRUE(fb.AllocateSlotMemory());  // nothing pending: nothing to do
  for (std::uint16_t i = 0; i < 2; ++i) {
    const std::uint8_t* data = fb.Slot(i)->data;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 16, 0u);
    EXPECT_EQ(std::count(data, data + 37, 0), 37);
  }
  WriteNumbered(fb, 5, 37);
  EXPECT_EQ(fb.NewestSlot()->data[36], 5);
  {
    const AllocationLimit nothing(1);
    EXPECT_FALSE(fb.Resize(3, 0));  // taken memory: a resize allocates at once
  }
  ASSERT_TRUE(fb.Resize(3, 0));
  EXPECT_FALSE(fb.SlotMemoryPending());
  EXPECT_NE(fb.Slot(2)->data, nullptr);

  // A frame size of 0 needs no memory: nothing is pending and writes store times.
  ASSERT_TRUE(fb.Init(2, 0, 0, SlotMemory::kAtFirstFrame));
  EXPECT_FALSE(fb.SlotMemoryPending());
  fb.WriteFrame(0, 10, nullptr, 0, 1);
  EXPECT_TRUE(fb.Slot(0)->HasFrame());
}

// Memory taken for a first frame that then did not keep it goes back: the slots are pending
// again, while a holder of the block still has it. Once a slot holds a frame it stays.
TEST(FrameBuffer, SlotMemoryGivenBackBeforeAnyFrame) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(3, 0, 64, SlotMemory::kAtFirstFrame));
  EXPECT_EQ(fb.MemoryBlock(), nullptr);
  ASSERT_TRUE(fb.AllocateSlotMemory());
  const std::shared_ptr<const void> held = fb.MemoryBlock();
  ASSERT_NE(held, nullptr);
  std::uint8_t* data = fb.WriteSlotData();
  fb.ReturnSlotMemory();
  EXPECT_TRUE(fb.SlotMemoryPending());
  EXPECT_EQ(fb.MemoryBlock(), nullptr);
  EXPECT_EQ(fb.WriteSlotData(), nullptr);
  std::fill(data, data + 64, 0x5A);  // still the holder's
  EXPECT_EQ(held.use_count(), 1);

  ASSERT_TRUE(fb.AllocateSlotMemory());
  WriteNumbered(fb, 1, 64);
  fb.ReturnSlotMemory();
  EXPECT_FALSE(fb.SlotMemoryPending());
  EXPECT_EQ(fb.NewestSlot()->data[0], 1);

  // Memory taken at Init is never given back.
  ASSERT_TRUE(fb.Init(2, 0, 64));
  fb.ReturnSlotMemory();
  EXPECT_FALSE(fb.SlotMemoryPending());
  EXPECT_NE(fb.WriteSlotData(), nullptr);
}

TEST(FrameBuffer, FrameSizeZeroStoresTimesAndCopiesNothing) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(3, 0, 0));
  EXPECT_EQ(fb.Slot(0)->data, nullptr);
  EXPECT_EQ(fb.WriteSlotData(), nullptr);
  const auto data = Frame(64, 1);
  fb.WriteFrame(10, 20, data.data(), 64, 1);
  EXPECT_TRUE(fb.Slot(0)->HasFrame());
  EXPECT_EQ(fb.Slot(0)->frameNumber, 1u);
  EXPECT_TRUE(fb.IsBuffered());
  EXPECT_EQ(fb.NewestSlot(), fb.Slot(0));
}

TEST(FrameBuffer, WriteCopiesAtMostCapacityAndShortFramesFillTheFront) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(1, 0, 10));
  const auto big = Frame(1000, 0xAB);  // far beyond the capacity: only 10 bytes are read
  fb.WriteFrame(0, 1, big.data(), static_cast<std::int64_t>(big.size()), 1);
  for (int b = 0; b < 10; ++b) ASSERT_EQ(fb.Slot(0)->data[b], 0xAB);

  const auto small = Frame(4, 0x11);
  fb.WriteFrame(2, 3, small.data(), 4, 2);
  const std::uint8_t* d = fb.Slot(0)->data;
  EXPECT_EQ(std::vector<std::uint8_t>(d, d + 10),
            (std::vector<std::uint8_t>{0x11, 0x11, 0x11, 0x11, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));

  // No source or a negative length copies nothing but still stores the frame's times.
  fb.WriteFrame(4, 5, nullptr, 10, 3);
  fb.WriteFrame(6, 7, small.data(), -5, 4);
  EXPECT_EQ(d[0], 0x11);
  EXPECT_EQ(fb.Slot(0)->startTime, 6);
  EXPECT_EQ(fb.Slot(0)->frameNumber, 4u);
}

TEST(FrameBuffer, InPlaceDecodeMarksTheSlotEmptyUntilCommitted) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(2, 0, 8));
  WriteNumbered(fb, 1);
  WriteNumbered(fb, 2);
  ASSERT_EQ(fb.WriteIndex(), 0);
  ASSERT_EQ(fb.NewestSlot(), fb.Slot(1));

  // Slot 0 (frame 1) is about to be decoded into.
  EXPECT_EQ(fb.WriteSlotData(), fb.Slot(0)->data);
  fb.MarkWriteSlotEmpty();
  EXPECT_FALSE(fb.Slot(0)->HasFrame());
  EXPECT_EQ(fb.Slot(0)->frameNumber, 0u);
  EXPECT_EQ(fb.WriteIndex(), 0);
  EXPECT_EQ(fb.SlotAtTime(150), nullptr);  // frame 1's old time no longer matches
  EXPECT_EQ(fb.NewestSlot(), fb.Slot(1));

  // A failed decode leaves the empty slot and the write position where they are.
  fb.MarkWriteSlotEmpty();
  EXPECT_EQ(fb.WriteIndex(), 0);

  fb.CommitWriteSlot(300, 399, 3);
  EXPECT_TRUE(fb.Slot(0)->HasFrame());
  EXPECT_EQ(fb.WriteIndex(), 1);
  EXPECT_EQ(fb.NewestSlot(), fb.Slot(0));
}

TEST(FrameBuffer, PinCounts) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(3, 0, 4));
  EXPECT_FALSE(fb.AnyPinned());
  fb.PinSlot(1);
  fb.PinSlot(1);
  EXPECT_TRUE(fb.IsPinned(1));
  EXPECT_FALSE(fb.IsPinned(0));
  EXPECT_TRUE(fb.AnyPinned());
  fb.UnpinSlot(1);
  EXPECT_TRUE(fb.IsPinned(1));  // still pinned by the second reader
  fb.UnpinSlot(1);
  EXPECT_FALSE(fb.AnyPinned());
  fb.UnpinSlot(1);  // an unbalanced unpin does not wrap the count
  EXPECT_FALSE(fb.IsPinned(1));
  fb.PinSlot(7);  // out of range: ignored
  EXPECT_FALSE(fb.IsPinned(7));
  EXPECT_FALSE(fb.AnyPinned());

  // Pins survive writes and flushes (they belong to the reader), not a re-initialisation.
  fb.PinSlot(0);
  WriteNumbered(fb, 1, 4);
  fb.Flush();
  EXPECT_TRUE(fb.IsPinned(0));
  fb.UnpinSlot(0);
  EXPECT_EQ(fb.IndexOf(nullptr), -1);
  FrameSlot foreign;
  EXPECT_EQ(fb.IndexOf(&foreign), -1);
}

TEST(FrameBuffer, FreeReturnsToTheNewState) {
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(4, 2, 32));
  WriteNumbered(fb, 1, 32);
  WriteNumbered(fb, 2, 32);
  fb.Free();
  EXPECT_EQ(fb.Count(), 0);
  EXPECT_EQ(fb.ReadyThreshold(), 0);
  EXPECT_EQ(fb.Capacity(), 0u);
  EXPECT_EQ(fb.FrameBytes(), 0u);
  EXPECT_EQ(fb.WriteIndex(), 0);
  EXPECT_FALSE(fb.IsBuffered());
  EXPECT_EQ(fb.NewestSlot(), nullptr);
  // Init over an initialised buffer replaces it.
  ASSERT_TRUE(fb.Init(2, 0, 8));
  ASSERT_TRUE(fb.Init(3, 1, 8));
  EXPECT_EQ(fb.Count(), 3);
}

TEST(FrameBuffer, InitThatCannotAllocateLeavesNoSlots) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer allocators abort on impossible sizes instead of failing";
#else
  FrameBuffer fb;
  ASSERT_TRUE(fb.Init(2, 0, 8));
  // 65535 slots of 4 GiB: the 64-bit size is computed correctly and cannot be allocated.
  EXPECT_FALSE(fb.Init(65535, 0, 0xFFFFFFF0u));
  EXPECT_EQ(fb.Count(), 0);
  EXPECT_EQ(fb.NewestSlot(), nullptr);
  const auto data = Frame(4, 1);
  fb.WriteFrame(0, 1, data.data(), 4, 1);  // harmless
#endif
}

}  // namespace
