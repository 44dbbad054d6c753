#include "child_run.hpp"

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
#include <optional>
#include <utility>

#include "cancellation.hpp"
#include "stop_request.hpp"

extern char** environ;

namespace vesperin {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

constexpr const char* kShell = "/bin/sh";
constexpr const char* kShellFlag = "-c";
constexpr const char* kNullDevice = "/dev/null";
// How long a child that was sent SIGTERM may take to end before SIGKILL.
constexpr int64_t kEndGraceMs = 1000;
// How often the rest of an ended child's group is looked at, and how long
// it may take to vanish once killed (after SIGKILL it only has to be torn
// down; a member that its new parent has not reaped yet still counts).
constexpr int64_t kGroupSliceMs = 10;
constexpr int64_t kKilledGoneMs = 200;
// Without a process descriptor (an old kernel), how often the child is looked at.
constexpr int64_t kReapSliceMs = 20;
constexpr std::size_t kReadBytes = 65536;
constexpr const char* kDidNotFinish = " did not finish within ";
constexpr const char* kEndedAtLimit = " s and was ended\n";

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

// Milliseconds left until `deadline`, rounded up so a wait never ends before
// it; -1 without a deadline, 0 once it has passed.
int64_t msLeft(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return left.count() > 0 ? left.count() : 0;
}

// Sets `stream` of the child to what `how` asks; `captureFd` is the pipe end
// a captured stream is written to.
void arrangeStream(posix_spawn_file_actions_t& actions, int stream, ChildStream how, int captureFd,
                   int nullFlags) {
  if (how == ChildStream::kNull) {
    posix_spawn_file_actions_addopen(&actions, stream, kNullDevice, nullFlags, 0);
  } else if (how == ChildStream::kCaptured && captureFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, captureFd, stream);
  }
}

