/*
 * Runs a private PulseAudio server as a child process and records its null sink through parec.
 * Start builds a folder, spawns the server, points this process's environment at its socket and
 * polls pactl until it answers. The recorder copies that environment when it starts, so the server
 * has to be started first. A reader thread moves parec's output into samples_ under mutex_, and
 * waiting callers are woken through cv_. Shutdown goes through StopProcess, which also ends a
 * server that is still frozen.
 */
#include "SoundServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace fw::media::testing {
namespace {

constexpr std::size_t kSocketPathMax = 100;  // sockaddr_un holds 108 bytes

// The first executable match in PATH order, or an empty string, which MissingTools reads as not
// installed.
std::string FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Starts program with argv and exactly env; its stdout goes to outFd (or /dev/null when -1),
// its stderr to errFd. The child is killed when this thread's process dies.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            int outFd, int errFd) {
  // Built before the fork, because allocating in the child of a threaded process could deadlock.
  // The pointers refer to the caller's strings, which the child sees in its own copy of memory.
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Taken before the fork for the check in the child. If the parent dies before prctl takes
  // effect, no death signal arrives; getppid then differs and the child exits by itself.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Child: async-signal-safe calls only.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  // The copies dup2 makes do not inherit close-on-exec, so stdout and stderr survive execve while
  // the O_CLOEXEC originals close.
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(outFd >= 0 ? outFd : null, 1);
  ::dup2(errFd >= 0 ? errFd : null, 2);
  ::execve(program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

// Waits for pid to exit, at most timeout; true when it did.
bool Reap(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    // ECHILD means there is no such child left to wait for, so the process counts as gone.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a child's exit has no event to wait on here
  }
}

// SIGCONT goes first because a stopped process leaves SIGTERM pending; a frozen server would
// otherwise use up the full 10 seconds. SIGKILL works on stopped processes too, and the blocking
// waitpid after it leaves no zombie.
void StopProcess(pid_t pid) {
  ::kill(pid, SIGCONT);
  ::kill(pid, SIGTERM);
  if (!Reap(pid, std::chrono::seconds(10))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// The command goes through the shell, so redirections work, and it inherits this process's
// environment, including PULSE_SERVER. Output is read to its end before pclose, so a full pipe
// cannot block the command. The status is in waitpid form: 0 for success, 256 for exit code 1.
std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

}  // namespace

// ---- SoundServer ---------------------------------------------------------------------------------

std::string SoundServer::MissingTools() {
  std::string missing;
  for (const char* tool : {"pulseaudio", "pactl", "parec"})
    if (FindTool(tool).empty()) missing += std::string(missing.empty() ? "" : ", ") + tool;
  return missing;
}

SoundServer::~SoundServer() { Stop(); }

void SoundServer::Stop() {
  // The check matters: kill with pid -1 would signal every process this user may signal. The
  // server is stopped before its folder goes, since it still writes its log there.
  if (pid_ > 0) StopProcess(pid_);
  pid_ = -1;
  if (!dir_.empty()) {
    // With an error code, filesystem errors are not thrown, which would end the process when Stop
    // runs in the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  dir_.clear();
}

std::string SoundServer::log() const {
  std::ifstream in(dir_ + "/server.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

::testing::AssertionResult SoundServer::Start() {
  dir_ = std::string(FW_SOUND_SERVER_DIR) + "/pulse-" + std::to_string(::getpid());
  // sizeof counts the terminating zero, so "/pulse.sock" adds 12 and a folder path longer than 88
  // characters moves to /tmp.
  if (dir_.size() + sizeof("/pulse.sock") > kSocketPathMax) {
    char temp[] = "/tmp/fw-pulse-XXXXXX";
    if (::mkdtemp(temp) == nullptr) return ::testing::AssertionFailure() << "mkdtemp failed";
    dir_ = temp;
  }
  std::error_code ignored;
  // An earlier process with the same pid may have left a folder with an old log and socket.
  std::filesystem::remove_all(dir_, ignored);
  std::filesystem::create_directories(dir_ + "/run");
  std::filesystem::create_directories(dir_ + "/.config/pulse");
  std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
  std::ofstream(dir_ + "/.config/pulse/client.conf") << "autospawn = no\n";
  const std::string socket = dir_ + "/pulse.sock";

  const char* path = std::getenv("PATH");
  // Spawn passes exactly this list, so nothing from the user's own sound setup reaches the server.
  const std::vector<std::string> env = {
      "HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_ + "/run", "XDG_CONFIG_HOME=" + dir_ + "/.config",
      std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
      "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  // -n skips the default startup script, leaving just the two modules loaded here. --daemonize=no
  // keeps the server in the forked process, so pid_ is the one to signal and reap.
  const std::vector<std::string> args = {
      "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--realtime=no",
      "--high-priority=no", "--disable-shm=yes", "--log-target=stderr",
      // No rewinds: audio the sink rewrites after a new stream starts would be missing from
      // its monitor, which has already passed the first version on.
      "-L", "module-null-sink sink_name=fw rate=48000 format=s16le channels=2 norewinds=1",
      "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
  // If the log cannot be opened, Spawn gets -1 and sends the output to /dev/null.
  const int logFd = ::open((dir_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = Spawn(FindTool("pulseaudio"), args, env, logFd, logFd);
  if (logFd >= 0) ::close(logFd);
  if (pid_ < 0) return ::testing::AssertionFailure() << "fork failed";

  // This process, and the tools it runs, talk to that server only.
  ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  ::setenv("HOME", dir_.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir_ + "/.config").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::unsetenv("FRAMEWELL_AUDIO");

  // The server has no readiness signal of its own: ask it until it answers.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    int status = 0;
    Run("pactl info 2>&1", &status);
    if (status == 0) return ::testing::AssertionSuccess();
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // The child has been reaped and its pid may be reused, so Stop must not signal it. After a
      // timeout pid_ stays set and the destructor ends the server.
      pid_ = -1;
      return ::testing::AssertionFailure() << "pulseaudio exited:\n" << log();
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return ::testing::AssertionFailure() << "pulseaudio did not answer:\n" << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The server's sockets stay open while it is stopped, so clients meet silence instead of a
// connection error.
void SoundServer::Freeze() {
  ::kill(pid_, SIGSTOP);
  frozen_ = true;
}

void SoundServer::Thaw() {
  // Does nothing unless frozen, so an unblock callback and the end of a test can both call it.
  if (!frozen_) return;
  ::kill(pid_, SIGCONT);
  frozen_ = false;
}

std::string SoundServer::Ctl(const std::string& args) const {
  int status = 0;
  return Run("pactl " + args + " 2>&1", &status);
}

std::vector<bool> SoundServer::StreamsCorked() const {
  std::vector<bool> corked;
  std::stringstream lines(Ctl("list sink-inputs"));
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find("Corked: ");
    // "Corked: " is 8 characters long, so the value starts at at + 8. Output without such a line,
    // an error message for instance, gives an empty vector.
    if (at != std::string::npos) corked.push_back(line.compare(at + 8, 3, "yes") == 0);
  }
  return corked;
}

// ---- MonitorRecorder -----------------------------------------------------------------------------

MonitorRecorder::~MonitorRecorder() {
  // parec has to end first: that closes the pipe's last write end, the reader sees end of file,
  // and join can return.
  if (pid_ > 0) StopProcess(pid_);
  if (reader_.joinable()) reader_.join();
}

::testing::AssertionResult MonitorRecorder::Start() {
  int fds[2];
  // Close-on-exec keeps other children from inheriting the write end, which would hold the pipe
  // open after parec exits.
  if (::pipe2(fds, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe failed";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  pid_ = Spawn(FindTool("parec"),
               {"-d", "fw.monitor", "--raw", "--format=s16le", "--rate=48000", "--channels=2", "--latency-msec=20"}, env,
               fds[1], -1);
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return ::testing::AssertionFailure() << "fork failed";
  }
  // The reader thread owns the read end from here and closes it when its loop ends.
  reader_ = std::thread([this, fd = fds[0]] { ReadLoop(fd); });
  return ::testing::AssertionSuccess();
}

void MonitorRecorder::ReadLoop(int fd) {
  std::vector<char> buf(1 << 16);
  std::vector<char> carry;  // a sample split across reads
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    carry.insert(carry.end(), buf.begin(), buf.begin() + n);
    // A read of 5 bytes yields 2 samples and leaves 1 byte in carry to start the next one.
    const std::size_t whole = carry.size() / 2;
    {
      std::scoped_lock l(mutex_);
      const std::size_t old = samples_.size();
      samples_.resize(old + whole);
      std::memcpy(samples_.data() + old, carry.data(), whole * 2);
    }
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(whole * 2));
    cv_.notify_all();
  }
  ::close(fd);
  {
    // Set under the mutex, so a waiter cannot miss it between testing its condition and going to
    // sleep.
    std::scoped_lock l(mutex_);
    ended_ = true;
  }
  cv_.notify_all();
}

// The end of parec's output also ends the wait, so done is tested once more to tell success from a
// dead recorder. done runs with mutex_ held and must not call Samples, which would lock it again.
bool MonitorRecorder::WaitFor(const std::function<bool(const std::vector<int16_t>&)>& done) {
  std::unique_lock l(mutex_);
  return cv_.wait_for(l, kPatience, [&] { return done(samples_) || ended_; }) && done(samples_);
}

std::vector<int16_t> MonitorRecorder::Samples() {
  std::scoped_lock l(mutex_);
  return samples_;
}

// ---- ReturnsPromptly -----------------------------------------------------------------------------

bool ReturnsPromptly(const char* what, const std::function<void()>& f, const std::function<void()>& unblock) {
  // An exception from f is stored in the future instead of ending the process, and counts as
  // returning.
  std::packaged_task<void()> task(f);
  std::future<void> done = task.get_future();
  std::thread t(std::move(task));
  const bool prompt = done.wait_for(kPatience) == std::future_status::ready;
  if (!prompt) {
    ADD_FAILURE() << what << " did not return while the sound server was not answering";
    // Must come before join, which would otherwise wait forever on a stuck f. The thread is not
    // detached because f may refer to the caller's locals.
    unblock();
  }
  t.join();
  return prompt;
}

}  // namespace fw::media::testing
