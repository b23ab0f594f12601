// Stand-in for the parts of the Windows API that Framewell calls, built on POSIX and std::.
// Names and signatures follow the platform so that the system's code reads (and would compile)
// as it does on Windows; only what the system uses is declared.
//
// Strings: WCHAR is a 16-bit code unit (char16_t), as on Windows; Linux's wchar_t is 32-bit
// and is never used for paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// ---- Basic types ---------------------------------------------------------------------------
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using HRESULT = std::int32_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using HANDLE = void*;

#ifndef TRUE
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
#endif

// The platform's standard calling convention; empty on x86-64 Linux.
#if defined(_WIN32)
#define WINAPI __stdcall
#define STDMETHODCALLTYPE __stdcall
#else
#define WINAPI
#define STDMETHODCALLTYPE
#endif

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// ---- Status codes ----------------------------------------------------------------------------
// Negative means failure. Values are the platform's published ones.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT MakeHResult(std::uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
constexpr HRESULT E_HANDLE = MakeHResult(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0u);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106u);
// A Win32 error code as an HRESULT (facility 7); 0 stays S_OK.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error) {
  return error == 0 ? S_OK : MakeHResult((error & 0xFFFFu) | 0x80070000u);
}

// ---- GUID ----------------------------------------------------------------------------------
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares all 16 bytes.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  const auto* x = reinterpret_cast<const std::uint8_t*>(&a);
  const auto* y = reinterpret_cast<const std::uint8_t*>(&b);
  for (int i = 0; i < 16; ++i)
    if (x[i] != y[i]) return false;
  return true;
}
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// ---- Critical sections: recursive, as on Windows ------------------------------------------
struct CRITICAL_SECTION {
  std::recursive_mutex* mutex = nullptr;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// ---- Time ------------------------------------------------------------------------------------
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// Current UTC date and time.
void GetSystemTime(LPSYSTEMTIME st);

// Milliseconds since an arbitrary start (the first call in the process), wrapping at 2^32.
DWORD timeGetTime();

// Test hooks: while set, timeGetTime returns the driven value instead of the clock.
void SetTimeGetTimeForTesting(DWORD ms);
void AdvanceTimeGetTimeForTesting(DWORD ms);
void ClearTimeGetTimeForTesting();

// ---- Processes and the debugger ---------------------------------------------------------------
DWORD GetCurrentProcessId();

// Sends text to an attached debugger; without one the text goes nowhere, and never to standard
// output or standard error (as on Windows). The stand-in's debugger is the listener of
// log_seam.h.
void OutputDebugStringA(LPCSTR text);
// Test hook: while set, every OutputDebugStringA text is passed to the sink as well.
using DebugOutputSinkForTesting = void (*)(const char* text, void* context);
void SetDebugOutputSinkForTesting(DebugOutputSinkForTesting sink, void* context);

// ---- Files (wide API) ------------------------------------------------------------------------
// Paths are NUL-terminated UTF-16; they are converted to UTF-8 for the system's calls, and a
// path that is not valid UTF-16 (a lone surrogate) fails with ERROR_INVALID_NAME. Handles are
// owned by the caller and released with CloseHandle. Only reading is supported: a request for
// write access fails with ERROR_ACCESS_DENIED. A directory is refused (ERROR_ACCESS_DENIED), as
// on the platform without backup semantics. Desired access 0 opens the file for queries only
// (sizes), even where the process may not read it. Every call may come from any thread; one
// handle must not be used by two threads at once.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004u;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_NAME = 123;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPDWORD = DWORD*;
using PLARGE_INTEGER = LARGE_INTEGER*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// The calling thread's last error code, set by the file calls below when they fail.
DWORD GetLastError();
void SetLastError(DWORD error);

// Opens an existing file (OPEN_EXISTING only; every other disposition fails with
// ERROR_NOT_SUPPORTED). Security attributes, flags and template are ignored. Returns
// INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// Low 32 bits of the size; the high part goes to *sizeHigh when it is given. INVALID_FILE_SIZE
// on failure (also a valid low part: check GetLastError, as on the platform).
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);

// The full 64-bit size. FALSE on failure.
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);

// Reads up to bytesToRead bytes at the file position (synchronously; overlapped must be null)
// and advances it. *bytesRead is the count read, 0 at the end of the file. FALSE on failure
// (a bad handle, a handle opened without read access, a null buffer with a non-zero count).
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);

// Closes a handle from CreateFileW. FALSE for a null, invalid or unknown handle.
BOOL CloseHandle(HANDLE object);
