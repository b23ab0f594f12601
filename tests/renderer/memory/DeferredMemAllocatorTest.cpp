// CDeferredMemAllocator, the allocator the renderer's input pin offers: the standard
// allocator's answers, with each buffer's memory taken at its first hand-out.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "RendererTestUtil.h"
#include "renderer/DeferredMemAllocator.h"

namespace {

// One reference to an allocator, released at the end.
class AllocatorRef {
 public:
  explicit AllocatorRef(HRESULT (*create)(IMemAllocator**)) { EXPECT_EQ(create(&allocator_), S_OK); }
  ~AllocatorRef() {
    if (allocator_ != nullptr) allocator_->Release();
  }
  AllocatorRef(const AllocatorRef&) = delete;
  AllocatorRef& operator=(const AllocatorRef&) = delete;
  IMemAllocator* operator->() const { return allocator_; }
  IMemAllocator* get() const { return allocator_; }
  CDeferredMemAllocator* deferred() const { return static_cast<CDeferredMemAllocator*>(allocator_); }

 private:
  IMemAllocator* allocator_ = nullptr;
};

HRESULT Set(IMemAllocator* a, LONG buffers, LONG bytes, LONG align = 1, LONG prefix = 0,
            ALLOCATOR_PROPERTIES* actual = nullptr) {
  ALLOCATOR_PROPERTIES want{buffers, bytes, align, prefix};
  ALLOCATOR_PROPERTIES got{};
  const HRESULT hr = a->SetProperties(&want, &got);
  if (actual != nullptr) *actual = got;
  return hr;
}

class LimitedAllocation {
 public:
  explicit LimitedAllocation(std::int64_t bytes) { CDeferredMemAllocator::LimitAllocationForTesting(bytes); }
  ~LimitedAllocation() { CDeferredMemAllocator::LimitAllocationForTesting(0); }
  LimitedAllocation(const LimitedAllocation&) = delete;
  LimitedAllocation& operator=(const LimitedAllocation&) = delete;
};

// The same steps on the standard allocator and on the deferred one answer alike: a compact
// trace of each step's result and of what it observes.
std::vector<std::string> Trace(IMemAllocator* a) {
  std::vector<std::string> trace;
  auto note = [&](const char* step, HRESULT hr) { trace.push_back(std::string(step) + " " + std::to_string(hr)); };
  IMediaSample* s = nullptr;
  note("get before commit", a->GetBuffer(&s, nullptr, nullptr, 0));
  note("commit before size", a->Commit());
  ALLOCATOR_PROPERTIES actual{};
  note("bad alignment", Set(a, 2, 100, 3));
  note("negative count", Set(a, -1, 100));
  note("negative size", Set(a, 2, -1));
  note("negative prefix", Set(a, 2, 100, 1, -1));
  note("too large", Set(a, 2, 0x7FFFFFF0, 64));
  note("rounded", Set(a, 2, 100, 16, 4, &actual));
  trace.push_back("actual " + std::to_string(actual.cBuffers) + " " + std::to_string(actual.cbBuffer) + " " +
                  std::to_string(actual.cbAlign) + " " + std::to_string(actual.cbPrefix));
  note("commit", a->Commit());
  note("commit again", a->Commit());
  note("set while committed", Set(a, 3, 100));
  IMediaSample* first = nullptr;
  IMediaSample* second = nullptr;
  REFERENCE_TIME start = 10, end = 20;
  note("get", a->GetBuffer(&first, &start, &end, AM_GBF_NOTASYNCPOINT));
  REFERENCE_TIME gotStart = 0, gotEnd = 0;
  note("times", first->GetTime(&gotStart, &gotEnd));
  trace.push_back("at " + std::to_string(gotStart) + " " + std::to_string(gotEnd));
  note("sync point", first->IsSyncPoint());
  trace.push_back("size " + std::to_string(first->GetSize()) + " actual " + std::to_string(first->GetActualDataLength()));
  note("get second", a->GetBuffer(&second, nullptr, nullptr, 0));
  note("no wait", a->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT));
  note("release buffer", a->ReleaseBuffer(first));
  first->SetDiscontinuity(TRUE);
  first->Release();
  first->Release();  // once too often: ignored
  note("get again", a->GetBuffer(&first, nullptr, nullptr, 0));
  note("discontinuity cleared", first->IsDiscontinuity());
  note("decommit", a->Decommit());
  note("get after decommit", a->GetBuffer(&s, nullptr, nullptr, 0));
  note("set while out", Set(a, 3, 100));
  note("commit again while out", a->Commit());
  note("decommit", a->Decommit());
  first->Release();
  second->Release();
  note("set when back", Set(a, 1, 64));
  note("commit", a->Commit());
  note("decommit", a->Decommit());
  return trace;
}

