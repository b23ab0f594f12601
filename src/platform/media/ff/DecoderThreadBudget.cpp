/*
 * Keeps one thread count per lease in held_ and their sum in total_, changed together under
 * mutex_. A decoder's lease reports its share, DecoderThreadTuning turns that into a wanted count,
 * and Take records what is granted. These are counts only; no thread is started here.
 */
#include "platform/media/ff/DecoderThreadBudget.h"

#include <algorithm>
#include <iterator>

#include "platform/media/ff/VideoDecoder.h"

namespace fw::media {

DecoderThreadBudget::DecoderThreadBudget(int capacity) : capacity_(std::max(capacity, 1)) {}

DecoderThreadBudget& DecoderThreadBudget::Process() {
  static DecoderThreadBudget budget(DecoderThreadCount());
  return budget;
}

int DecoderThreadBudget::Held() const {
  std::scoped_lock lock(mutex_);
  return total_;
}

int DecoderThreadBudget::Leases() const {
  std::scoped_lock lock(mutex_);
  return static_cast<int>(held_.size());
}

int DecoderThreadBudget::ShareLocked(std::list<int>::const_iterator entry) const {
  const int leases = static_cast<int>(held_.size());
  const auto position = static_cast<int>(std::distance(held_.cbegin(), entry));
  // Capacity 8 over 3 leases gives 3, 3 and 2. The entry is itself in held_, so the divisor is at
  // least 1.
  return std::max(1, capacity_ / leases + (position < capacity_ % leases ? 1 : 0));
}

DecoderThreadBudget::Lease::Lease(DecoderThreadBudget& budget) : budget_(budget) {
  std::scoped_lock lock(budget_.mutex_);
  // Appending keeps the oldest first, which ShareLocked relies on, and list iterators stay valid
  // while other leases come and go.
  entry_ = budget_.held_.insert(budget_.held_.end(), 1);
  budget_.total_ += 1;
}

DecoderThreadBudget::Lease::~Lease() {
  std::scoped_lock lock(budget_.mutex_);
  budget_.total_ -= *entry_;
  budget_.held_.erase(entry_);
}

int DecoderThreadBudget::Lease::Share() const {
  std::scoped_lock lock(budget_.mutex_);
  return budget_.ShareLocked(entry_);
}

int DecoderThreadBudget::Lease::Take(int wanted) {
  std::scoped_lock lock(budget_.mutex_);
  const int others = budget_.total_ - *entry_;
  // With capacity 8, one lease holding 8 and a newcomer holding 1, the newcomer gets only 1 until
  // the first takes again and drops to 4; then it can get 4.
  const int count = std::max(1, std::min({wanted, budget_.ShareLocked(entry_), budget_.capacity_ - others}));
  budget_.total_ = others + count;
  *entry_ = count;
  return count;
}

int DecoderThreadBudget::Lease::Held() const {
  std::scoped_lock lock(budget_.mutex_);
  return *entry_;
}

int DecoderThreadTuning::StartThreads(int share, bool paced, int64_t picturesBeforeTarget) {
  return !paced || picturesBeforeTarget > kStartPictures ? std::max(share, 1) : 1;
}

int DecoderThreadTuning::AtKeyFrame(int current, int share, double decodingFraction) {
  share = std::max(share, 1);
  // The clamp also shrinks: a decoder with 8 threads and a share of 4 goes to 4 even when decoding
  // is quick.
  return decodingFraction > kGrowAbove ? share : std::clamp(current, 1, share);
}

int DecoderThreadTuning::ConvertThreads(int decoderThreads, int most, double convertingFraction) {
  return convertingFraction > kGrowAbove ? std::clamp(decoderThreads, 1, std::max(most, 1)) : 1;
}

}  // namespace fw::media
