// The IBasicAudio settings of a renderer: volume in hundredths of a decibel (-10000 silence ..
// 0 full) and balance (-10000 left only .. 10000 right only). Thread-safe: the graph thread
// sets them while the streaming thread reads them. The IBasicAudio methods of a renderer
// forward here, so the range checks and failure values are the same for every renderer.
#pragma once

#include <dshow.h>

#include <mutex>

namespace fw::media {

class AudioLevels {
 public:
  HRESULT PutVolume(LONG volume) {
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    std::scoped_lock l(mutex_);
    volume_ = volume;
    return S_OK;
  }
  HRESULT GetVolume(LONG* volume) const {
    if (volume == nullptr) return E_POINTER;
    std::scoped_lock l(mutex_);
    *volume = volume_;
    return S_OK;
  }
  HRESULT PutBalance(LONG balance) {
    if (balance < -10000 || balance > 10000) return E_INVALIDARG;
    std::scoped_lock l(mutex_);
    balance_ = balance;
    return S_OK;
  }
  HRESULT GetBalance(LONG* balance) const {
    if (balance == nullptr) return E_POINTER;
    std::scoped_lock l(mutex_);
    *balance = balance_;
    return S_OK;
  }
  // Both values read together.
  void Read(LONG* volume, LONG* balance) const {
    std::scoped_lock l(mutex_);
    *volume = volume_;
    *balance = balance_;
  }

 private:
  mutable std::mutex mutex_;
  LONG volume_ = 0;
  LONG balance_ = 0;
};

}  // namespace fw::media
