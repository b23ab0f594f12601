// CAudioTransformFrame: mono or stereo 16-bit PCM in, eight-channel (7.1) 16-bit PCM out. Each
// output channel carries the mono signal (or the average of the two stereo channels) times that
// channel's gain, saturated to the 16-bit range. Any other input (other sample formats, more
// channels) is refused at the input pin, and the output type always declares 16-bit PCM: the
// graph then plays such audio without this filter. The one output buffer holds the expansion
// of the largest sample upstream's allocator can deliver (and at least half a second), so no
// sample is cut.
//
// Output channel order (mask 0x63F): 0 front left, 1 front right, 2 front centre, 3 low
// frequency, 4 back left, 5 back right, 6 side left, 7 side right.
//
// Threads:
// - graph thread: connection (CheckInputType, CheckTransform, GetMediaType, DecideBufferSize);
// - upstream streaming thread: Transform, with CTransformFilter's receive lock held;
// - host's scripting thread: SetChannelMatrix, GetSetting / SetSetting.
// Locks: `lock` guards setting; stateMutex_ guards matrix, inputType and outputType (held only
// to copy values, never while calling out), so SetChannelMatrix never races Transform.
#pragma once

#include <streams.h>

#include <array>
#include <mutex>

// {6A1E2D10-3C4B-4F5A-9B21-0D7E5A1C4F11}
inline constexpr CLSID CLSID_AudioTransformFrame{0x6A1E2D10, 0x3C4B, 0x4F5A, {0x9B, 0x21, 0x0D, 0x7E, 0x5A, 0x1C, 0x4F, 0x11}};
// {6A1E2D10-3C4B-4F5A-9B21-0D7E5A1C4F12}
inline constexpr IID IID_IAudioTransformFrame{0x6A1E2D10, 0x3C4B, 0x4F5A, {0x9B, 0x21, 0x0D, 0x7E, 0x5A, 0x1C, 0x4F, 0x12}};
// {6A1E2D10-3C4B-4F5A-9B21-0D7E5A1C4F13}: reported by GetPages; no such page exists.
inline constexpr CLSID CLSID_AudioTransformFramePropertyPage{0x6A1E2D10, 0x3C4B, 0x4F5A, {0x9B, 0x21, 0x0D, 0x7E, 0x5A, 0x1C, 0x4F, 0x13}};

struct IAudioTransformFrame : public IUnknown {
  STDMETHOD(GetSetting)(LONGLONG* value) = 0;
  STDMETHOD(SetSetting)(LONGLONG value) = 0;
};

class CAudioTransformFrame : public CTransformFilter,
                             public IAudioTransformFrame,
                             public ISpecifyPropertyPages,
                             public CPersistStream {
 public:
  static constexpr int kOutputChannels = 8;
  static constexpr DWORD kChannelMask = 0x63F;

  // A new filter with a count of 0, or null with *status = E_OUTOFMEMORY.
  static CAudioTransformFrame* CreateInstance(LPUNKNOWN outer, HRESULT* status);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ~CAudioTransformFrame() override;

  // Copies the first min(count, 8) gains (the caller keeps its array, which must hold that
  // many floats); values past the eighth are never read, whatever count says. Gains not given
  // (count below 8, including 0) are 1.0. A null pointer or a negative count changes nothing.
  // Applies from the next sample transformed.
  void SetChannelMatrix(const float* values, int count);
  // The eight gains Transform uses now.
  std::array<float, kOutputChannels> EffectiveGains();

  STDMETHODIMP GetSetting(LONGLONG* value) override;
  STDMETHODIMP SetSetting(LONGLONG value) override;
  STDMETHODIMP GetPages(CAUUID* pages) override;

  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;

  // One output value: s x gain in single precision, truncated toward zero and saturated to
  // the 16-bit range (NaN gives 0).
  static std::int16_t Scale(std::int32_t s, float gain);

 private:
  explicit CAudioTransformFrame(LPUNKNOWN outer);

  CCritSec lock;
  LONGLONG setting = 0;  // with lock
  std::mutex stateMutex_;
  CMediaType inputType;                             // with stateMutex_
  CMediaType outputType;                            // with stateMutex_
  std::array<float, kOutputChannels> matrix{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};  // with stateMutex_
};
