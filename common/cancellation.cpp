/*
 * Raises a flag and an event descriptor together, then passes the raise down a tree of
 * cancellations. Children join and leave their parent's list under its lock. A per-thread pointer
 * names the cancellation in force, and scopes save and restore it.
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

Cancellation::Cancellation(const Cancellation* parentCancellation)
    : eventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), parent(parentCancellation) {
  if (parent != nullptr) parent->adopt(this);
}

Cancellation::~Cancellation() {
  // Comes before the close: release waits for the lock a parent's cancel holds while walking its
  // children, so that walk cannot reach a closed descriptor.
  if (parent != nullptr) parent->release(this);
  if (eventFd >= 0) close(eventFd);
}

void Cancellation::adopt(Cancellation* child) const {
  {
    const std::lock_guard<std::mutex> held(family);
    children.push_back(child);
  }
  // Raised before the child was registered: the child starts raised.
  if (cancelled()) child->cancel();
}

void Cancellation::release(Cancellation* child) const {
  const std::lock_guard<std::mutex> held(family);
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (*it == child) {
      children.erase(it);
      return;
    }
  }
}

void Cancellation::cancel() noexcept {
  // The flag is set before the write, so a waiter woken by the descriptor finds cancelled() true.
  if (raised.exchange(true, std::memory_order_acq_rel)) return;
  if (eventFd >= 0) {
    // The counter is never read, so the descriptor stays readable.
    const uint64_t one = 1;
    const ssize_t ignored = write(eventFd, &one, sizeof one);
    (void)ignored;
  }
  const std::lock_guard<std::mutex> held(family);
  for (Cancellation* child : children) child->cancel();
}

CancellationScope::CancellationScope(const Cancellation* cancellation) : outer(inForce) {
  // With null, inForce stays equal to outer, so the destructor's restore changes nothing.
  if (cancellation != nullptr) inForce = cancellation;
}

CancellationScope::~CancellationScope() { inForce = outer; }

const Cancellation* currentCancellation() noexcept { return inForce; }

bool cancelledHere() noexcept { return inForce != nullptr && inForce->cancelled(); }

bool stopOrCancelled() noexcept { return stopRequested() || cancelledHere(); }

}  // namespace vesperin
