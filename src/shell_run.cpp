#include "shell_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "stop_request.hpp"

extern char** environ;

namespace vesperin {
namespace {

constexpr const char* kShell = "/bin/sh";
// How long a child that was sent SIGTERM on a stop may take to end.
constexpr int64_t kStopGraceMs = 1000;
// Without a process descriptor (an old kernel), how often the child is looked at.
constexpr int64_t kReapSliceMs = 20;

// Owns one file descriptor (negative: none) and closes it when it goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : value(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return value; }
  void reset() {
    if (value >= 0) close(value);
    value = -1;
  }

 private:
  int value;
};

// Starts the shell on `command`; with `stdoutFd` not negative, that
// descriptor becomes the child's standard output. Returns the pid or -1.
pid_t spawnShell(const std::string& command, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::string flag = "-c";
  char* const argv[] = {const_cast<char*>(kShell), const_cast<char*>(flag.c_str()),
                        const_cast<char*>(command.c_str()), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, kShell, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? pid : -1;
}

// True once `pid` has ended; its status is then in `status`.
bool reaped(pid_t pid, int& status) {
  while (true) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got == 0) return false;
    if (errno != EINTR) {
      status = -1;  // no such child: nothing is left to wait for
      return true;
    }
  }
}

// Waits up to `timeoutMs` (negative: no limit) for `pid` to end, or until a
// stop when `untilStop`. Returns true once it has been reaped.
bool awaitChild(pid_t pid, int processFd, int64_t timeoutMs, bool untilStop, int& status) {
  int64_t left = timeoutMs;
  while (!reaped(pid, status)) {
    if (left == 0) return false;
    if (untilStop && stopRequested()) return false;
    int64_t slice = left;
    if (processFd < 0) slice = left < 0 ? kReapSliceMs : std::min(left, kReapSliceMs);
    if (untilStop) {
      waitUnlessStopped(processFd, POLLIN, slice);
    } else {
      pollfd ended{processFd, POLLIN, 0};
      poll(&ended, processFd >= 0 ? 1 : 0, static_cast<int>(slice));
    }
    if (left > 0) left = std::max<int64_t>(left - slice, 0);
  }
  return true;
}

// Waits for the child to end; on a stop, ends it. Returns its raw status.
int finishChild(pid_t pid) {
  const StopEndsChild endedOnSecondSignal(pid);
#ifdef SYS_pidfd_open
  const OwnedFd processFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  const OwnedFd processFd(-1);
#endif
  int status = -1;
  if (!awaitChild(pid, processFd.get(), -1, true, status)) {
    kill(pid, SIGTERM);
    if (!awaitChild(pid, processFd.get(), kStopGraceMs, false, status)) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  return status;
}

// A started shell that is reaped on every path out of the caller: finish
// waits for it as finishChild does; one left unfinished (an exception while
// its output is read) is killed and reaped at once.
class StartedChild {
 public:
  explicit StartedChild(pid_t started) : pid(started) {}
  ~StartedChild() {
    if (pid < 0) return;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;
  int finish() { return finishChild(std::exchange(pid, -1)); }

 private:
  pid_t pid;
};

}  // namespace

int runShell(const std::string& command) {
  const pid_t pid = spawnShell(command, -1);
  if (pid < 0) return -1;
  return finishChild(pid);
}

int runShellReading(const std::string& command, std::string& output) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  OwnedFd readEnd(ends[0]);
  OwnedFd writeEnd(ends[1]);
  const pid_t pid = spawnShell(command, writeEnd.get());
  writeEnd.reset();
  if (pid < 0) return -1;
  StartedChild child(pid);
  char buffer[4096];
  while (waitUnlessStopped(readEnd.get(), POLLIN, -1) == WaitEnd::kReady) {
    const ssize_t got = read(readEnd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  // On a stop the reading ends early; the child is ended by finish, and a
  // write into the closed pipe ends it too.
  readEnd.reset();
  return child.finish();
}

bool ranCleanly(int status) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vesperin
