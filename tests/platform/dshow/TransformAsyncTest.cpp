/*
 * Exercises a transform filter between a push source and a collecting sink, and an asynchronous
 * file-style reader over a block of memory. In the first test, samples and stream events pass
 * through a byte-doubling filter, and the sink's record shows which data, properties and order
 * survived. In the second, the reader turns byte positions into stream reads, first synchronously
 * and then through queued samples whose times carry the byte range. That test ends with a flush,
 * during which waiting and new requests are both refused.
 */
#include <streams.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "DshowTestHarness.h"

namespace {

// Doubles every byte; proposes the input type unchanged.
class Doubler final : public CTransformFilter {
 public:
  Doubler() : CTransformFilter("doubler", nullptr, GUID_NULL) {}
  HRESULT CheckInputType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Audio ? S_OK : E_FAIL; }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override { return *in == *out ? S_OK : E_FAIL; }
  // Offers a single type, copied from the input pin's connection, so the input has to be connected
  // before the output has anything to propose.
  HRESULT GetMediaType(int pos, CMediaType* mt) override {
    if (pos > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = InputPin()->CurrentMediaType();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
    // One buffer of 64 bytes, with alignment 1 and no prefix; the sink's cbBuffer check in the
    // test relies on this size.
    ALLOCATOR_PROPERTIES want{1, 64, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE *a = nullptr, *b = nullptr;
    in->GetPointer(&a);
    out->GetPointer(&b);
    const LONG n = in->GetActualDataLength();
    // S_FALSE drops the sample without failing the stream: the source's push still returns S_OK
    // and the sink sees nothing.
    if (n == 0) return S_FALSE;  // skipped
    // The cast keeps the low eight bits, so doubling wraps: 200 becomes 400 and is stored as 144.
    for (LONG i = 0; i < n; ++i) b[i] = static_cast<BYTE>(a[i] * 2);
    out->SetActualDataLength(n);
    return S_OK;
  }
};

TEST(TransformFilterTest, PassesSamplesWithPropertiesAndStreamEvents) {
  CMediaType audio = MakeAudioType(WAVE_FORMAT_PCM, 1, 8000, 8);
  TestPtr<TestPushSource> src(TestPushSource::Create(audio));
  auto* doubler = new Doubler();
  doubler->NonDelegatingAddRef();
  TestPtr<IBaseFilter> filter(doubler);
  TestPtr<CollectingSink> sink(CollectingSink::Create());
  TestGraph graph;
  graph.Add(src.get(), u"src");
  graph.Add(doubler, u"doubler");
  graph.Add(sink.get(), u"sink");
  EXPECT_TRUE(FAILED(doubler->OutputPin()->Connect(sink->InputPin(), nullptr))) << "input first";
  ASSERT_EQ(S_OK, graph.Connect(src->OutputPin(), doubler->InputPin()));
  ASSERT_EQ(S_OK, graph.Connect(doubler->OutputPin(), sink->InputPin()));
  EXPECT_TRUE(sink->ConnectedType() == audio);
  EXPECT_EQ(64, sink->AllocatorProperties().cbBuffer);
  // Pausing is enough for data to reach the sink; this test does not run the graph.
  ASSERT_EQ(S_OK, graph.Pause());
  EXPECT_EQ(S_OK, src->Push(TestSample::Bytes({1, 2, 3}).Times(10, 20).MediaTimes(1, 2).Preroll(true)));
  EXPECT_EQ(S_OK, src->Push(TestSample::Bytes({})));  // skipped by the transform
  EXPECT_EQ(S_OK, src->Push(TestSample::Bytes({5}).StartOnly(40).Sync(false)));
  src->NewSegment(0, 1000, 1.0);
  src->BeginFlush();
  src->EndFlush();
  src->EndOfStream();
  auto s = sink->Samples();
  ASSERT_EQ(2u, s.size());
  EXPECT_EQ((std::vector<BYTE>{2, 4, 6}), s[0].data);
  EXPECT_EQ(S_OK, s[0].timeResult);
  EXPECT_EQ(10, s[0].start);
  EXPECT_EQ(20, s[0].stop);
  EXPECT_EQ(S_OK, s[0].mediaTimeResult);
  EXPECT_TRUE(s[0].preroll && s[0].syncPoint);
  EXPECT_EQ((std::vector<BYTE>{10}), s[1].data);
  EXPECT_EQ(VFW_S_NO_STOP_TIME, s[1].timeResult);
  EXPECT_TRUE(s[1].discontinuity) << "after a skipped sample";
  EXPECT_FALSE(s[1].syncPoint);
  // Three pushes leave two "sample" entries because the empty one was skipped, and the stream
  // events follow in the order they were sent.
  EXPECT_EQ((std::vector<std::string>{"sample", "sample", "segment 0 1000 1", "begin_flush", "end_flush", "eos"}),
            sink->Events());
}

class MemoryStream final : public CAsyncStream {
 public:
  explicit MemoryStream(std::vector<BYTE> d) : data(std::move(d)) {}
  HRESULT SetPosition(LONGLONG p) override {
    // The end itself is a valid position: with 100 bytes, 100 is accepted and 101 refused. The
    // refusal is S_FALSE, which the reader's caller sees as a failed read.
    if (p < 0 || p > static_cast<LONGLONG>(data.size())) return S_FALSE;
    pos = p;
    return S_OK;
  }
  HRESULT Read(BYTE* b, DWORD n, BOOL, DWORD* got) override {
    CAutoLock l(&lock);
    // Cuts the read at the end of the data: 8 bytes asked for at position 96 of 100 gives min(8,
    // 4) = 4, and at position 100 it gives 0.
    const DWORD k = static_cast<DWORD>(std::min<LONGLONG>(n, static_cast<LONGLONG>(data.size()) - pos));
    std::memcpy(b, data.data() + pos, k);
    pos += k;
    *got = k;
    return S_OK;
  }
  LONGLONG Size(LONGLONG* avail) override {
    if (avail) *avail = static_cast<LONGLONG>(data.size());
    return static_cast<LONGLONG>(data.size());
  }
  DWORD Alignment() override { return 1; }
  void Lock() override { lock.Lock(); }
  void Unlock() override { lock.Unlock(); }
  std::vector<BYTE> data;
  LONGLONG pos = 0;
  CCritSec lock;
};

class Reader final : public CAsyncReader {
 public:
  explicit Reader(CAsyncStream* s) : CAsyncReader("reader", nullptr, s, nullptr) {
    m_mt = MakeMediaType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
  }
};

TEST(AsyncReaderTest, AnswersRequestsSyncReadsLengthAndFlush) {
  std::vector<BYTE> bytes(100);
  // Each byte holds its own offset, so the value read back shows where the read took place.
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<BYTE>(i);
  // Declared before the reader's holder and so destroyed after it, because the reader works on
  // this object through a plain pointer.
  MemoryStream stream(bytes);
  auto* reader = new Reader(&stream);
  reader->NonDelegatingAddRef();
  TestPtr<IBaseFilter> hold(reader);
  IAsyncReader* async = nullptr;
  ASSERT_EQ(S_OK, reader->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)));
  TestPtr<IAsyncReader> asyncHold(async);

