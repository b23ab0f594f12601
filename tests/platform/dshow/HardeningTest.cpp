// What a careless or hostile caller can do to the kit without crashing it: null out-pointers
// in the interface methods the system calls, samples released too often or handed back by
// hand, an allocator decommitted or dropped while its samples are out.
#include <streams.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>

#include "DshowTestHarness.h"

namespace {

// Takes a type only when its major type is video; a null type or anything else gets E_FAIL.
// Rendering succeeds without touching the sample, so results in the test come from the base class.
class NullRenderer final : public CBaseVideoRenderer {
 public:
  explicit NullRenderer(HRESULT* hr) : CBaseVideoRenderer(GUID_NULL, "null", nullptr, hr) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt && pmt->majortype == MEDIATYPE_Video ? S_OK : E_FAIL;
  }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

// An eight-byte stream in which every byte reads as 0x42. SetPosition and Read share position_,
// which stays between 0 and 8; Read relies on that bound.
class MemoryStream final : public CAsyncStream {
 public:
  HRESULT SetPosition(LONGLONG pos) override {
    // Position 8 is allowed: it is the end, where a read yields zero bytes. A refused position
    // such as -1 or 9 leaves position_ as it was.
    if (pos < 0 || pos > 8) return S_FALSE;
    position_ = pos;
    return S_OK;
  }
  HRESULT Read(BYTE* buffer, DWORD n, BOOL, DWORD* read) override {
    // Cannot wrap, since position_ never passes 8. At position 4 a request for 8 bytes has left =
    // 4, so 4 bytes are filled and position_ becomes 8. A short read still answers S_OK; the count
    // tells the caller.
    const DWORD left = static_cast<DWORD>(8 - position_);
    *read = n < left ? n : left;
    std::memset(buffer, 0x42, *read);
    position_ += *read;
    return S_OK;
  }
  LONGLONG Size(LONGLONG* available) override {
    // The available count is optional; the total size is the return value either way.
    if (available) *available = 8;
    return 8;
  }
  DWORD Alignment() override { return 1; }
  void Lock() override {}
  void Unlock() override {}

