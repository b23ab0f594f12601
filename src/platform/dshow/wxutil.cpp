/*
 * Null-tolerant helpers for wide strings: length, bounded copy and duplication into COM task
 * memory.
 */
#include <streams.h>

#include <cstring>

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