  LONGLONG total = 0, avail = 0;
  EXPECT_EQ(S_OK, async->Length(&total, &avail));
  EXPECT_EQ(100, total);
  EXPECT_EQ(100, avail);
  BYTE buf[16] = {};
  EXPECT_EQ(S_OK, async->SyncRead(10, 4, buf));
  EXPECT_EQ(13, buf[3]);
  EXPECT_EQ(S_FALSE, async->SyncRead(96, 8, buf)) << "short read at the end";
  EXPECT_EQ(99, buf[3]);
  EXPECT_TRUE(FAILED(async->SyncRead(101, 1, buf))) << "position the stream refuses";

  IMemAllocator* alloc = nullptr;
  ALLOCATOR_PROPERTIES props{2, 16, 1, 0};
  ASSERT_EQ(S_OK, async->RequestAllocator(nullptr, &props, &alloc));
  TestPtr<IMemAllocator> allocHold(alloc);
  ASSERT_EQ(S_OK, alloc->Commit());
  IMediaSample* s = nullptr;
  ASSERT_EQ(S_OK, alloc->GetBuffer(&s, nullptr, nullptr, 0));
  // Requests carry byte positions as times scaled by UNITS: bytes 20 up to 36, which is 16 bytes
  // and exactly fills one buffer.
  REFERENCE_TIME a = 20 * UNITS, b = 36 * UNITS;
  s->SetTime(&a, &b);
  ASSERT_EQ(S_OK, async->Request(s, 77));
  IMediaSample* done = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(S_OK, async->WaitForNext(INFINITE, &done, &user));
  EXPECT_EQ(s, done);
  EXPECT_EQ(77u, user);
  BYTE* p = nullptr;
  done->GetPointer(&p);
  EXPECT_EQ(20, p[0]);
  EXPECT_EQ(16, done->GetActualDataLength());
  s->Release();  // the reference the request returned
  s->Release();  // ours

  // A waiter with nothing queued wakes on BeginFlush.
  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* x = nullptr;
    DWORD_PTR u = 0;
    return async->WaitForNext(INFINITE, &x, &u);
  });
  // The flush stays open until the waiter's result is in, so it does not matter whether the waiter
  // was already blocked when the flush began.
  EXPECT_EQ(S_OK, async->BeginFlush());
  EXPECT_EQ(VFW_E_WRONG_STATE, waiter.get());
  IMediaSample* s2 = nullptr;
  ASSERT_EQ(S_OK, alloc->GetBuffer(&s2, nullptr, nullptr, 0));
  s2->SetTime(&a, &b);
  EXPECT_EQ(VFW_E_WRONG_STATE, async->Request(s2, 1));
  EXPECT_EQ(S_OK, async->EndFlush());
  // A refused request hands back no extra reference, so one release is enough here, against two
  // for the completed request above.
  s2->Release();
  alloc->Decommit();
}

}  // namespace
