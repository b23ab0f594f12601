/*
 * Keeps deep copies of the samples a DirectShow base renderer is given, so a test can inspect them
 * after the originals have gone back to their allocator. The streaming thread copies first, then
 * takes the mutex just long enough to append to a list or set the end flag, and notifies after
 * releasing it. The waits and accessors use that same mutex and hand out copies, so a caller's
 * result doesn't change when more samples arrive.
 */
#include "RecordingRenderer.h"

#include <cstring>

namespace fw::media::testing {

namespace {
// {F1E1EE01-7A3C-4B52-9E61-46574D454449}
const CLSID CLSID_RecordingRenderer{0xF1E1EE01, 0x7A3C, 0x4B52, {0x9E, 0x61, 0x46, 0x57, 0x4D, 0x45, 0x44, 0x49}};
}  // namespace

RecordingRenderer* RecordingRenderer::Create(std::vector<TypePredicate> accept) {
  HRESULT hr = S_OK;
  auto* r = new RecordingRenderer(std::move(accept), &hr);
  // A base-class object starts with a count of zero, so without this the first AddRef and Release
  // pair from the graph would delete it.
  r->NonDelegatingAddRef();
  return r;
}

RecordingRenderer::RecordingRenderer(std::vector<TypePredicate> accept, HRESULT* phr)
    : CBaseRenderer(CLSID_RecordingRenderer, "RecordingRenderer", nullptr, phr), m_accept(std::move(accept)) {}

HRESULT RecordingRenderer::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  // An empty list means no restriction, so any type connects.
  if (m_accept.empty()) return S_OK;
  for (const auto& accept : m_accept)
    if (accept(*pmt)) return S_OK;
  return E_FAIL;
}

ReceivedSample RecordingRenderer::Copy(IMediaSample* pSample) {
  ReceivedSample s;
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  const LONG n = pSample->GetActualDataLength();
  if (data != nullptr && n > 0) s.data.assign(data, data + n);
  s.size = pSample->GetSize();
  // The result is kept beside the times because it tells whether start and stop were set at all.
  s.timeResult = pSample->GetTime(&s.start, &s.stop);
  s.mediaTimeResult = pSample->GetMediaTime(&s.mediaStart, &s.mediaStop);
  // These queries answer S_FALSE for no, which is also a success code, so only a comparison with
  // S_OK gives the right flag.
  s.syncPoint = pSample->IsSyncPoint() == S_OK;
  s.preroll = pSample->IsPreroll() == S_OK;
  s.discontinuity = pSample->IsDiscontinuity() == S_OK;
  return s;
}

HRESULT RecordingRenderer::DoRenderSample(IMediaSample* pSample) {
  PresentedSample p{Copy(pSample), 0};
  if (m_pClock != nullptr) m_pClock->GetTime(&p.clockTime);
  {
    std::scoped_lock l(m_recordMutex);
    m_presented.push_back(std::move(p));
  }
  m_recordCv.notify_all();
  return S_OK;
}

// Called for the sample held while paused. If the graph then runs, that sample also reaches
// DoRenderSample, so it can appear in both lists.
void RecordingRenderer::OnReceiveFirstSample(IMediaSample* pSample) {
  ReceivedSample s = Copy(pSample);
  {
    std::scoped_lock l(m_recordMutex);
    m_prerolled.push_back(std::move(s));
  }
  m_recordCv.notify_all();
}

HRESULT RecordingRenderer::EndOfStream() {
  const HRESULT hr = CBaseRenderer::EndOfStream();
  if (hr == S_OK) {
    {
      std::scoped_lock l(m_recordMutex);
      m_endOfStream = true;
    }
    m_recordCv.notify_all();
  }
  return hr;
}

HRESULT RecordingRenderer::BeginFlush() {
  {
    std::scoped_lock l(m_recordMutex);
    // A flush, as in a seek, makes an earlier end of stream stale; without the reset a later wait
    // would return at once. The recorded samples stay until Clear.
    m_endOfStream = false;
  }
  return CBaseRenderer::BeginFlush();
}

std::vector<PresentedSample> RecordingRenderer::Presented() {
  std::scoped_lock l(m_recordMutex);
  return m_presented;
}

std::vector<ReceivedSample> RecordingRenderer::Samples() {
  std::scoped_lock l(m_recordMutex);
  std::vector<ReceivedSample> out;
  out.reserve(m_presented.size());
  for (const auto& p : m_presented) out.push_back(p.sample);
  return out;
}

std::vector<ReceivedSample> RecordingRenderer::Prerolled() {
  std::scoped_lock l(m_recordMutex);
  return m_prerolled;
}

size_t RecordingRenderer::PresentedCount() {
  std::scoped_lock l(m_recordMutex);
  return m_presented.size();
}

CMediaType RecordingRenderer::ConnectedType() { return GetInputPin()->CurrentMediaType(); }

void RecordingRenderer::Clear() {
  std::scoped_lock l(m_recordMutex);
  m_presented.clear();
  m_prerolled.clear();
  m_endOfStream = false;
}

bool RecordingRenderer::WaitForPresented(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock l(m_recordMutex);
  // The condition is tested before sleeping and after each wake-up, so samples recorded earlier
  // count: with three already present, waiting for three returns at once. The count runs from the
  // last Clear.
  return m_recordCv.wait_for(l, limit, [&] { return m_presented.size() >= n; });
}

bool RecordingRenderer::WaitForPrerolled(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock l(m_recordMutex);
  return m_recordCv.wait_for(l, limit, [&] { return m_prerolled.size() >= n; });
}

bool RecordingRenderer::WaitForEndOfStream(std::chrono::milliseconds limit) {
  std::unique_lock l(m_recordMutex);
  return m_recordCv.wait_for(l, limit, [&] { return m_endOfStream; });
}

}  // namespace fw::media::testing
