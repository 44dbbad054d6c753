// A thread that works for whoever started it: the one way the programs start
// a thread for a piece of work (the reply reader, a turn's job, the
// microphone's reader).
//
// The thread carries its starter's context with it: it runs under a
// Cancellation of its own that is a child of the one in force on the
// starting thread (cancellation.hpp), so cancelling the starter's work
// reaches it, and it writes through the HeldOutput in force there
// (held_output.hpp), so held lines stay held whichever thread prints them.
// Its own cancellation also ends it alone (cancel), and the work asks for it
// as any other through the cancellation in force.
//
// Nothing the work throws leaves the thread; the exception is kept and
// rethrown by rethrowIfFailed. The destructor cancels the work and joins
// the thread, so no thread outlives its owner. Not copyable; every call on
// the owner's side comes from one thread.
#pragma once

#include <exception>
#include <functional>
#include <thread>

#include "cancellation.hpp"
#include "held_output.hpp"

namespace vesperin {

class WorkThread {
 public:
  // Starts `work` on a new thread, in the starter's context (see above).
  explicit WorkThread(std::function<void()> work);
  ~WorkThread();
  WorkThread(const WorkThread&) = delete;
  WorkThread& operator=(const WorkThread&) = delete;

  // Raises the thread's own cancellation; its waits end as on a stop.
  void cancel() noexcept { ending.cancel(); }
  // Waits for the work to end. Later calls return at once.
  void join();
  // The thread's own cancellation, to hand to a wait that runs elsewhere.
  const Cancellation& cancellation() const { return ending; }

  // Passes on what the work threw, once joined; nothing when it threw
  // nothing. REQUIRES: join() returned.
  void rethrowIfFailed() const;

 private:
  Cancellation ending;
  HeldOutput* const output;
  std::exception_ptr failure;
  std::thread thread;
};

}  // namespace vesperin
