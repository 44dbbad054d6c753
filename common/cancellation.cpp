/*
 * Keeps, per thread, a pointer to the cancellation in force. Scopes swap it in and put the
 * previous one back, and the free functions read it. Raising sets a flag, then makes an eventfd
 * readable to wake polls.
 */
#include "cancellation.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "stop_request.hpp"

namespace vesperin {
namespace {

thread_local const Cancellation* inForce = nullptr;

}  // namespace

Cancellation::Cancellation() : eventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cancellation::~Cancellation() {
  if (eventFd >= 0) close(eventFd);
}

void Cancellation::cancel() noexcept {
  // Only the first caller sees false here, so the eventfd is written at most once.
  if (raised.exchange(true, std::memory_order_acq_rel)) return;
  if (eventFd >= 0) {
    // write() is async-signal-safe; the counter is never read, so the
    // descriptor stays readable.
    const uint64_t one = 1;
    const ssize_t ignored = write(eventFd, &one, sizeof one);
    (void)ignored;
  }
}

CancellationScope::CancellationScope(const Cancellation* cancellation) : outer(inForce) {
  // With null, outer equals inForce, so the destructor's restore changes nothing.
  if (cancellation != nullptr) inForce = cancellation;
}

CancellationScope::~CancellationScope() { inForce = outer; }

const Cancellation* currentCancellation() noexcept { return inForce; }

bool cancelledHere() noexcept { return inForce != nullptr && inForce->cancelled(); }

bool stopOrCancelled() noexcept { return stopRequested() || cancelledHere(); }

}  // namespace vesperin
