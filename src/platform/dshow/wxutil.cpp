#include <streams.h>

#include <chrono>
#include <cstring>

void CAMEvent::Set() {
  {
    std::scoped_lock lock(m_mutex);
    m_set = true;
  }
  if (m_manual)
    m_cv.notify_all();
  else
    m_cv.notify_one();
}

void CAMEvent::Reset() {
  std::scoped_lock lock(m_mutex);
  m_set = false;
}

bool CAMEvent::Wait(DWORD timeoutMs) {
  std::unique_lock lock(m_mutex);
  bool ok;
  if (timeoutMs == INFINITE) {
    m_cv.wait(lock, [&] { return m_set; });
    ok = true;
  } else {
    ok = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_set; });
  }
  if (ok && !m_manual) m_set = false;
  return ok;
}

std::size_t FwWcslen(LPCWSTR s) {
  if (s == nullptr) return 0;
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

void FwWcsncpy(WCHAR* dst, LPCWSTR src, std::size_t cap) {
  if (dst == nullptr || cap == 0) return;
  std::size_t n = 0;
  if (src != nullptr)
    for (; n + 1 < cap && src[n] != 0; ++n) dst[n] = src[n];
  dst[n] = 0;
}

LPWSTR FwWcsdupTaskMem(LPCWSTR s) {
  if (s == nullptr) return nullptr;
  const std::size_t n = FwWcslen(s) + 1;
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
  if (copy) std::memcpy(copy, s, n * sizeof(WCHAR));
  return copy;
}
