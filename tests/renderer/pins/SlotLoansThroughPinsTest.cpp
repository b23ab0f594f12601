// Frames written by upstream straight into DSMemoryRenderer's slots: the allocator the input
// pin offers lends the write slot to the sample upstream is about to fill, unless the frame
// buffer shows that slot; the renderer then only commits the frame's times. Through connected
// pins with a manual clock, as in the other pin tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "PinsTestSupport.h"

namespace {

constexpr LONG kFrameBytes = 16;  // RGB32 2 x 2
constexpr REFERENCE_TIME kDuration = 400000;

CMediaType Rgb2x2() {
  VideoFormat f;
  f.width = 2;
  f.height = 2;
  f.avgTimePerFrame = kDuration;
  return MakeType(f);
}

// Buffers of exactly the slot's size, so that the renderer may lend its slots.
RendererGraphOptions Lending(std::uint16_t slots, std::uint16_t threshold = 0) {
  return {.slots = slots, .threshold = threshold, .bufferCount = 3, .bufferSize = kFrameBytes};
}

TestSample Frame(int n) {
  return TestSample::Bytes(Filled(kFrameBytes, static_cast<BYTE>(0x10 + n))).Times(n * kDuration, (n + 1) * kDuration);
}

// The frame with number n's times, as stored (PinFrameAtTime by its middle), and its bytes.
std::vector<BYTE> BytesOfFrameAt(DSMemoryRenderer* r, int n) {
  return SlotBytes(r->PinFrameAtTime(n * kDuration + kDuration / 2));
}

// Every frame goes into a slot the sample was given: no sample of the pool takes memory of its
// own, and the ring holds the frames as they were delivered.
TEST(SlotLoans, FramesGoStraightIntoTheSlots) {
  RendererGraph g(Rgb2x2(), Lending(3));
  ASSERT_EQ(g.Connect(), S_OK);
  DSMemoryRenderer* r = g.renderer();
  g.clock()->SetTime(100 * UNITS);  // every frame is due when it arrives
  ASSERT_EQ(g.graph.Run(0), S_OK);
  for (int n = 0; n < 7; ++n) {
    ASSERT_EQ(g.src->Push(Frame(n)), S_OK);
    EXPECT_EQ(SlotBytes(r->PinNewestFrame()), Filled(kFrameBytes, static_cast<BYTE>(0x10 + n)));
  }
  EXPECT_EQ(r->LoansForTesting(), 7u);
  EXPECT_EQ(g.allocator()->BuffersWithMemoryForTesting(), 0);
  for (int n = 4; n < 7; ++n) EXPECT_EQ(BytesOfFrameAt(r, n), Filled(kFrameBytes, static_cast<BYTE>(0x10 + n))) << n;
}

// While upstream fills a lent slot (here: the sample waits for its time), that slot holds no
// frame, and a reader never sees it. The slots the frame buffer shows are not lent: their
// frames stay whole until the sample is rendered, which then copies it as before.
TEST(SlotLoans, SlotsTheBufferShowsAreNotLent) {
  struct Row {
    const char* name;
    std::uint16_t slots;
    int framesBefore;  // frames 0 .. framesBefore - 1 stored first
    bool flush;        // FlushFrames after them: the write slot is 0 again
    enum class Reader { kNone, kFoundByTime, kPinnedBehindWrite } reader;
    bool lent;
  };
  using Reader = Row::Reader;
  const Row rows[] = {
      {"the oldest frame is lent", 3, 3, false, Reader::kNone, true},
      {"one slot: the newest frame", 1, 1, false, Reader::kNone, false},
      {"after a flush the write slot holds the newest frame", 3, 4, true, Reader::kNone, false},
      {"after a flush the write slot holds an older frame", 3, 3, true, Reader::kNone, true},
      {"the frame found by time", 3, 3, false, Reader::kFoundByTime, false},
      {"a pinned frame", 3, 3, false, Reader::kPinnedBehindWrite, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RendererGraph g(Rgb2x2(), Lending(row.slots));
    ASSERT_EQ(g.Connect(), S_OK);
    DSMemoryRenderer* r = g.renderer();
    g.clock()->SetTime(UNITS);
    ASSERT_EQ(g.graph.Run(0), S_OK);
    for (int n = 0; n < row.framesBefore; ++n) ASSERT_EQ(g.src->Push(Frame(n)), S_OK);
    if (row.flush) r->FlushFrames();
    // The frame in the write slot, the one a loan would take.
    const int writeSlotFrame = row.flush ? (row.framesBefore - 1) / row.slots * row.slots : row.framesBefore - row.slots;
    PinnedFrame reader;
    if (row.reader == Reader::kFoundByTime) {
      ASSERT_FALSE(BytesOfFrameAt(r, writeSlotFrame).empty());
    } else if (row.reader == Reader::kPinnedBehindWrite) {
      reader = r->PinSlotBehindWrite();  // threshold 0: the write slot itself
      ASSERT_EQ(reader.StartTime(), writeSlotFrame * kDuration);
    }
    const std::uint64_t loansBefore = r->LoansForTesting();

    auto waiting = g.src->PushAsync(Frame(100));  // due at 4 s
    g.clock()->WaitForPendingAdvisesForTesting(1);
    EXPECT_EQ(r->LoansForTesting() - loansBefore, row.lent ? 1u : 0u);
    const std::vector<BYTE> written = Filled(kFrameBytes, static_cast<BYTE>(0x10 + writeSlotFrame));
    if (row.lent) {
      EXPECT_TRUE(BytesOfFrameAt(r, writeSlotFrame).empty()) << "the lent slot holds no frame";
      if (row.slots > 1 && !row.flush) {
        // The slot behind the write slot (threshold 0) is read as the oldest frame still held.
        EXPECT_EQ(r->PinSlotBehindWrite().StartTime(), (writeSlotFrame + 1) * kDuration);
      }
    } else {
      EXPECT_EQ(row.reader == Reader::kPinnedBehindWrite ? SlotBytes(reader) : BytesOfFrameAt(r, writeSlotFrame), written);
    }
    reader.Reset();
    g.clock()->SetTime(9 * UNITS);
    EXPECT_EQ(waiting.get(), S_OK);
    EXPECT_EQ(SlotBytes(r->PinNewestFrame()), Filled(kFrameBytes, 0x10 + 100));
    EXPECT_EQ(r->PinNewestFrame().StartTime(), 100 * kDuration);
    EXPECT_EQ(g.allocator()->BuffersWithMemoryForTesting(), row.lent ? 0 : 1);
  }
}

// The held preroll sample is its slot's frame; rendered again when the graph runs, it is copied
// into the next slot, as any sample is, and the ring keeps both.
TEST(SlotLoans, HeldPrerollSampleIsStoredTwice) {
  for (std::uint16_t slots : {1, 2, 3}) {
    SCOPED_TRACE(slots);
    RendererGraph g(Rgb2x2(), Lending(slots));
    ASSERT_EQ(g.Connect(), S_OK);
    DSMemoryRenderer* r = g.renderer();
    g.graph.Pause();
    auto held = g.src->PushAsync(Frame(5));
    FILTER_STATE state;
    ASSERT_EQ(g.graph.GetState(INFINITE, &state), S_OK);
    EXPECT_EQ(r->LoansForTesting(), 1u);
    ASSERT_EQ(g.graph.Run(0), S_OK);
    g.clock()->SetTime(10 * UNITS);
    EXPECT_EQ(held.get(), S_OK);
    EXPECT_EQ(r->framesReceived, 2u);
    EXPECT_EQ(r->PinNewestFrame().FrameNumber(), 1u);
    EXPECT_EQ(SlotBytes(r->PinNewestFrame()), Filled(kFrameBytes, 0x15));
    if (slots > 1) {
      std::scoped_lock guard(r->lock);
      const FrameSlot* first = r->frameBuffer->Slot(0);
      EXPECT_EQ(first->frameNumber, 0u);
      EXPECT_EQ(first->startTime, 5 * kDuration);
      EXPECT_EQ(first->data[0], 0x15);
    }
    ASSERT_EQ(g.src->Push(Frame(6)), S_OK);
    EXPECT_EQ(SlotBytes(r->PinNewestFrame()), Filled(kFrameBytes, 0x16));
  }
}

// A resize while a slot is lent waits for nothing: the sample keeps its memory and is copied
// into the new ring when it is rendered. The renderer may go while a sample is out: the memory
// stays the sample's until it comes back.
TEST(SlotLoans, LentMemoryOutlivesAResizeAndTheRenderer) {
  {
    RendererGraph g(Rgb2x2(), Lending(3));
    ASSERT_EQ(g.Connect(), S_OK);
    DSMemoryRenderer* r = g.renderer();
    g.clock()->SetTime(UNITS);
    ASSERT_EQ(g.graph.Run(0), S_OK);
    ASSERT_EQ(g.src->Push(Frame(0)), S_OK);
    auto waiting = g.src->PushAsync(Frame(100));
    g.clock()->WaitForPendingAdvisesForTesting(1);
    EXPECT_EQ(r->LoansForTesting(), 2u);
    ASSERT_TRUE(r->ResizeFrames(5, 0));
    g.clock()->SetTime(9 * UNITS);
    EXPECT_EQ(waiting.get(), S_OK);
    EXPECT_EQ(SlotBytes(r->PinNewestFrame()), Filled(kFrameBytes, 0x10 + 100));
    ASSERT_EQ(g.src->Push(Frame(101)), S_OK);
    EXPECT_EQ(SlotBytes(r->PinNewestFrame()), Filled(kFrameBytes, 0x10 + 101));
  }
  auto g = std::make_unique<RendererGraph>(Rgb2x2(), Lending(3));
  ASSERT_EQ(g->Connect(), S_OK);
  ASSERT_EQ(g->graph.Run(0), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(g->allocator()->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(g->renderer()->LoansForTesting(), 1u);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  g.reset();  // stops, disconnects and destroys the renderer
  std::memset(data, 0x77, kFrameBytes);
  sample->Release();
}

// The first frame takes the slot memory when its slot is lent; one delivered shorter than a
// whole frame is not kept and gives the memory back, as a copied one would not have taken it.
TEST(SlotLoans, AShortFirstFrameGivesTheSlotMemoryBack) {
  RendererGraph g(Rgb2x2(), Lending(3));
  ASSERT_EQ(g.Connect(), S_OK);
  DSMemoryRenderer* r = g.renderer();
  g.clock()->SetTime(100 * UNITS);
  ASSERT_EQ(g.graph.Run(0), S_OK);
  const auto pending = [&] {
    std::scoped_lock guard(r->lock);
    return r->frameBuffer->SlotMemoryPending();
  };
  EXPECT_TRUE(pending());
  ASSERT_EQ(g.src->Push(TestSample::Bytes(Filled(kFrameBytes / 2, 0x31)).Times(0, kDuration)), S_OK);
  EXPECT_EQ(r->LoansForTesting(), 1u);
  EXPECT_TRUE(pending());
  EXPECT_FALSE(r->PinNewestFrame());
  ASSERT_EQ(g.src->Push(Frame(1)), S_OK);
  EXPECT_EQ(r->LoansForTesting(), 2u);
  EXPECT_FALSE(pending());
  EXPECT_EQ(SlotBytes(r->PinNewestFrame()), Filled(kFrameBytes, 0x11));
  EXPECT_EQ(g.allocator()->BuffersWithMemoryForTesting(), 0);
}

// Upstream asks for a second sample while the lent one is out and delivers it first: that
// frame is dropped, and the lent slot gets exactly the frame written into it.
TEST(SlotLoans, AFrameDeliveredAheadOfTheLentOneIsDropped) {
  RendererGraph g(Rgb2x2(), Lending(3));
  ASSERT_EQ(g.Connect(), S_OK);
  DSMemoryRenderer* r = g.renderer();
  g.clock()->SetTime(100 * UNITS);
  ASSERT_EQ(g.graph.Run(0), S_OK);
  TestPtr<IMemInputPin> input;
  ASSERT_EQ(g.input()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.out())), S_OK);
  IMediaSample* lent = nullptr;
  IMediaSample* own = nullptr;
  ASSERT_EQ(g.allocator()->GetBuffer(&lent, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(g.allocator()->GetBuffer(&own, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(r->LoansForTesting(), 1u);
  EXPECT_EQ(g.allocator()->BuffersWithMemoryForTesting(), 1);
  for (auto [sample, fill, n] : {std::tuple{lent, BYTE{0xAA}, 0}, std::tuple{own, BYTE{0xBB}, 1}}) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memset(data, fill, kFrameBytes);
    REFERENCE_TIME start = n * kDuration, end = start + kDuration;
    sample->SetTime(&start, &end);
  }
  EXPECT_EQ(input->Receive(own), S_OK);
  EXPECT_EQ(input->Receive(lent), S_OK);
  lent->Release();
  own->Release();
  EXPECT_EQ(r->framesReceived, 2u);
  EXPECT_TRUE(BytesOfFrameAt(r, 1).empty());
  EXPECT_EQ(BytesOfFrameAt(r, 0), Filled(kFrameBytes, 0xAA));
  EXPECT_EQ(r->PinNewestFrame().FrameNumber(), 1u);
}

// An upstream that does not take the renderer's allocator (the platform's own decoders may
// insist on theirs) gets nothing lent; its frames are copied.
TEST(SlotLoans, SamplesOfAnotherAllocatorAreCopied) {
  RendererGraph g(Rgb2x2(), Lending(3));
  int proposals = 0;
  g.src->adjustAllocator = [&](ALLOCATOR_PROPERTIES& p) {
    if (proposals++ == 0) p.cBuffers = -1;  // the renderer's allocator refuses: the source's own
  };
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(proposals, 2);
  DSMemoryRenderer* r = g.renderer();
  g.clock()->SetTime(100 * UNITS);
  ASSERT_EQ(g.graph.Run(0), S_OK);
  for (int n = 0; n < 4; ++n) ASSERT_EQ(g.src->Push(Frame(n)), S_OK);
  EXPECT_EQ(r->LoansForTesting(), 0u);
  for (int n = 1; n < 4; ++n) EXPECT_EQ(BytesOfFrameAt(r, n), Filled(kFrameBytes, static_cast<BYTE>(0x10 + n))) << n;
}

}  // namespace
