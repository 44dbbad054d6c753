#include "stop_request.hpp"

#include <signal.h>

#include <csignal>

namespace vesperin {
namespace {

volatile std::sig_atomic_t requested = 0;

void onStopSignal(int sig) {
  if (requested) {
    // Second signal: the user wants out now. Die of the signal itself so the
    // parent sees how the process ended.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  requested = 1;
}

}  // namespace

void installStopHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: interrupt the blocking receive
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() { return requested != 0; }

void requestStop() { requested = 1; }

}  // namespace vesperin