 private:
  LONGLONG position_ = 0;
};

class Reader final : public CAsyncReader {
 public:
  Reader(CAsyncStream* s, HRESULT* hr) : CAsyncReader("reader", nullptr, s, hr) {
    // m_mt belongs to the base class, so it is filled in the body, after the base constructor has
    // run.
    m_mt.majortype = MEDIATYPE_Stream;
    m_mt.subtype = MEDIASUBTYPE_Avi;
  }
};

// One row: a call kept back until Verify runs it under its name. The lambdas capture the test's
// locals by reference, so the rows must not outlive them.
struct NullCase {
  const char* name;
  std::function<HRESULT()> call;
  HRESULT expected;
};

void Verify(const std::vector<NullCase>& cases) {
  for (const NullCase& c : cases) {
    // Puts the row's name into a failure message. EXPECT rather than ASSERT lets the remaining
    // rows run after one fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
  }
}

// Every out-pointer the system passes to the kit, given as null: E_POINTER (or the method's
// documented failure), never a crash.
TEST(HardeningTest, NullOutPointersAreRefused) {
  HRESULT hr = S_OK;
  auto* renderer = new NullRenderer(&hr);
  // Takes the test's own reference, which the final renderer->Release() gives back. Until then the
  // raw pointer stays usable whatever the graph does.
  renderer->NonDelegatingAddRef();
  TestPtr<TestPushSource> src(TestPushSource::Create(MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2, 32)));
  TestGraph graph;
  graph.Add(src.get(), u"src");
  graph.Add(renderer, u"render");
  ASSERT_EQ(S_OK, graph.Connect(src->OutputPin(), renderer->GetInputPin()));
  // The filter and pin objects implement several interfaces. Converting to the interface type
  // makes the rows call through the same interface the system would use.
  IBaseFilter* filter = renderer;
  IPin* pin = renderer->GetInputPin();
  IMemInputPin* memPin = renderer->GetInputPin();
  IEnumPins* pins = nullptr;
  ASSERT_EQ(S_OK, filter->EnumPins(&pins));
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(S_OK, src->OutputPin()->EnumMediaTypes(&types));
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(S_OK, filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
  // Used as a borrowed pointer: nothing below releases it, so it must not be used once the pin has
  // let go of its allocator.
  IMemAllocator* alloc = src->OutputPinObject()->Allocator();
  ASSERT_NE(nullptr, alloc);
  CManualClock* clock = CManualClock::Create();
  IMediaSample* sample = nullptr;
  // SUCCEEDED rather than S_OK, because a renderer may answer Pause with S_FALSE while it waits
  // for its first sample.
  ASSERT_TRUE(SUCCEEDED(graph.Pause()));  // commits the allocator
  ASSERT_EQ(S_OK, alloc->GetBuffer(&sample, nullptr, nullptr, 0));
  // Both kinds of time are set so that the GetTime and GetMediaTime rows meet a sample that has
  // times. Without them a "time not set" answer could hide how the null argument is handled.
  REFERENCE_TIME t0 = 0, t1 = 10;
  sample->SetTime(&t0, &t1);
  sample->SetMediaTime(&t0, &t1);
  REFERENCE_TIME a = 0;
  ULONG n = 0;
  DWORD_PTR cookie = 0;
  // Each row makes one argument the reason for refusal. AdviseTime appears twice: first the cookie
  // pointer is null, then the cookie is given and the zero event handle is what is refused.
  Verify({
      {"QueryInterface", [&] { return filter->QueryInterface(IID_IBaseFilter, nullptr); }, E_POINTER},
      {"GetClassID", [&] { return filter->GetClassID(nullptr); }, E_POINTER},
      {"GetState", [&] { return filter->GetState(0, nullptr); }, E_POINTER},
      {"GetSyncSource", [&] { return filter->GetSyncSource(nullptr); }, E_POINTER},
      {"EnumPins", [&] { return filter->EnumPins(nullptr); }, E_POINTER},
      {"FindPin out", [&] { return filter->FindPin(u"In", nullptr); }, E_POINTER},
      {"FindPin name", [&] {
         // Starts as a non-null dummy so the row can tell whether FindPin cleared it. If it stays
         // set, the row yields E_UNEXPECTED and fails even when the result itself was right.
         IPin* p = reinterpret_cast<IPin*>(1);
         const HRESULT r = filter->FindPin(nullptr, &p);
         return p == nullptr ? r : E_UNEXPECTED;
       }, E_POINTER},
      {"QueryFilterInfo", [&] { return filter->QueryFilterInfo(nullptr); }, E_POINTER},
      {"IEnumPins::Next", [&] { return pins->Next(1, nullptr, nullptr); }, E_POINTER},
      {"IEnumPins::Next without count", [&] {
         // With two slots and no count the caller could not learn how many were filled, hence
         // E_INVALIDARG instead of E_POINTER.
         IPin* two[2] = {};
         return pins->Next(2, two, nullptr);
       }, E_INVALIDARG},
      {"IEnumPins::Clone", [&] { return pins->Clone(nullptr); }, E_POINTER},
      {"IEnumMediaTypes::Next", [&] { return types->Next(1, nullptr, &n); }, E_POINTER},
      {"IEnumMediaTypes::Clone", [&] { return types->Clone(nullptr); }, E_POINTER},
      {"Connect", [&] { return src->OutputPin()->Connect(nullptr, nullptr); }, E_POINTER},
      {"ReceiveConnection", [&] { return pin->ReceiveConnection(nullptr, nullptr); }, E_POINTER},
      {"ConnectedTo", [&] { return pin->ConnectedTo(nullptr); }, E_POINTER},
      {"ConnectionMediaType", [&] { return pin->ConnectionMediaType(nullptr); }, E_POINTER},
      {"QueryPinInfo", [&] { return pin->QueryPinInfo(nullptr); }, E_POINTER},
      {"QueryDirection", [&] { return pin->QueryDirection(nullptr); }, E_POINTER},
      {"QueryId", [&] { return pin->QueryId(nullptr); }, E_POINTER},
      {"QueryAccept", [&] { return pin->QueryAccept(nullptr); }, E_POINTER},
      {"EnumMediaTypes", [&] { return pin->EnumMediaTypes(nullptr); }, E_POINTER},
      {"GetAllocator", [&] { return memPin->GetAllocator(nullptr); }, E_POINTER},
      {"NotifyAllocator", [&] { return memPin->NotifyAllocator(nullptr, FALSE); }, E_POINTER},
      {"Receive", [&] { return memPin->Receive(nullptr); }, E_POINTER},
      {"ReceiveMultiple", [&] { return memPin->ReceiveMultiple(nullptr, 1, nullptr); }, E_POINTER},
      {"SetProperties", [&] { return alloc->SetProperties(nullptr, nullptr); }, E_POINTER},
      {"GetProperties", [&] { return alloc->GetProperties(nullptr); }, E_POINTER},
      {"GetBuffer", [&] { return alloc->GetBuffer(nullptr, nullptr, nullptr, 0); }, E_POINTER},
      {"ReleaseBuffer", [&] { return alloc->ReleaseBuffer(nullptr); }, E_POINTER},
      {"GetPointer", [&] { return sample->GetPointer(nullptr); }, E_POINTER},
      {"GetTime", [&] { return sample->GetTime(nullptr, nullptr); }, E_POINTER},
      {"GetMediaTime", [&] { return sample->GetMediaTime(&a, nullptr); }, E_POINTER},
      {"GetMediaType", [&] { return sample->GetMediaType(nullptr); }, E_POINTER},
      {"SetMediaTime without end", [&] { return sample->SetMediaTime(&a, nullptr); }, E_POINTER},
      {"Clock GetTime", [&] { return clock->GetTime(nullptr); }, E_POINTER},
      {"AdviseTime cookie", [&] { return clock->AdviseTime(0, 10, 0, nullptr); }, E_POINTER},
      {"AdviseTime event", [&] { return clock->AdviseTime(0, 10, 0, &cookie); }, E_INVALIDARG},
      {"AdvisePeriodic", [&] { return clock->AdvisePeriodic(1, 1, 0, nullptr); }, E_POINTER},
      {"Seeking GetRate", [&] { return seeking->GetRate(nullptr); }, E_POINTER},
      // The source has no IMediaSeeking: the pass-through says so, whatever the argument.
      {"Seeking GetDuration", [&] { return seeking->GetDuration(nullptr); }, E_NOINTERFACE},
      {"CMemAllocator::Create", [&] { return CMemAllocator::Create(nullptr); }, E_POINTER},
      {"CSystemClock::Create", [&] { return CSystemClock::Create(nullptr); }, E_POINTER},
  });

  // IAsyncReader on a reader's output pin.
  MemoryStream stream;
  auto* reader = new Reader(&stream, &hr);
  reader->NonDelegatingAddRef();
  IAsyncReader* async = nullptr;
  ASSERT_EQ(S_OK, reader->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)));
  // One buffer of 8 bytes, alignment 1, no prefix. The values are valid, so in the
  // "RequestAllocator result" row only the missing result pointer is left to refuse.
  ALLOCATOR_PROPERTIES props{1, 8, 1, 0};
  DWORD_PTR user = 0;
  IMediaSample* out = nullptr;
  BYTE buffer[8];
  // The stream holds 8 bytes. "SyncRead past the end" starts at 4 and asks for 8, so only 4 exist
  // and the answer is S_FALSE, a success code. "Request without times" wipes the times of the
  // shared sample, so these rows must follow the GetTime rows.
  Verify({
      {"RequestAllocator props", [&] { return async->RequestAllocator(nullptr, nullptr, nullptr); }, E_POINTER},
      {"RequestAllocator result", [&] { return async->RequestAllocator(nullptr, &props, nullptr); }, E_POINTER},
      {"Request", [&] { return async->Request(nullptr, 0); }, E_POINTER},
      {"Request without times", [&] { sample->SetTime(nullptr, nullptr); return async->Request(sample, 0); }, E_INVALIDARG},
      {"WaitForNext sample", [&] { return async->WaitForNext(0, nullptr, &user); }, E_POINTER},
      {"WaitForNext user", [&] { return async->WaitForNext(0, &out, nullptr); }, E_POINTER},
      {"SyncReadAligned", [&] { return async->SyncReadAligned(nullptr); }, E_POINTER},
      {"SyncRead", [&] { return async->SyncRead(0, 4, nullptr); }, E_POINTER},
      {"SyncRead negative", [&] { return async->SyncRead(-1, 4, buffer); }, E_INVALIDARG},
      {"SyncRead length", [&] { return async->SyncRead(0, -4, buffer); }, E_INVALIDARG},
      {"SyncRead past the end", [&] { return async->SyncRead(4, 8, buffer); }, S_FALSE},
      {"Length", [&] { return async->Length(nullptr, nullptr); }, E_POINTER},
  });
  async->Release();
  reader->Release();

  // The sample goes back before the graph stops, so the test has no buffer out when stopping
  // decommits the allocator.
  sample->Release();
  seeking->Release();
  types->Release();
  pins->Release();
  clock->Release();
  graph.Stop();
  renderer->Release();
}

