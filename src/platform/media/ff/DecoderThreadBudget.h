// DecoderThreadBudget: the decoder threads of the whole process, shared by every video decoder
// that is streaming, so that N players never run N times the cores.
//
// A decoder holds a Lease while it streams. Each lease has a fair share of the capacity: the
// capacity split evenly over the leases, the remainder going to the oldest ones, and never
// less than one thread (a decoder with one thread decodes on its streaming thread and starts
// none). Take asks for a count up to that share and gets at most what the other leases leave
// free (but always one), so Take never raises the total beyond the capacity, or beyond the
// number of leases when there are more leases than threads. A new lease holds one thread, and
// a lease that took its threads before others joined keeps them until it takes again; the
// decoders take again at their key frames, starts and seeks, so once every lease has taken
// since the last one joined, the threads held by all are at most max(capacity, leases).
//
// Threads: any thread; one mutex guards the counts. A Lease is used by one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

namespace fw::media {

class DecoderThreadBudget {
 public:
  // capacity: threads for all decoders together (at least 1).
  explicit DecoderThreadBudget(int capacity);
  DecoderThreadBudget(const DecoderThreadBudget&) = delete;
  DecoderThreadBudget& operator=(const DecoderThreadBudget&) = delete;

  // The process's budget: one thread per core (DecoderThreadCount()).
  static DecoderThreadBudget& Process();

  int Capacity() const { return capacity_; }
  // Threads held by all leases, and the number of leases.
  int Held() const;
  int Leases() const;

  class Lease {
   public:
    explicit Lease(DecoderThreadBudget& budget);  // holds 1 thread
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // This lease's fair share now.
    int Share() const;
    // Takes `wanted` threads, clamped to 1..Share() and to what the other leases leave free
    // (but at least 1), giving back what it held beyond that. Returns the count now held.
    int Take(int wanted);
    int Held() const;

   private:
    DecoderThreadBudget& budget_;
    std::list<int>::iterator entry_;  // this lease's held count in the budget's list
  };

 private:
  int ShareLocked(std::list<int>::const_iterator entry) const;

  const int capacity_;
  mutable std::mutex mutex_;
  // ---- with mutex_ ----
  std::list<int> held_;  // one entry per lease, oldest first: the threads it holds
  int total_ = 0;        // the sum of held_
};

// How many threads a streaming decoder asks its lease for. Threads are worth having only while
// the streaming thread waits on the decoder (a paced player that decodes in a fraction of each
// frame's time needs one; an unpaced one, or a large movie, wants its share), and each frame
// thread holds a picture in flight and delays the first picture after a start or a seek by
// one frame. So:
//   StartThreads: after a start or a seek, the count to open with: one thread for a paced
//     decoder (its first picture comes soonest), the share when no clock paces it or when more
//     than kStartPictures pictures must be decoded before the first one shown (a seek into a
//     long group of pictures, which only throughput shortens);
//   AtKeyFrame: the share when the streaming thread spent more than kGrowAbove of the time
//     since the last change waiting on the decoder (measured over at least kTunePictures
//     pictures), else the count it has; never more than the share.
//   ConvertThreads: the threads that convert each picture (swscale's slice threads) at the
//     same points: as many as the decoder holds (at most `most`) when the streaming thread
//     spent more than kGrowAbove of that time converting, so that converting on one thread
//     is what limits the stream; else one. The decoder's frame threads then mostly wait for
//     the streaming thread while these run, so they are not taken from the budget.
struct DecoderThreadTuning {
  static constexpr int kStartPictures = 15;
  static constexpr int kTunePictures = 8;
  static constexpr double kGrowAbove = 0.25;

  static int StartThreads(int share, bool paced, int64_t picturesBeforeTarget);
  static int AtKeyFrame(int current, int share, double decodingFraction);
  static int ConvertThreads(int decoderThreads, int most, double convertingFraction);
};

}  // namespace fw::media
