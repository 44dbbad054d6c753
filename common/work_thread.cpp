/*
 * Captures the starter's context, runs the work under it, and hands any exception back through
 * join.
 */
#include "work_thread.hpp"

#include <utility>

namespace vesperin {

WorkThread::WorkThread(std::function<void()> work)
    : ending(currentCancellation()), output(currentHeldOutput()) {
  // Started last, since the new thread uses the other members at once.
  thread = std::thread([this, body = std::move(work)] {
    const CancellationScope cancelled(ending);
    const HeldOutputScope held(output);
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
  });
}

WorkThread::~WorkThread() {
  // Without cancelling first, join would wait for the work's natural end.
  cancel();
  join();
}

void WorkThread::join() {
  if (thread.joinable()) thread.join();
}

void WorkThread::rethrowIfFailed() const {
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vesperin
