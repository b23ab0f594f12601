// The process's decoder threads: shares of one budget, and the counts decoders ask for.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/media/ff/DecoderThreadBudget.h"

namespace fw::media {
namespace {

using Lease = DecoderThreadBudget::Lease;

std::vector<std::unique_ptr<Lease>> Leases(DecoderThreadBudget& budget, int n) {
  std::vector<std::unique_ptr<Lease>> leases;
  for (int i = 0; i < n; ++i) leases.push_back(std::make_unique<Lease>(budget));
  return leases;
}

TEST(DecoderThreadBudget, LeasesThatAllTookShareTheCapacityFairly) {
  struct Row {
    int capacity, leases;
  };
  for (const Row row : {Row{15, 1}, Row{15, 2}, Row{15, 8}, Row{15, 12}, Row{15, 15}, Row{4, 9}, Row{1, 3}}) {
    SCOPED_TRACE(::testing::Message() << row.capacity << " threads, " << row.leases << " leases");
    DecoderThreadBudget budget(row.capacity);
    auto leases = Leases(budget, row.leases);
    // Twice round: a lease that took before the others asked gives back on its next take.
    for (int round = 0; round < 2; ++round)
      for (auto& lease : leases) lease->Take(row.capacity);
    int least = row.capacity, most = 0;
    for (auto& lease : leases) {
      EXPECT_EQ(lease->Held(), lease->Share());
      least = std::min(least, lease->Held());
      most = std::max(most, lease->Held());
    }
    EXPECT_EQ(budget.Held(), std::max(row.capacity, row.leases));
    EXPECT_GE(least, 1);
    EXPECT_LE(most - least, 1);
  }
}

TEST(DecoderThreadBudget, TakeNeverGoesBeyondWhatOthersLeaveFree) {
  DecoderThreadBudget budget(8);
  Lease first(budget);
  EXPECT_EQ(first.Take(100), 8);  // alone: the whole capacity, and no more
  Lease second(budget);           // joins holding one thread: the only one beyond the capacity
  EXPECT_EQ(budget.Held(), 9);
  EXPECT_EQ(second.Share(), 4);
  EXPECT_EQ(second.Take(4), 1);  // nothing free yet
  EXPECT_EQ(first.Take(8), 4);   // its share now
  EXPECT_EQ(second.Take(4), 4);
  EXPECT_EQ(budget.Held(), 8);
  EXPECT_EQ(first.Take(1), 1);  // asking for fewer gives threads back
  EXPECT_EQ(budget.Held(), 5);
}

TEST(DecoderThreadBudget, ALeaseGivesItsThreadsBackWhenItEnds) {
  DecoderThreadBudget budget(6);
  {
    Lease a(budget), b(budget);
    a.Take(3);
    b.Take(3);
    EXPECT_EQ(budget.Held(), 6);
    EXPECT_EQ(budget.Leases(), 2);
  }
  EXPECT_EQ(budget.Held(), 0);
  EXPECT_EQ(budget.Leases(), 0);
  Lease c(budget);
  EXPECT_EQ(c.Take(6), 6);
}

TEST(DecoderThreadBudget, TheProcessBudgetHasOneThreadPerCore) {
  EXPECT_GE(DecoderThreadBudget::Process().Capacity(), 1);
  EXPECT_EQ(&DecoderThreadBudget::Process(), &DecoderThreadBudget::Process());
}

TEST(DecoderThreadTuning, CountsAskedForAtStartsAndKeyFrames) {
  using T = DecoderThreadTuning;
  // start: paced decoders start with one thread unless a long way must be decoded first
  EXPECT_EQ(T::StartThreads(8, true, 0), 1);
  EXPECT_EQ(T::StartThreads(8, true, T::kStartPictures), 1);
  EXPECT_EQ(T::StartThreads(8, true, T::kStartPictures + 1), 8);
  EXPECT_EQ(T::StartThreads(8, false, 0), 8);
  EXPECT_EQ(T::StartThreads(0, false, 0), 1);
  // key frames: the share while the decoder is what the thread waits on, else as it is
  struct Row {
    int current, share;
    double decoding;
    int wanted;
  };
  for (const Row row : {Row{1, 8, 0.9, 8}, Row{1, 8, T::kGrowAbove, 1}, Row{1, 8, 0.05, 1}, Row{4, 8, 0.1, 4},
                        Row{8, 2, 0.9, 2}, Row{8, 2, 0.0, 2}, Row{3, 0, 0.5, 1}}) {
    SCOPED_TRACE(::testing::Message() << row.current << " threads, share " << row.share << ", decoding " << row.decoding);
    EXPECT_EQ(T::AtKeyFrame(row.current, row.share, row.decoding), row.wanted);
  }
  // conversion: the decoder's threads (at most `most`) while converting is what the thread
  // spends its time on, else one
  struct ConvertRow {
    int decoderThreads, most;
    double converting;
    int wanted;
  };
  for (const ConvertRow row : {ConvertRow{8, 4, 0.5, 4}, ConvertRow{2, 4, 0.5, 2}, ConvertRow{8, 4, T::kGrowAbove, 1},
                               ConvertRow{8, 4, 0.01, 1}, ConvertRow{1, 4, 0.9, 1}, ConvertRow{0, 0, 0.9, 1}}) {
    SCOPED_TRACE(::testing::Message() << row.decoderThreads << " decoder threads, converting " << row.converting);
    EXPECT_EQ(T::ConvertThreads(row.decoderThreads, row.most, row.converting), row.wanted);
  }
}

}  // namespace
}  // namespace fw::media
