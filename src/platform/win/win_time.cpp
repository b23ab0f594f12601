/*
 * Supplies a millisecond count and the UTC calendar time. timeGetTime answers from g_drivenTime
 * while a test drives it, otherwise from the steady clock, which changes to the system date don't
 * move. GetSystemTime reads the realtime clock and ignores the driven value.
 */
#include <windows.h>

#include <atomic>
#include <chrono>
#include <ctime>

namespace {

// Driven time for tests: the high bit of the 64-bit word says "driven", the low 32 bits are
// the value, so one atomic load answers both questions.
constexpr std::uint64_t kDriven = 1ull << 63;
std::atomic<std::uint64_t> g_drivenTime{0};

std::chrono::steady_clock::time_point ProcessStart() {
  // Fixed by the first undriven timeGetTime, which therefore reads about 0.
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

}  // namespace

DWORD timeGetTime() {
  const std::uint64_t driven = g_drivenTime.load(std::memory_order_acquire);
  if (driven & kDriven) return static_cast<DWORD>(driven);
  const auto elapsed = std::chrono::steady_clock::now() - ProcessStart();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Keeps the low 32 bits: the count wraps to 0 after 4294967296 ms, about 49.7 days.
  return static_cast<DWORD>(static_cast<std::uint64_t>(ms));
}

void SetTimeGetTimeForTesting(DWORD ms) {
  // The high bit keeps a driven 0 distinct from the undriven word 0.
  g_drivenTime.store(kDriven | ms, std::memory_order_release);
}

void AdvanceTimeGetTimeForTesting(DWORD ms) {
  std::uint64_t cur = g_drivenTime.load(std::memory_order_acquire);
  // An undriven clock is thereby frozen, at its present reading plus ms.
  const DWORD base = (cur & kDriven) ? static_cast<DWORD>(cur) : timeGetTime();
  SetTimeGetTimeForTesting(static_cast<DWORD>(base + ms));
}

void ClearTimeGetTimeForTesting() { g_drivenTime.store(0, std::memory_order_release); }

void GetSystemTime(LPSYSTEMTIME st) {
  if (st == nullptr) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm utc{};
  gmtime_r(&ts.tv_sec, &utc);
  st->wYear = static_cast<WORD>(utc.tm_year + 1900);
  st->wMonth = static_cast<WORD>(utc.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(utc.tm_wday);
  st->wDay = static_cast<WORD>(utc.tm_mday);
  st->wHour = static_cast<WORD>(utc.tm_hour);
  st->wMinute = static_cast<WORD>(utc.tm_min);
  st->wSecond = static_cast<WORD>(utc.tm_sec);
  st->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}
