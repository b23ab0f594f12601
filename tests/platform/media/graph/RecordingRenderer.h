// RecordingRenderer: a renderer for graph tests. It is a real CBaseRenderer, so the graph
// manager treats it as DirectShow treats any renderer (preroll on pause, presentation at the
// sample times against the graph's clock, the position pass-through for IMediaSeeking, end
// of stream and EC_COMPLETE), and it records what it presents.
//
// Threads: the streaming thread calls DoRenderSample / OnReceiveFirstSample / EndOfStream;
// the test thread reads copies through the accessors. Everything recorded is guarded by
// m_recordMutex; the Wait... helpers block until a condition holds or a generous limit
// passes (they return false then, so a fault fails the test instead of hanging it).
#pragma once

#include <streams.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "DshowTestHarness.h"

namespace fw::media::testing {

// One presented sample and the graph clock's time when it was presented (0 without a clock).
struct PresentedSample {
  ReceivedSample sample;
  REFERENCE_TIME clockTime = 0;
};

class RecordingRenderer final : public CBaseRenderer {
 public:
  // One reference for the caller. Accepts a proposed type when any predicate does.
  static RecordingRenderer* Create(std::vector<TypePredicate> accept);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pSample) override;
  void OnReceiveFirstSample(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;

  std::vector<PresentedSample> Presented();
  std::vector<ReceivedSample> Samples();  // the presented samples without clock times
  // Samples held by a pause, in arrival order (each preroll records one).
  std::vector<ReceivedSample> Prerolled();
  size_t PresentedCount();
  CMediaType ConnectedType();
  void Clear();

  static constexpr std::chrono::seconds kWaitLimit{30};
  bool WaitForPresented(size_t n, std::chrono::milliseconds limit = kWaitLimit);
  bool WaitForPrerolled(size_t n, std::chrono::milliseconds limit = kWaitLimit);
  bool WaitForEndOfStream(std::chrono::milliseconds limit = kWaitLimit);

 private:
  explicit RecordingRenderer(std::vector<TypePredicate> accept, HRESULT* phr);
  static ReceivedSample Copy(IMediaSample* pSample);

  std::vector<TypePredicate> m_accept;
  std::mutex m_recordMutex;
  std::condition_variable m_recordCv;
  // ---- with m_recordMutex ----
  std::vector<PresentedSample> m_presented;
  std::vector<ReceivedSample> m_prerolled;
  bool m_endOfStream = false;
};

}  // namespace fw::media::testing