// Starts the child of `run`. Returns its pid, or -1 with the reason in
// `error`.
pid_t spawnChild(const ChildRun& run, int captureFd, int& error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Nothing is read from the child's input, and one stream at most is
  // captured: the output when both ask for it.
  const bool bothCaptured =
      run.output == ChildStream::kCaptured && run.errors == ChildStream::kCaptured;
  arrangeStream(actions, STDIN_FILENO,
                run.input == ChildStream::kCaptured ? ChildStream::kInherited : run.input, -1,
                O_RDONLY);
  arrangeStream(actions, STDOUT_FILENO, run.output, captureFd, O_WRONLY);
  arrangeStream(actions, STDERR_FILENO, bothCaptured ? ChildStream::kInherited : run.errors,
                captureFd, O_WRONLY);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  for (const std::string& word : run.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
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

// Waits until no process of the group `group` is left or `deadline` has
// passed; true when none is left. The group's number is not handed to a new
// process while any member lives, so it names the child's group alone until
// that group is empty.
bool groupGoneBy(pid_t group, const Deadline& deadline) {
  while (kill(-group, 0) == 0 || errno == EPERM) {
    const int64_t left = msLeft(deadline);
    if (left == 0) return false;
    usleep(static_cast<useconds_t>(std::min(left, kGroupSliceMs) * 1000));
  }
  return true;
}

// True once a stop was requested or `cancellation` (null: none) raised.
bool endedOnPurpose(const Cancellation* cancellation) {
  return stopRequested() || (cancellation != nullptr && cancellation->cancelled());
}

// Waits for `pid` to end until `deadline`, or until a stop or `cancellation`
// when `untilStop`. Returns true once it has been reaped.
bool awaitChild(pid_t pid, int processFd, const Deadline& deadline, bool untilStop,
                const Cancellation* cancellation, int& status) {
  while (!reaped(pid, status)) {
    int64_t slice = msLeft(deadline);
    if (slice == 0) return false;
    if (untilStop && endedOnPurpose(cancellation)) return false;
    if (processFd < 0) slice = slice < 0 ? kReapSliceMs : std::min(slice, kReapSliceMs);
    if (untilStop) {
      waitUnlessStopped(processFd, POLLIN, slice, cancellation);
    } else {
      pollfd ended{processFd, POLLIN, 0};
      poll(&ended, processFd >= 0 ? 1 : 0, static_cast<int>(slice));
    }
  }
  return true;
}

// Reads the captured stream into `captured` until it ends; returns why the
// reading ended before that, or kEnded.
ChildEnd readCaptured(int fd, const ChildRun& run, const Deadline& deadline,
                      const Cancellation* cancellation, std::string& captured) {
  std::string buffer(kReadBytes, '\0');
  while (true) {
    const int64_t left = msLeft(deadline);
    if (left == 0) return ChildEnd::kTimedOut;
    const WaitEnd woke = waitUnlessStopped(fd, POLLIN, left, cancellation);
    if (woke == WaitEnd::kStopped) return ChildEnd::kStopped;
    if (woke == WaitEnd::kCancelled) return ChildEnd::kCancelled;
    if (woke == WaitEnd::kTimedOut) continue;  // the deadline is looked at above
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ChildEnd::kEnded;
    captured.append(buffer.data(), static_cast<std::size_t>(got));
    if (run.captureLimit == 0 || captured.size() <= run.captureLimit) continue;
    if (!run.keepTail) {
      captured.resize(run.captureLimit);
      return ChildEnd::kOverflowed;
    }
    captured.erase(0, captured.size() - run.captureLimit);
  }
}

// A started child that is reaped on every path out of the caller: finish
// waits for it and ends it when it must; one left unfinished (an exception
// while its output is read) is killed and reaped at once.
class StartedChild {
 public:
  explicit StartedChild(pid_t started) : pid(started) {}
  ~StartedChild() {
    if (pid < 0) return;
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;

  // Waits for the child until `deadline`, a stop or `cancellation`, unless
  // `end` already says why it must go; then ends it. Returns how it ended,
  // its raw status in `status`.
  ChildEnd finish(const Deadline& deadline, const Cancellation* cancellation, ChildEnd end,
                  int& status) {
    const pid_t child = std::exchange(pid, -1);
    const StopEndsChild endedOnSecondSignal(child);
#ifdef SYS_pidfd_open
    const OwnedFd processFd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
#else
    const OwnedFd processFd(-1);
#endif
    status = -1;
    if (end == ChildEnd::kEnded) {
      if (awaitChild(child, processFd.get(), deadline, true, cancellation, status)) return end;
      if (stopRequested()) {
        end = ChildEnd::kStopped;
      } else {
        end = endedOnPurpose(cancellation) ? ChildEnd::kCancelled : ChildEnd::kTimedOut;
      }
    }
    kill(-child, SIGTERM);
    const Deadline grace = Clock::now() + std::chrono::milliseconds(kEndGraceMs);
    if (!awaitChild(child, processFd.get(), grace, false, nullptr, status)) {
      kill(-child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // The child itself has gone, but what it started may ignore SIGTERM (a
    // shell ends on it while its program goes on): the rest of its group
    // has what is left of the grace time, then is killed.
    if (!groupGoneBy(child, grace)) {
      kill(-child, SIGKILL);
      groupGoneBy(child, Clock::now() + std::chrono::milliseconds(kKilledGoneMs));
    }
    return end;
  }

 private:
  pid_t pid;
};

}  // namespace

ChildRun shellCommand(const std::string& command) {
  ChildRun run;
  run.argv = {kShell, kShellFlag, command};
  return run;
}

ChildResult runChild(const ChildRun& run) {
  ChildResult result;
  const bool capturing =
      run.output == ChildStream::kCaptured || run.errors == ChildStream::kCaptured;
  int ends[2] = {-1, -1};
  if (capturing && pipe2(ends, O_CLOEXEC) != 0) {
    result.startError = errno;
    return result;
  }
  OwnedFd readEnd(ends[0]);
  OwnedFd writeEnd(ends[1]);
  const pid_t pid = spawnChild(run, writeEnd.get(), result.startError);
  writeEnd.reset();
  if (pid < 0) return result;
  StartedChild child(pid);
  Deadline deadline;
  if (run.timeLimit.count() > 0) deadline = Clock::now() + run.timeLimit;
  const Cancellation* cancellation = currentCancellation();
  ChildEnd end = ChildEnd::kEnded;
  if (capturing) end = readCaptured(readEnd.get(), run, deadline, cancellation, result.captured);
  // Reading that ended early leaves the rest unread; a write into the closed
  // pipe ends the child too.
  readEnd.reset();
  result.end = child.finish(deadline, cancellation, end, result.status);
  return result;
}

std::string endedAtLimitLine(const std::string& program, long seconds) {
  return program + kDidNotFinish + std::to_string(seconds) + kEndedAtLimit;
}

bool ranCleanly(int status) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ranCleanly(const ChildResult& result) {
  return result.end == ChildEnd::kEnded && ranCleanly(result.status);
}

}  // namespace vesperin
