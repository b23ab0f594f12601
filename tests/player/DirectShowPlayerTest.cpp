/*
 * Checks the player's state through its life: the defaults of a new one, the property reads, and
 * what closing a movie or resetting the clock puts back. One helper fills a player with
 * non-default values and another checks for the empty state, so a field that a close forgets shows
 * up as a mismatch. The movie path and the buffered-playback setting are meant to outlive a close,
 * and the latter selects the buffer sizes that are restored. The last test runs closes against a
 * second thread that shares the player's mutex.
 */
#include "player/DirectShowPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <limits>
#include <thread>

#include "graph/DirectShowGraph.h"
#include "texture/TextureRecord.h"

namespace {

// Every field of an empty player; bufferedPlayback decides the buffer sizes.
void ExpectEmpty(const DirectShowPlayer& p, bool buffered) {
  EXPECT_EQ(p.graph, nullptr);
  EXPECT_EQ(p.renderer, nullptr);
  EXPECT_EQ(p.texture, nullptr);
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.height, 0);
  EXPECT_EQ(p.frameDuration, 0);
  EXPECT_EQ(p.frameFormat, 0);
  EXPECT_FALSE(p.looping);
  EXPECT_FALSE(p.isPlaying);
  EXPECT_FALSE(p.frameAccessible);
  EXPECT_EQ(p.durationSeconds, 0.0);
  EXPECT_EQ(p.durationFrames, 0u);
  EXPECT_EQ(p.volume, 1.0f);
  EXPECT_EQ(p.balance, 0.0f);
  // Empty is -1 because 0 is a real frame index.
  EXPECT_EQ(p.lastGrabbedFrame, -1);
  EXPECT_EQ(p.lastUploadedFrame, -1);
  EXPECT_EQ(p.bufferSlotCount, buffered ? 4 : 3);
  EXPECT_EQ(p.bufferReadyThreshold, buffered ? 2 : 0);
  EXPECT_EQ(p.bufferedPlayback, buffered);
  EXPECT_FALSE(p.clockStarted);
  EXPECT_EQ(p.clockBase, 0);
  EXPECT_EQ(p.clockStart, 0);
  EXPECT_EQ(p.clockTicks, 0u);
  EXPECT_EQ(p.clockStartFrame, 0u);
}

// Gives the player the state of an open, played movie: properties, flags, settings, clock.
void MakeBusy(DirectShowPlayer& p) {
  // The raw pointers are overwritten without deleting what they held, so the player must be empty
  // before this is called, and must be closed or destroyed afterwards to free them.
  p.graph = new DirectShowGraph();
  p.texture = new TextureRecord();  // a host texture record: the record is the player's
  // A made-up address that is compared but never dereferenced here, so deleting the record must
  // not touch what it points to.
  p.texture->nativeTexture = reinterpret_cast<void*>(std::uintptr_t{0x1234});
  p.width = 640;
  p.height = 360;
  // In 100 ns units this is 40 ms, or 25 frames a second; 12.5 s then gives 312.5 frames, stored
  // below as 312.
  p.frameDuration = 400000;
  p.frameFormat = 9;
  p.looping = true;
  p.isPlaying = true;
  p.frameAccessible = true;
  p.durationSeconds = 12.5;
  p.durationFrames = 312;
  p.volume = 0.25f;
  p.balance = -1.0f;
  p.lastGrabbedFrame = 17;
  p.lastUploadedFrame = 16;
  // Neither 9 nor 5 belongs to the ordinary sizes (3 and 0) or the buffered ones (4 and 2), so a
  // close has to replace both.
  p.bufferSlotCount = 9;
  p.bufferReadyThreshold = 5;
  p.clockStarted = true;
  p.clockBase = 1000;
  // One 166666-unit tick after the clock base: 1000 + 166666.
  p.clockStart = 167666;
  p.clockTicks = 42;
  p.clockStartFrame = 3;
}

TEST(DirectShowPlayer, NewPlayerIsEmpty) {
  DirectShowPlayer p;
  ExpectEmpty(p, false);
  EXPECT_TRUE(p.moviePath.empty());
}

TEST(DirectShowPlayer, NewPlayerAnswersItsPropertiesWithZero) {
  DirectShowPlayer p;
  EXPECT_EQ(p.GetWidth(), 0);
  EXPECT_EQ(p.GetHeight(), 0);
  EXPECT_EQ(p.GetFormat(), 0);
  EXPECT_EQ(p.GetFrameDuration(), 0);
  EXPECT_EQ(p.GetDurationFrames(), 0u);
  EXPECT_EQ(p.GetDurationSeconds(), 0.0f);
  // A frame duration of 0 has to give a rate of 0 rather than a division by zero.
  EXPECT_EQ(p.GetFrameRate(), 0.0f);
  EXPECT_EQ(p.GetLastFrameUploaded(), -1);
}

