// LogWriter: formats diagnostic lines (counter, UTC time stamp, level marks, indentation,
// message) and sends each to a file, the standard output and/or the debugger output.
//
// Code that logs asks GetLogWriter() for the current writer and calls Log on it. With an empty
// writer stack that is the host's log writer while the host has turned its log on
// (SetHostLogFile), and otherwise the process-wide default writer, which GetLogWriter switches
// off first; so nothing is written unless a writer was pushed and enabled or the host asked.
//
// The host's log: one file the host names, appended to. It receives the lines of the host's
// log writer (counter, time and level marks, as the default writer would write them) and,
// unchanged, what the platform's debug-output channel carries (OutputDebugStringA: where the
// platform lets the process listen to it, see log_seam.h; the media framework's stand-in sends
// its decoding library's messages there).
//
// Threads: the line and message buffers are process-wide; Log, WriteLine, SetEnabled,
// GetLogWriter and the stack operations serialise on one internal mutex, which guards the
// buffers, the writer stack, the host log's state and the fields of every writer while a line
// is written. The host's file has a mutex of its own, taken after that one (a writer's line)
// or alone (a debug-output text, from any thread). Any thread may log.
#pragma once

#include <cstddef>
#include <cstdint>

// `options` bits: which prefixes a line gets, in this order.
inline constexpr std::uint32_t kLogLineCounter = 0x100;  // "%06u|" with lineCount
inline constexpr std::uint32_t kLogDate = 0x80;          // "[dd-mm-yyyy] " (UTC)
inline constexpr std::uint32_t kLogTime = 0x40;          // "[hh:mm:ss.mmm] " (UTC)
inline constexpr std::uint32_t kLogLevelMarks = 0x200;   // five marks and a space
// `outputs` bits.
inline constexpr std::uint32_t kLogToFile = 1;      // fileName: "wb" for the first line, then "a"
inline constexpr std::uint32_t kLogToStdout = 2;
inline constexpr std::uint32_t kLogToDebugger = 4;  // OutputDebugStringA
inline constexpr std::uint32_t kLogToHostFile = 8;  // the host's log file, when it is on

inline constexpr std::size_t kLogLineBufferBytes = 32768;
inline constexpr std::size_t kLogMessageBufferBytes = 16384;
inline constexpr std::size_t kLogFileNameBytes = 256;

struct LogWriter {
  std::uint32_t options = 0x340;  // counter, time, level marks
  std::uint32_t outputs = 5;      // file and debugger
  std::uint32_t indent = 0;       // tab characters before the message
  std::uint32_t lineCount = 0;    // lines written so far
  char fileName[kLogFileNameBytes] = "log.txt";  // NUL-terminated; relative to the current directory
  std::uint32_t level = 0;        // level of the line being written, 0..63
  bool fileStarted = false;       // this writer created the file in this process
  bool enabled = false;           // lines are produced only while set
};

// The top of the writer stack; with the stack empty, the host's log writer while the host's log
// is on, else the default writer after switching it off.
LogWriter* GetLogWriter();

// Formats the message printf-style (cut to 16383 characters) and writes it as a level-0 line.
// Does nothing for a null or disabled writer or a null format.
void Log(LogWriter* writer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Builds and emits one line with the message unchanged (not formatted again); the level is
// stored masked with 0x3F. Does nothing for a null or disabled writer. A file that cannot be
// opened drops the line for every output and leaves lineCount unchanged.
void WriteLine(LogWriter* writer, std::uint32_t level, const char* message);

void SetEnabled(LogWriter* writer, bool enabled);

// GetLogWriter then WriteLine in one hold of the lock, for any thread: a writer popped
// meanwhile is never used, and with an empty stack only the host's log (when on) is written.
void LogToCurrentWriter(std::uint32_t level, const char* message);

// Turns the host's log on into the file at `utf8Path` (opened for appending, created when
// missing; the path is only opened, never interpreted), or off for a null or empty path. A
// file named before is closed. True when the log is now as asked; false when the file cannot
// be opened, and the log then stays as it was. Any thread.
bool SetHostLogFile(const char* utf8Path);

// The process-wide default writer. Created at library load after the writer stack; at unload its
// clean-up zeroes options, outputs, indent, lineCount and both flags and empties the stack.
LogWriter& DefaultLogWriter();
// Creates the (empty) writer stack; called at load before DefaultLogWriter() so that the two
// are destroyed in the reverse order.
void InitLogWriterStack();

// The writer stack: writers are not owned. Used by tests to route the system's log calls to a
// writer of their own.
void PushLogWriter(LogWriter* writer);
// Removes the top writer (nothing when the stack is empty).
void PopLogWriter();
std::size_t LogWriterStackSize();
