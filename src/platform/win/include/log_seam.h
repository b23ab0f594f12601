// What the plug-in's log needs of the platform, which the two builds provide differently (the
// Windows build's half is src/platform/win32/LogSeam.cpp):
// - the file the host names for the log, opened by its UTF-8 path;
// - a listener to the process's own debug-output channel (OutputDebugStringA).
#pragma once

#include <cstdio>

// Opens the file at `utf8Path` for appending (binary, so lines keep their bytes), creating it
// when it is missing. The path is used as given: only opened, never formatted, expanded or
// handed to a shell; a relative path is relative to the current directory. Null when the path
// is null or the file cannot be opened. The caller closes the file with std::fclose.
std::FILE* OpenFileForAppendUtf8(const char* utf8Path);

// Attaches the process's one listener to its debug-output channel: from then on every
// OutputDebugStringA text is passed to it as well, on the thread that sent it, while the
// channel still goes to an attached debugger as ever. Null detaches; when this returns, no call
// of the listener detached is in progress. False when the process cannot listen to its own
// channel (on Windows the channel belongs to a debugger); nothing is attached then.
using DebugOutputListener = void (*)(const char* text);
bool ListenToDebugOutput(DebugOutputListener listener);
