// A request to give up one piece of work, beside the process-wide stop
// (stop_request.hpp): a turn's recognition, chat and synthesis, or work
// started for a turn ahead of time that turned out not to be wanted.
//
// A Cancellation is raised once, from any thread, and then stays raised. It
// may be the child of another: raising the parent raises the child (and its
// children in turn), while raising the child leaves the parent alone. So the
// cancellation of a piece of work reaches every thread that work started,
// each under a child of its own, and each of those threads can still be
// given up alone. The work it belongs to runs inside a
// CancellationScope on its thread; while the scope lives, the outside waits
// of that thread end on the cancellation as they end on a stop:
//   - a child process of runChild (child_run.hpp) is ended, SIGTERM first
//     and SIGKILL a second later, and reported as ChildEnd::kCancelled;
//   - an HTTP exchange (http_exchange.hpp) is aborted within milliseconds
//     and reported as ExchangeVerdict::kCancelled;
//   - waitUnlessStopped with a cancellation (stop_request.hpp) ends with
//     WaitEnd::kCancelled.
// A stop wins over a cancellation wherever both hold. Other waits (the
// microphone, the playback's pauses) do not look at it.
//
// The scope belongs to the thread that opens it: a thread started for the
// work (a reader of a streamed reply, say) opens its own scope on the same
// Cancellation. Scopes nest; the innermost one is in force.
//
// Thread-safety: cancelled and descriptor are lock-free, and cancel may be
// called from any thread at any time while the object lives (it takes a
// short lock to reach the children). Ownership: the owner keeps the
// Cancellation alive until every scope on it has closed, every wait under it
// has returned and every child of it is gone. Nothing here throws but for
// memory.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

namespace vesperin {

class Cancellation {
 public:
  // Not cancelled. When no descriptor can be made (out of descriptors),
  // waits look at the flag every few milliseconds instead.
  Cancellation();
  // A child of `parent`: raised when `parent` is (at once when it already
  // is), or on its own. A null `parent` makes an ordinary cancellation.
  // REQUIRES: `parent` outlives the child.
  explicit Cancellation(const Cancellation* parent);
  ~Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Raises the cancellation and every child of it; later calls do nothing
  // more. Not for a signal handler (the process-wide stop is for that).
  void cancel() noexcept;

  // True once cancel has been called.
  bool cancelled() const noexcept { return raised.load(std::memory_order_acquire); }

  // A descriptor that is readable (POLLIN) once cancel has been called, for
  // a poll beside other descriptors; -1 when none could be made. Owned by
  // the object; never read from it.
  int descriptor() const noexcept { return eventFd; }

 private:
  void adopt(Cancellation* child) const;
  void release(Cancellation* child) const;

  std::atomic<bool> raised{false};
  int eventFd = -1;
  const Cancellation* const parent = nullptr;
  mutable std::mutex family;
  mutable std::vector<Cancellation*> children;
};

// While it lives, `cancellation` is in force on the calling thread (see the
// contract above). A null pointer leaves the thread as it is, so a scope can
// hand on whatever was in force (currentCancellation()) to a new thread.
// REQUIRES: destroyed on the thread that made it, scopes closed in reverse
// order of opening.
class CancellationScope {
 public:
  explicit CancellationScope(const Cancellation* cancellation);
  explicit CancellationScope(const Cancellation& cancellation) : CancellationScope(&cancellation) {}
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  const Cancellation* outer;
};

// The cancellation in force on the calling thread, or null outside every
// scope.
const Cancellation* currentCancellation() noexcept;

// True when the cancellation in force on the calling thread is raised.
bool cancelledHere() noexcept;

// True when a stop was requested or the cancellation in force on the calling
// thread is raised: the work is ended on purpose, and a failure it caused is
// no failure to report.
bool stopOrCancelled() noexcept;

}  // namespace vesperin