TEST(DeferredMemAllocator, AnswersAsTheStandardAllocator) {
  AllocatorRef standard(&CMemAllocator::Create);
  AllocatorRef deferred(&CDeferredMemAllocator::Create);
  EXPECT_EQ(Trace(deferred.get()), Trace(standard.get()));
}

// Commit asks for no memory at all (an allocation limit of one byte refuses any); each sample
// gets its buffer at its first hand-out, aligned after the prefix, and keeps it through its
// recycling; a buffer that cannot be had fails that GetBuffer only.
TEST(DeferredMemAllocator, BuffersGetMemoryAtTheirFirstHandOut) {
  AllocatorRef a(&CDeferredMemAllocator::Create);
  {
    const LimitedAllocation nothing(1);
    ASSERT_EQ(Set(a.get(), 3, 805306368, 16), S_OK);  // three 16384 x 12288 BGRA frames
    ASSERT_EQ(a->Commit(), S_OK);
    EXPECT_EQ(a.deferred()->BuffersWithMemoryForTesting(), 0);
    IMediaSample* s = nullptr;
    EXPECT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), E_OUTOFMEMORY);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(a->Decommit(), S_OK);
  }
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(Set(a.get(), 3, 1000, 64, 8, &actual), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  EXPECT_EQ(a.deferred()->BuffersWithMemoryForTesting(), 0);
  IMediaSample* first = nullptr;
  ASSERT_EQ(a->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(a.deferred()->BuffersWithMemoryForTesting(), 1);
  BYTE* data = nullptr;
  ASSERT_EQ(first->GetPointer(&data), S_OK);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u);
  EXPECT_EQ(first->GetSize(), actual.cbBuffer);
  std::fill(data - 8, data + actual.cbBuffer, BYTE{0x5A});  // prefix and buffer are the sample's
  first->Release();
  IMediaSample* again = nullptr;
  ASSERT_EQ(a->GetBuffer(&again, nullptr, nullptr, 0), S_OK);
  BYTE* againData = nullptr;
  again->GetPointer(&againData);
  EXPECT_EQ(againData, data);
  EXPECT_EQ(a.deferred()->BuffersWithMemoryForTesting(), 1);
  IMediaSample* second = nullptr;
  IMediaSample* third = nullptr;
  ASSERT_EQ(a->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(a->GetBuffer(&third, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(a.deferred()->BuffersWithMemoryForTesting(), 3);
  // Decommitted with samples out: the memory goes when the last one is back.
  ASSERT_EQ(a->Decommit(), S_OK);
  again->Release();
  second->Release();
  EXPECT_EQ(a.deferred()->BuffersWithMemoryForTesting(), 3);
  third->Release();
  EXPECT_EQ(a.deferred()->BuffersWithMemoryForTesting(), 0);
  EXPECT_EQ(a.deferred()->BytesAllocatedForTesting(), 0);
}

// A GetBuffer blocked on an empty pool wakes with VFW_E_NOT_COMMITTED at Decommit, and a
// sample out keeps the allocator alive after its last other reference is gone.
TEST(DeferredMemAllocator, DecommitWakesAWaiterAndSamplesKeepTheAllocator) {
  IMemAllocator* a = nullptr;
  ASSERT_EQ(CDeferredMemAllocator::Create(&a), S_OK);
  ASSERT_EQ(Set(a, 1, 64), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(a->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* s = nullptr;
    return a->GetBuffer(&s, nullptr, nullptr, 0);
  });
  static_cast<CDeferredMemAllocator*>(a)->WaitForBlockedGetBufferForTesting(1);
  ASSERT_EQ(a->Decommit(), S_OK);
  EXPECT_EQ(waiter.get(), VFW_E_NOT_COMMITTED);
  a->Release();  // the sample's reference keeps it
  BYTE* data = nullptr;
  ASSERT_EQ(held->GetPointer(&data), S_OK);
  data[63] = 1;
  held->Release();  // frees the buffer, then the allocator
}

// The renderer's input pin offers this allocator, one per pin.
TEST(DeferredMemAllocator, TheRendererPinOffersIt) {
  RendererRef r;
  IMemInputPin* input = nullptr;
  ASSERT_EQ(r->GetInputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  IMemAllocator* first = nullptr;
  IMemAllocator* again = nullptr;
  ASSERT_EQ(input->GetAllocator(&first), S_OK);
  ASSERT_EQ(input->GetAllocator(&again), S_OK);
  EXPECT_EQ(first, again);
  EXPECT_NE(dynamic_cast<CDeferredMemAllocator*>(first), nullptr);
  EXPECT_EQ(input->GetAllocator(nullptr), E_POINTER);
  again->Release();
  first->Release();
  input->Release();
}

// A lender that records what it is asked and lends from its own block while `lend` is set.
class RecordingLender final : public FrameMemoryLender {
 public:
  bool Lend(LONG bytes, LONG align, Loan* loan) override {
    asked.push_back(bytes);
    if (!lend) return false;
    loan->data = block.data();
    loan->id = static_cast<std::uint64_t>(asked.size());
    return true;
  }
  void Return(const Loan& loan) override { returned.push_back(loan.id); }

  bool lend = true;
  std::vector<BYTE> block = std::vector<BYTE>(256);
  std::vector<LONG> asked;
  std::vector<std::uint64_t> returned;
};

// The lender is asked only for a sample handed out while no other one is out, and only when
// the properties have no prefix; a lent sample points at the lender's memory and hands the
// loan back at its last release; a refused one gets its own buffer. A detached lender gets no
// loan back.
TEST(DeferredMemAllocator, LendsTheLendersMemoryToASampleWhenNoOtherIsOut) {
  AllocatorRef a(CDeferredMemAllocator::Create);
  RecordingLender lender;
  a.deferred()->SetLender(&lender);
  ASSERT_EQ(Set(a.get(), 3, 200, 16), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  IMediaSample* first = nullptr;
  IMediaSample* second = nullptr;
  ASSERT_EQ(a->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(a->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(lender.asked, (std::vector<LONG>{208}));  // 200 rounded up to the alignment, asked once
  BYTE* p = nullptr;
  first->GetPointer(&p);
  EXPECT_EQ(p, lender.block.data());
  EXPECT_EQ(first->GetSize(), 208);
  second->GetPointer(&p);
  EXPECT_NE(p, lender.block.data());
  EXPECT_EQ(a.deferred()->BuffersWithMemoryForTesting(), 1);
  second->Release();
  EXPECT_TRUE(lender.returned.empty());
  first->Release();
  EXPECT_EQ(lender.returned, (std::vector<std::uint64_t>{1}));

  // Refused: the sample's own buffer (the one it had).
  lender.lend = false;
  ASSERT_EQ(a->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  first->GetPointer(&p);
  EXPECT_NE(p, lender.block.data());
  first->Release();
  EXPECT_EQ(lender.asked.size(), 2u);
  EXPECT_EQ(lender.returned.size(), 1u);

  // Lent, then the lender goes away before the sample comes back.
  lender.lend = true;
  ASSERT_EQ(a->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  a.deferred()->SetLender(nullptr);
  first->Release();
  EXPECT_EQ(lender.returned.size(), 1u);

  // With a prefix the lender is not asked.
  ASSERT_EQ(a->Decommit(), S_OK);
  a.deferred()->SetLender(&lender);
  ASSERT_EQ(Set(a.get(), 2, 200, 16, 8), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  ASSERT_EQ(a->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(lender.asked.size(), 3u);
  first->Release();
}

}  // namespace