// Properties with 16-byte alignment and no prefix, so the tests vary only the number of buffers
// and their size.
ALLOCATOR_PROPERTIES Props(LONG count, LONG size) { return {count, size, 16, 0}; }

// A sample released once too often, or taken again through a stale pointer and released, goes
// back to the pool once: two callers never share a buffer. ReleaseBuffer takes nothing back.
TEST(HardeningTest, SampleReturnsToItsPoolOnce) {
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(S_OK, CMemAllocator::Create(&alloc));
  // The counters for testing are on the concrete class, not on IMemAllocator. The cast holds
  // because CMemAllocator::Create made the object. It adds no reference.
  auto* mem = static_cast<CMemAllocator*>(alloc);
  ALLOCATOR_PROPERTIES want = Props(2, 64), got{};
  ASSERT_EQ(S_OK, alloc->SetProperties(&want, &got));
  ASSERT_EQ(S_OK, alloc->Commit());

  IMediaSample* s = nullptr;
  ASSERT_EQ(S_OK, alloc->GetBuffer(&s, nullptr, nullptr, 0));
  // The refusal must leave the sample with its holder: one of the two buffers is still out, so the
  // free count stays at 1.
  EXPECT_EQ(E_INVALIDARG, alloc->ReleaseBuffer(s));
  EXPECT_EQ(1, mem->FreeCountForTesting()) << "ReleaseBuffer took the sample back";
  // Release returns the references left. Zero means the sample went back to the pool, and the free
  // count rises from 1 to 2.
  EXPECT_EQ(0u, s->Release());
  EXPECT_EQ(2, mem->FreeCountForTesting());
  EXPECT_EQ(0u, s->Release()) << "a release past the last is ignored";
  // The count goes from 0 to 1 and back to 0 on a sample that is already in the pool. Were it
  // queued again, the free count would be 3 for two buffers.
  s->AddRef();  // through a stale pointer
  EXPECT_EQ(0u, s->Release());
  EXPECT_EQ(2, mem->FreeCountForTesting());

  IMediaSample *a = nullptr, *b = nullptr, *c = nullptr;
  // A sample queued twice would show here: a and b could be the same object, or the third
  // GetBuffer would find something to hand out.
  ASSERT_EQ(S_OK, alloc->GetBuffer(&a, nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, alloc->GetBuffer(&b, nullptr, nullptr, 0));
  EXPECT_NE(a, b);
  // AM_GBF_NOWAIT turns the wait for a free buffer into VFW_E_TIMEOUT. Without it this call would
  // block the test thread, which itself holds both buffers.
  EXPECT_EQ(VFW_E_TIMEOUT, alloc->GetBuffer(&c, nullptr, nullptr, AM_GBF_NOWAIT));
  a->Release();
  b->Release();
  EXPECT_EQ(S_OK, alloc->Decommit());
  // Zero references left shows that no returned sample still holds on to the allocator.
  EXPECT_EQ(0u, alloc->Release());
}

// Decommit while samples are out keeps their memory until the last comes back; the allocator
// itself lives as long as any sample it handed out.
TEST(HardeningTest, DecommitAndReleaseWithSamplesOut) {
  // Later counts are compared with this baseline, not with zero, so other live objects do not
  // disturb the test.
  const long before = CUnknown::ObjectsActiveForTesting();
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(S_OK, CMemAllocator::Create(&alloc));
  auto* mem = static_cast<CMemAllocator*>(alloc);
  ALLOCATOR_PROPERTIES want = Props(2, 4096), got{};
  ASSERT_EQ(S_OK, alloc->SetProperties(&want, &got));
  ASSERT_EQ(S_OK, alloc->Commit());
  IMediaSample *s1 = nullptr, *s2 = nullptr;
  ASSERT_EQ(S_OK, alloc->GetBuffer(&s1, nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, alloc->GetBuffer(&s2, nullptr, nullptr, 0));

  // Succeeds at once although two samples are out; it does not wait for them.
  EXPECT_EQ(S_OK, alloc->Decommit());
  IMediaSample* none = nullptr;
  // No AM_GBF_NOWAIT is needed here: a decommitted allocator refuses instead of blocking.
  EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&none, nullptr, nullptr, 0));
  // New sizes would need new memory while s1 and s2 still point into the old, so the change is
  // refused.
  EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, alloc->SetProperties(&want, &got));
  BYTE* p = nullptr;
  s1->GetPointer(&p);
  std::memset(p, 0x11, 4096);  // still the sample's memory
  s1->Release();

  // Committed again while one is out: the same memory is reused.
  ASSERT_EQ(S_OK, alloc->Commit());
  // Still the block from the first Commit. s2 points into it, so it could not be replaced.
  EXPECT_EQ(1, mem->AllocationCountForTesting());
  IMediaSample* again = nullptr;
  // s1's buffer is the only free one, so again must have the address p that was read from s1.
  ASSERT_EQ(S_OK, alloc->GetBuffer(&again, nullptr, nullptr, 0));
  BYTE* q = nullptr;
  again->GetPointer(&q);
  EXPECT_EQ(p, q);
  again->Release();

  // The owner lets go of the allocator while a sample is out: both stay usable.
  EXPECT_EQ(S_OK, alloc->Decommit());
  // Drops the test's reference, after which only s2 keeps the allocator alive. From here on alloc
  // and mem must not be used.
  alloc->Release();
  EXPECT_GT(CUnknown::ObjectsActiveForTesting(), before);
  s2->GetPointer(&p);
  // Writes the full 4096 bytes, so memory freed too early would have a chance to show.
  std::memset(p, 0x22, 4096);
  s2->SetActualDataLength(10);
  s2->Release();  // the last reference: the pool and its memory go
  EXPECT_EQ(before, CUnknown::ObjectsActiveForTesting());
}

