#include "log/LogWriter.h"

#include <windows.h>

#include <log_seam.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Guards the shared buffers, the writer stack and the writers' fields during a call.
// Constant-initialised, so it outlives every object below.
std::mutex g_logMutex;

// The process-wide buffers every writer shares.
char g_lineBuffer[kLogLineBufferBytes];
char g_messageBuffer[kLogMessageBufferBytes];

std::vector<LogWriter*>& Stack() {
  static std::vector<LogWriter*> stack;
  return stack;
}

// The host's log (SetHostLogFile). Never destroyed: the debug-output channel may carry text
// from a streaming thread while the process exits.
struct HostLog {
  // Serialises SetHostLogFile calls; taken before the other two.
  std::mutex settingMutex;
  // Guards `file`; taken after g_logMutex (a writer's line) or alone (a debug-output text).
  std::mutex fileMutex;
  std::FILE* file = nullptr;
  // Guarded by g_logMutex.
  bool on = false;
  LogWriter writer = [] {
    LogWriter w;
    w.options = kLogLineCounter | kLogDate | kLogTime | kLogLevelMarks;
    w.outputs = kLogToHostFile;
    w.enabled = true;
    return w;
  }();
};

HostLog& TheHostLog() {
  static auto* log = new HostLog;
  return *log;
}

void AppendToHostFile(const char* text, std::size_t length) {
  HostLog& host = TheHostLog();
  std::scoped_lock lock(host.fileMutex);
  if (host.file == nullptr) return;
  std::fwrite(text, 1, length, host.file);
  std::fflush(host.file);
}

// The debug-output channel's listener: each text as it came, ended with a line feed.
void AppendDebugOutput(const char* text) {
  if (text == nullptr) return;
  const std::size_t length = std::strlen(text);
  HostLog& host = TheHostLog();
  std::scoped_lock lock(host.fileMutex);
  if (host.file == nullptr) return;
  std::fwrite(text, 1, length, host.file);
  if (length == 0 || text[length - 1] != '\n') std::fputc('\n', host.file);
  std::fflush(host.file);
}

// The writer a call without a writer stack entry gets: the host's while its log is on, else
// the default writer, switched off. Caller holds g_logMutex.
LogWriter* FallbackWriterLocked(LogWriter& defaultWriter) {
  HostLog& host = TheHostLog();
  if (host.on) return &host.writer;
  defaultWriter.enabled = false;
  return &defaultWriter;
}

// The default writer with its unload clean-up.
struct DefaultWriterHolder {
  LogWriter writer;
  ~DefaultWriterHolder() {
    std::scoped_lock lock(g_logMutex);
    writer.options = 0;
    writer.outputs = 0;
    writer.indent = 0;
    writer.lineCount = 0;
    writer.fileStarted = false;
    writer.enabled = false;
    Stack().clear();
  }
};

