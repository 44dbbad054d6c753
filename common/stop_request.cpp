#include "stop_request.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "cancellation.hpp"

namespace vesperin {
namespace {

// Set by the signal handler and read on every thread (the reply reader's
// too): lock-free atomics, which a handler may touch.
std::atomic<bool> requested{false};
std::atomic<int> wakeSocket{-1};
std::atomic<pid_t> childToEnd{-1};
// The line the first stop writes to standard error, or null; and whether a
// line was written, so the handler and a StopNotesWait made just after the
// stop do not both write it.
std::atomic<const char*> waitNotice{nullptr};
std::atomic<bool> noticeWritten{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<pid_t>::is_always_lock_free &&
                  std::atomic<const char*>::is_always_lock_free,
              "the stop's flags are safe to touch in a signal handler");
// The pipe a stop makes readable: [0] is polled, [1] written by the handler.
// Nothing ever reads it, so once written it stays readable.
int stopPipe[2] = {-1, -1};

// Without the pipe (no handlers installed), waits look at the request this
// often.
constexpr int64_t kUnpipedSliceMs = 100;

// Writes `notice` (null: nothing) to standard error unless a notice was
// written already. Async-signal-safe.
void writeNoticeOnce(const char* notice) {
  if (notice == nullptr || noticeWritten.exchange(true)) return;
  const ssize_t ignored = write(STDERR_FILENO, notice, std::strlen(notice));
  (void)ignored;
}

void raiseRequest() {
  requested = true;
  if (stopPipe[1] >= 0) {
    const char byte = 's';
    // write() is async-signal-safe; a full pipe is already readable.
    const ssize_t ignored = write(stopPipe[1], &byte, 1);
    (void)ignored;
  }
  // shutdown() is async-signal-safe; it makes a blocked receive return 0.
  const int socket = wakeSocket;
  if (socket >= 0) shutdown(socket, SHUT_RD);
  writeNoticeOnce(waitNotice);
}

void onStopSignal(int sig) {
  const int savedErrno = errno;
  if (requested) {
    // Second signal: the user wants out now. Die of the signal itself so the
    // parent sees how the process ended.
    const pid_t child = childToEnd;
    if (child > 0) kill(-child, SIGTERM);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  raiseRequest();
  errno = savedErrno;
}

// Milliseconds from now until `deadline`, rounded up, so a wait never ends
// before its deadline (poll counts whole milliseconds).
int64_t msUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

}  // namespace

void installStopHandlers() {
  if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    stopPipe[0] = stopPipe[1] = -1;  // waits fall back to looking now and then
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: interrupt the blocking receive
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() { return requested; }

WaitEnd waitUnlessStopped(int fd, short events, int64_t timeoutMs) {
  return waitUnlessStopped(fd, events, timeoutMs, nullptr);
}

WaitEnd waitUnlessStopped(int fd, short events, int64_t timeoutMs,
                          const Cancellation* cancellation) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto ended = [&] {
    if (requested) return WaitEnd::kStopped;
    if (cancellation != nullptr && cancellation->cancelled()) return WaitEnd::kCancelled;
    return WaitEnd::kReady;
  };
  const int cancelFd = cancellation != nullptr ? cancellation->descriptor() : -1;
  const bool sliced = stopPipe[0] < 0 || (cancellation != nullptr && cancelFd < 0);
  while (true) {
    if (const WaitEnd end = ended(); end != WaitEnd::kReady) return end;
    int64_t left = -1;
    if (timeoutMs >= 0) {
      left = msUntil(deadline);
      if (left <= 0) return WaitEnd::kTimedOut;
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (stopPipe[0] >= 0) fds[count++] = {stopPipe[0], POLLIN, 0};
    if (cancelFd >= 0) fds[count++] = {cancelFd, POLLIN, 0};
    const nfds_t watched = count;
    if (fd >= 0) fds[count++] = {fd, events, 0};
    if (sliced) left = left < 0 ? kUnpipedSliceMs : std::min(left, kUnpipedSliceMs);
    const int ready = poll(fds, count, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    if (ready < 0 && errno != EINTR) return WaitEnd::kTimedOut;
    if (ready > 0 && fd >= 0 && fds[watched].revents != 0 && ended() == WaitEnd::kReady) {
      return WaitEnd::kReady;
    }
  }
}

int stopDescriptor() { return stopPipe[0]; }

bool sleepUnlessStopped(int64_t ms) {
  return waitUnlessStopped(-1, 0, std::max<int64_t>(ms, 0)) != WaitEnd::kStopped;
}

StopEndsChild::StopEndsChild(pid_t pid) { childToEnd = pid; }

StopEndsChild::~StopEndsChild() { childToEnd = -1; }

StopWakesSocket::StopWakesSocket(int socket) { wakeSocket = socket; }

StopWakesSocket::~StopWakesSocket() { wakeSocket = -1; }

StopNotesWait::StopNotesWait(const char* line, EarlierStop earlier) {
  // The line is in place before the request is looked at, and the handler
  // sets the request before it looks at the line: a stop at any moment is
  // seen by one of the two, and the once-flag keeps it to one line.
  waitNotice = line;
  if (earlier == EarlierStop::kNoted && requested) writeNoticeOnce(line);
}

StopNotesWait::~StopNotesWait() { waitNotice = nullptr; }

}  // namespace vesperin
