/*
 * Prints a line from another thread unless the object is destroyed before `after` has elapsed.
 */
#include "listen/busy_notice.hpp"

#include <iostream>
#include <utility>

#include "work_thread.hpp"

namespace vesperin {

BusyNotice::BusyNotice(std::chrono::milliseconds after, std::string line) {
  watch = std::make_unique<WorkThread>([this, after, text = std::move(line)] {
    std::unique_lock<std::mutex> hold(lock);
    if (woken.wait_for(hold, after, [this] { return finished; })) return;
    std::cout << text << std::flush;
  });
}

BusyNotice::~BusyNotice() {
  {
    // Holding the lock keeps the wake-up from falling between the waiting thread's test and its
    // sleep.
    const std::lock_guard<std::mutex> hold(lock);
    finished = true;
  }
  woken.notify_all();
  watch.reset();
}

}  // namespace vesperin
