// CAudioDelayFilter: passes PCM audio through unchanged and moves every sample's time stamps
// (a start and stop, or a start alone; and media times) earlier by a delay in milliseconds;
// the downstream renderer carries out the shift by playing each sample at its new time.
// Nothing is held back. Its one output buffer holds the largest sample upstream's allocator
// can deliver (and at least one second of audio), so no sample is cut.
//
// Threads:
// - graph thread: connection (CheckInputType, CheckTransform, GetMediaType, DecideBufferSize);
// - upstream streaming thread: Transform, with CTransformFilter's receive lock held;
// - host's scripting thread: SetDelay (delayMs is atomic; each sample is shifted wholly by the
//   old or the new delay), GetSetting / SetSetting (under `lock`).
// typeMutex_ guards inputType (it may also be rewritten by a per-sample type check on the
// streaming thread).
#pragma once

#include <streams.h>

#include <atomic>
#include <mutex>

// {6A1E2D10-3C4B-4F5A-9B21-0D7E5A1C4F01}
inline constexpr CLSID CLSID_AudioDelayFilter{0x6A1E2D10, 0x3C4B, 0x4F5A, {0x9B, 0x21, 0x0D, 0x7E, 0x5A, 0x1C, 0x4F, 0x01}};
// {6A1E2D10-3C4B-4F5A-9B21-0D7E5A1C4F02}
inline constexpr IID IID_IAudioDelayFilter{0x6A1E2D10, 0x3C4B, 0x4F5A, {0x9B, 0x21, 0x0D, 0x7E, 0x5A, 0x1C, 0x4F, 0x02}};
// {6A1E2D10-3C4B-4F5A-9B21-0D7E5A1C4F03}: reported by GetPages; no such page exists.
inline constexpr CLSID CLSID_AudioDelayPropertyPage{0x6A1E2D10, 0x3C4B, 0x4F5A, {0x9B, 0x21, 0x0D, 0x7E, 0x5A, 0x1C, 0x4F, 0x03}};

struct IAudioDelayFilter : public IUnknown {
  STDMETHOD(GetSetting)(LONGLONG* value) = 0;
  // Stores the value; then asks the graph to reconnect the output pin with its current type
  // when that type has a format block. S_OK whatever the reconnection reports.
  STDMETHOD(SetSetting)(LONGLONG value) = 0;
};

class CAudioDelayFilter : public CTransformFilter,
                          public IAudioDelayFilter,
                          public ISpecifyPropertyPages,
                          public CPersistStream {
 public:
  // A new filter with a count of 0, or null with *status = E_OUTOFMEMORY.
  static CAudioDelayFilter* CreateInstance(LPUNKNOWN outer, HRESULT* status);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ~CAudioDelayFilter() override;

  // The delay in milliseconds; positive values make samples earlier. Any int32 is valid.
  void SetDelay(LONG milliseconds) { delayMs.store(milliseconds, std::memory_order_relaxed); }
  LONG Delay() const { return delayMs.load(std::memory_order_relaxed); }

  STDMETHODIMP GetSetting(LONGLONG* value) override;
  STDMETHODIMP SetSetting(LONGLONG value) override;
  STDMETHODIMP GetPages(CAUUID* pages) override;

  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;

 private:
  explicit CAudioDelayFilter(LPUNKNOWN outer);

  CCritSec lock;
  LONGLONG setting = 0;  // with lock
  std::mutex typeMutex_;
  CMediaType inputType;  // with typeMutex_
  std::atomic<LONG> delayMs{0};
};