TEST(DirectShowPlayer, PropertyReadsReturnTheFields) {
  DirectShowPlayer p;
  p.width = 127;
  p.height = 71;
  p.frameFormat = 11;
  p.frameDuration = 333333;
  // The largest 32-bit value shows that the count is not passed through a signed or narrower type.
  p.durationFrames = 0xFFFFFFFFu;
  p.durationSeconds = 1.1;
  EXPECT_EQ(p.GetWidth(), 127);
  EXPECT_EQ(p.GetHeight(), 71);
  EXPECT_EQ(p.GetFormat(), 11);
  EXPECT_EQ(p.GetFrameDuration(), 333333);
  EXPECT_EQ(p.GetDurationFrames(), 0xFFFFFFFFu);
  EXPECT_EQ(p.GetDurationSeconds(), 1.1f);  // narrowed to float
}

TEST(DirectShowPlayer, FrameRateFromFrameDuration) {
  struct Row {
    ReferenceTime frameDuration;
    float expect;
  };
  // The rate is 10,000,000 divided by the duration: 400000 gives 25, and 333333 gives slightly
  // more than 30. A negative duration keeps its sign; only 0 is a special case.
  const Row rows[] = {
      {0, 0.0f},
      {333333, 30.000030517578125f},  // not 30
      {400000, 25.0f},
      {166666, static_cast<float>(1.0 / 0.0166666)},
      {-400000, -25.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.frameDuration);
    DirectShowPlayer p;
    p.frameDuration = r.frameDuration;
    EXPECT_EQ(p.GetFrameRate(), r.expect);
  }
}

TEST(DirectShowPlayer, CloseMovieOnANewPlayerChangesNothing) {
  DirectShowPlayer p;
  p.moviePath = u"keep.avi";
  // Repeated closes must be harmless, since nothing is left to delete after the first.
  for (int i = 0; i < 3; ++i) p.CloseMovie();
  ExpectEmpty(p, false);
  EXPECT_EQ(p.moviePath, u"keep.avi");
}

TEST(DirectShowPlayer, CloseMovieRestoresDefaultsAndSizesFollowBufferedPlayback) {
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    DirectShowPlayer p;
    MakeBusy(p);
    // The helper leaves this flag alone, so it is set here to choose which buffer sizes the close
    // restores.
    p.bufferedPlayback = buffered;
    p.moviePath = u"movie.mov";
    p.CloseMovie();  // deletes the graph and the texture record (sanitizers check both)
    ExpectEmpty(p, buffered);
    EXPECT_EQ(p.moviePath, u"movie.mov");  // not touched
  }
}

TEST(DirectShowPlayer, DestructorClosesTheMovie) {
  auto* p = new DirectShowPlayer();
  MakeBusy(*p);
  delete p;  // the graph and texture record go with it (the leak checker would see them)
}

TEST(DirectShowPlayer, ResetBufferedClockZeroesTheClockOnly) {
  DirectShowPlayer p;
  MakeBusy(p);
  // Only the five clock fields go back to zero; the checks on playing and width stand for the
  // state that must survive.
  p.ResetBufferedClock();
  EXPECT_FALSE(p.clockStarted);
  EXPECT_EQ(p.clockBase, 0);
  EXPECT_EQ(p.clockStart, 0);
  EXPECT_EQ(p.clockTicks, 0u);
  EXPECT_EQ(p.clockStartFrame, 0u);
  EXPECT_TRUE(p.isPlaying);
  EXPECT_EQ(p.width, 640);
  p.CloseMovie();
}

TEST(DirectShowPlayer, CloseMovieWaitsForTheRenderThreadsHoldOnThePlayer) {
  // The render pass holds the player's mutex while it uses renderer and texture; CloseMovie
  // detaches them only under that mutex. Run both against each other (ThreadSanitizer checks).
  DirectShowPlayer p;
  // Atomic because the main thread sets it without holding the player's mutex.
  std::atomic<bool> done{false};
  std::thread render([&] {
    while (!done.load()) {
      // Taken anew on each round, so the loads and closes can get in between.
      std::scoped_lock lock(p.mutex);
      // The record and its native pointer are set under one lock, so this thread sees either no
      // texture or a complete one.
      if (p.texture != nullptr) EXPECT_EQ(p.texture->nativeTexture, reinterpret_cast<void*>(std::uintptr_t{0x1234}));
      (void)p.height;
      (void)p.frameDuration;
      // Adding 0 keeps the value but is still a write, so a close that reset this field without
      // the mutex would be a data race the sanitizer can report.
      p.lastUploadedFrame = p.lastUploadedFrame + 0;
    }
  });
  for (int i = 0; i < 200; ++i) {
    {
      std::scoped_lock lock(p.mutex);  // what a load does to attach
      MakeBusy(p);
    }
    // The inner block has released the mutex by now, which matters because CloseMovie takes it
    // itself.
    p.CloseMovie();
  }
  done = true;
  render.join();
  // Reads the fields without a lock, which is sound only after the join.
  ExpectEmpty(p, false);
}

}  // namespace
