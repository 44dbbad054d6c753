#include "stop_request.hpp"

#include <signal.h>
#include <sys/socket.h>

#include <csignal>

namespace vesperin {
namespace {

volatile std::sig_atomic_t requested = 0;
volatile std::sig_atomic_t wakeSocket = -1;

void onStopSignal(int sig) {
  if (requested) {
    // Second signal: the user wants out now. Die of the signal itself so the
    // parent sees how the process ended.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  requested = 1;
  // shutdown() is async-signal-safe; it makes a blocked receive return 0.
  if (wakeSocket >= 0) shutdown(wakeSocket, SHUT_RD);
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

StopWakesSocket::StopWakesSocket(int socket) { wakeSocket = socket; }

StopWakesSocket::~StopWakesSocket() { wakeSocket = -1; }

}  // namespace vesperin