// Appends printf-formatted text at *used, never past the buffer's end (keeping the terminator).
void Append(char* buffer, std::size_t size, std::size_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void Append(char* buffer, std::size_t size, std::size_t* used, const char* format, ...) {
  if (*used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer + *used, size - *used, format, args);
  va_end(args);
  if (n < 0) return;
  *used = std::min(size - 1, *used + static_cast<std::size_t>(n));
}

void AppendRaw(char* buffer, std::size_t size, std::size_t* used, const char* text, std::size_t length) {
  if (*used + 1 >= size) return;
  const std::size_t n = std::min(length, size - 1 - *used);
  std::memcpy(buffer + *used, text, n);
  *used += n;
  buffer[*used] = '\0';
}

void WriteLineLocked(LogWriter* writer, std::uint32_t level, const char* message) {
  if (writer == nullptr || !writer->enabled) return;
  if (message == nullptr) message = "";

  char* line = g_lineBuffer;
  constexpr std::size_t size = sizeof g_lineBuffer;
  std::memset(line, 0, size);
  std::size_t used = 0;

  if (writer->options & kLogLineCounter) Append(line, size, &used, "%06u|", writer->lineCount);
  if (writer->options & (kLogDate | kLogTime)) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    if (writer->options & kLogDate)
      Append(line, size, &used, "[%02u-%02u-%04u] ", unsigned{now.wDay}, unsigned{now.wMonth},
             unsigned{now.wYear});
    if (writer->options & kLogTime)
      Append(line, size, &used, "[%02u:%02u:%02u.%03u] ", unsigned{now.wHour},
             unsigned{now.wMinute}, unsigned{now.wSecond}, unsigned{now.wMilliseconds});
  }
  writer->level = level & 0x3F;
  if (writer->options & kLogLevelMarks) {
    char marks[6];
    for (std::uint32_t i = 0; i < 5; ++i) marks[i] = writer->level >= i ? ' ' : '*';
    marks[5] = ' ';
    AppendRaw(line, size, &used, marks, sizeof marks);
  }
  for (std::uint32_t i = 0; i < writer->indent && used + 1 < size; ++i)
    AppendRaw(line, size, &used, "\t", 1);
  AppendRaw(line, size, &used, message, std::strlen(message));
  AppendRaw(line, size, &used, "\n", 1);

  if (writer->outputs & kLogToFile) {
    // The name may lack its terminator if a caller filled all 256 bytes: copy it bounded.
    char name[kLogFileNameBytes];
    std::memcpy(name, writer->fileName, sizeof name);
    name[sizeof name - 1] = '\0';
    std::FILE* file = std::fopen(name, writer->fileStarted ? "a" : "wb");
    if (file == nullptr) return;
    writer->fileStarted = true;
    std::fwrite(line, 1, used, file);
    std::fflush(file);
    std::fclose(file);
  }
  if (writer->outputs & kLogToStdout) {
    std::fwrite(line, 1, used, stdout);
    std::fflush(stdout);
  }
  if (writer->outputs & kLogToDebugger) OutputDebugStringA(line);
  if (writer->outputs & kLogToHostFile) AppendToHostFile(line, used);
  ++writer->lineCount;
}

}  // namespace

void InitLogWriterStack() { Stack(); }

LogWriter& DefaultLogWriter() {
  static DefaultWriterHolder holder;
  return holder.writer;
}

LogWriter* GetLogWriter() {
  LogWriter& fallback = DefaultLogWriter();
  std::scoped_lock lock(g_logMutex);
  if (!Stack().empty()) return Stack().back();
  return FallbackWriterLocked(fallback);
}

void Log(LogWriter* writer, const char* format, ...) {
  if (writer == nullptr || format == nullptr) return;
  std::scoped_lock lock(g_logMutex);
  if (!writer->enabled) return;
  char* message = g_messageBuffer;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(message, kLogMessageBufferBytes, format, args);
  va_end(args);
  if (n < 0) message[0] = '\0';
  WriteLineLocked(writer, 0, message);
}

void WriteLine(LogWriter* writer, std::uint32_t level, const char* message) {
  std::scoped_lock lock(g_logMutex);
  WriteLineLocked(writer, level, message);
}

void LogToCurrentWriter(std::uint32_t level, const char* message) {
  LogWriter& fallback = DefaultLogWriter();
  std::scoped_lock lock(g_logMutex);
  WriteLineLocked(Stack().empty() ? FallbackWriterLocked(fallback) : Stack().back(), level, message);
}

bool SetHostLogFile(const char* utf8Path) {
  HostLog& host = TheHostLog();
  std::scoped_lock setting(host.settingMutex);
  std::FILE* opened = nullptr;
  const bool on = utf8Path != nullptr && utf8Path[0] != '\0';
  if (on) {
    opened = OpenFileForAppendUtf8(utf8Path);
    if (opened == nullptr) return false;
  } else {
    ListenToDebugOutput(nullptr);
  }
  {
    std::scoped_lock lock(g_logMutex);
    host.on = on;
  }
  std::FILE* previous = nullptr;
  {
    std::scoped_lock lock(host.fileMutex);
    previous = host.file;
    host.file = opened;
  }
  if (previous != nullptr) std::fclose(previous);
  if (on) ListenToDebugOutput(&AppendDebugOutput);  // false on Windows: a debugger's channel
  return true;
}

void SetEnabled(LogWriter* writer, bool enabled) {
  if (writer == nullptr) return;
  std::scoped_lock lock(g_logMutex);
  writer->enabled = enabled;
}

void PushLogWriter(LogWriter* writer) {
  if (writer == nullptr) return;
  std::scoped_lock lock(g_logMutex);
  Stack().push_back(writer);
}

void PopLogWriter() {
  std::scoped_lock lock(g_logMutex);
  if (!Stack().empty()) Stack().pop_back();
}

std::size_t LogWriterStackSize() {
  std::scoped_lock lock(g_logMutex);
  return Stack().size();
}
