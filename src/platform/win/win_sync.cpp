/*
 * Builds each critical section on a heap-allocated recursive mutex, so the owning thread may enter
 * again and must leave as often.
 */
#include <windows.h>

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs != nullptr && cs->mutex == nullptr) cs->mutex = new std::recursive_mutex();
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs == nullptr) return;
  delete cs->mutex;
  cs->mutex = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { cs->mutex->lock(); }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { cs->mutex->unlock(); }
