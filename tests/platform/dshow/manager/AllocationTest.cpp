// The questions a player asks of a playing graph every engine frame (position, duration, rate,
// state) allocate nothing. Counted with a replacement of the global operator new that counts
// on the asking thread only; sanitizer builds keep their own allocator and skip the count.
#include <dshow.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "ManagerTestFilters.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define FW_COUNT_ALLOCATIONS 1
namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

constexpr REFERENCE_TIME kFrame = 400'000;

TEST(ManagerAllocation, PerFrameQueriesOfAPlayingGraphAllocateNothing) {
#ifndef FW_COUNT_ALLOCATIONS
  GTEST_SKIP() << "the sanitizer's allocator is not replaced";
#else
  CManualClock* clock = CManualClock::Create(10'000'000);
  {
    ManagerGraph g;
    TestPtr<TestMovieSource> src(TestMovieSource::Create({}));
    TestPtr<RecordingVideoRenderer> r(RecordingVideoRenderer::Create());
    TestPtr<FakeAudioRenderer> audio(FakeAudioRenderer::Create());
    ASSERT_EQ(S_OK, g.builder->AddFilter(src.get(), u"Source"));
    ASSERT_EQ(S_OK, g.builder->AddFilter(r.get(), u"Render"));
    ASSERT_EQ(S_OK, g.builder->AddFilter(audio.get(), u"AudioRender"));
    ASSERT_EQ(S_OK, g.builder->Connect(src->OutputPin(), r->GetInputPin()));
    ASSERT_EQ(S_OK, g.mediaFilter->SetSyncSource(clock));
    ASSERT_EQ(S_OK, g.control->Run());
    ASSERT_TRUE(WaitUntil([&] { return !r->PresentedFrames().empty(); }));
    clock->SetTime(10'000'000 + kFrame / 2);

    for (const GUID* format : {&TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_FRAME}) {
      ASSERT_EQ(S_OK, g.seeking->SetTimeFormat(format));
      LONGLONG position = 0, duration = 0;
      double rate = 0;
      OAFilterState fs = 0;
      LONG balance = 0;
      // The first questions after a state change may set things up; the counted ones follow.
      for (int frame = 0; frame < 101; ++frame) {
        if (frame == 1) {
          t_allocations = 0;
          t_counting = true;
        }
        g.seeking->GetCurrentPosition(&position);
        g.seeking->GetDuration(&duration);
        g.seeking->GetRate(&rate);
        g.control->GetState(0, &fs);
        g.audio->get_Balance(&balance);
      }
      t_counting = false;
      EXPECT_EQ(0, t_allocations) << (format == &TIME_FORMAT_FRAME ? "in frames" : "in media time");
      EXPECT_EQ(format == &TIME_FORMAT_FRAME ? 10 : 10 * kFrame, duration);
    }
    ASSERT_EQ(S_OK, g.control->Stop());
  }
  clock->Release();
#endif
}

}  // namespace
