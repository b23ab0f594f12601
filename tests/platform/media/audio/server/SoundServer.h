// A private PulseAudio server for one test process, and a recorder of what its sink plays.
//
// The server has one null sink, "fw" (48 kHz, stereo, 16-bit), and listens on a socket in a
// folder of its own under the build folder, with its own HOME and runtime folder, so it meets
// no other server and no other test. Start points this process at it (PULSE_SERVER, HOME,
// XDG_RUNTIME_DIR; FRAMEWELL_AUDIO unset); the destructor stops it by its pid and removes the
// folder; if the test process dies first, the kernel kills the server with it.
//
// Used from the test's main thread only (MonitorRecorder's reader thread is its own).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fw::media::testing {

// Long enough for anything that is not stuck, on a loaded machine under a sanitizer.
inline constexpr std::chrono::seconds kPatience{30};

class SoundServer {
 public:
  SoundServer() = default;
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  ~SoundServer();

  // Empty when pulseaudio, pactl and parec are installed; else which are missing.
  static std::string MissingTools();

  // Starts the server and waits until it answers; on failure says why (with the server's log).
  ::testing::AssertionResult Start();
  // The server stops answering (SIGSTOP) / answers again (SIGCONT).
  void Freeze();
  void Thaw();

  // The output of `pactl <args>` (the server must answer).
  std::string Ctl(const std::string& args) const;
  // For each playback stream on the server, whether it is corked.
  std::vector<bool> StreamsCorked() const;

 private:
  std::string log() const;
  void Stop();

  std::string dir_;
  pid_t pid_ = -1;
  bool frozen_ = false;
};

// Records the null sink's monitor (parec) as interleaved stereo 16-bit samples, from Start to
// the destructor.
class MonitorRecorder {
 public:
  MonitorRecorder() = default;
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;
  ~MonitorRecorder();

  ::testing::AssertionResult Start();
  // Waits until done(samples) holds, at most kPatience; false if it never did.
  bool WaitFor(const std::function<bool(const std::vector<int16_t>&)>& done);
  std::vector<int16_t> Samples();

 private:
  void ReadLoop(int fd);

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int16_t> samples_;  // with mutex_
  bool ended_ = false;            // with mutex_: parec's output closed
};

// Runs f on a thread of its own and waits up to kPatience for it to return. If it does not,
// reports a failure, calls unblock (which must let f return, e.g. by thawing the server) and
// waits for f after all. True when f returned in time.
bool ReturnsPromptly(const char* what, const std::function<void()>& f, const std::function<void()>& unblock);

}  // namespace fw::media::testing
