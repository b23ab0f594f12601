// Included first in every test program of the Windows build: the test hooks of the Linux
// stand-ins that the shared tests call and that the platform has no counterpart for, answered
// from the real platform.
#pragma once

#include <windows.h>

#ifdef __cplusplus
// The calling thread's count of unbalanced successful CoInitializeEx calls. Measured by
// undoing them one by one until the thread has no apartment of its own, then redoing them
// with the same model.
ULONG CoInitializeCountForTesting();
#endif