// A decommit wakes every caller blocked in GetBuffer, and a commit afterwards serves again.
TEST(HardeningTest, DecommitWakesEveryBlockedGetBuffer) {
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(S_OK, CMemAllocator::Create(&alloc));
  auto* mem = static_cast<CMemAllocator*>(alloc);
  // A pool of one: while held is out, every further GetBuffer has to wait.
  ALLOCATOR_PROPERTIES want = Props(1, 16), got{};
  ASSERT_EQ(S_OK, alloc->SetProperties(&want, &got));
  ASSERT_EQ(S_OK, alloc->Commit());
  IMediaSample* held = nullptr;
  ASSERT_EQ(S_OK, alloc->GetBuffer(&held, nullptr, nullptr, 0));
  // Gives back any sample it gets, so a successful call does not leave the only buffer out.
  auto wait = [&] {
    IMediaSample* s = nullptr;
    const HRESULT r = alloc->GetBuffer(&s, nullptr, nullptr, 0);
    if (s) s->Release();
    return r;
  };
  // std::launch::async forces a separate thread. A deferred call would first run inside get(),
  // after the decommit, and never block.
  auto w1 = std::async(std::launch::async, wait);
  auto w2 = std::async(std::launch::async, wait);
  // Both callers must be waiting before the decommit. If it came first they would be refused on
  // entry, and the wake-up would go untested.
  mem->WaitForBlockedGetBufferForTesting(2);
  EXPECT_EQ(S_OK, alloc->Decommit());
  // Both results are needed: if only one waiter were woken, the other get() would hang.
  EXPECT_EQ(VFW_E_NOT_COMMITTED, w1.get());
  EXPECT_EQ(VFW_E_NOT_COMMITTED, w2.get());
  // Must come before wait() below, which would otherwise block this thread forever on the only
  // buffer.
  held->Release();
  ASSERT_EQ(S_OK, alloc->Commit());
  EXPECT_EQ(S_OK, wait());
  alloc->Decommit();
  alloc->Release();
}

}  // namespace
