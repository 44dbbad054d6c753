// A process-wide request to stop the conversation, raised by SIGINT or
// SIGTERM. The first signal only sets the request, so the node can finish
// the reply it is speaking and release the robot's audio client; a second
// signal ends the process at once.
//
// The handlers are installed without SA_RESTART: a blocking receive on the
// microphone stream then returns with EINTR, and the recorder can look at
// the request instead of waiting for the next datagram.
#pragma once

namespace vesperin {

// Installs the SIGINT and SIGTERM handlers. Call once from the main thread.
void installStopHandlers();

// True once SIGINT or SIGTERM has arrived (or requestStop was called).
bool stopRequested();

// Raises the request as the first signal would (for tests and callers that
// stop the node themselves).
void requestStop();

// While it lives, a stop request also shuts the given socket down for
// reading, so a receive that was about to block returns at once instead of
// waiting for the next datagram (a signal that comes between the check of
// the request and the receive would otherwise be missed). One at a time.
class StopWakesSocket {
 public:
  explicit StopWakesSocket(int socket);
  ~StopWakesSocket();
  StopWakesSocket(const StopWakesSocket&) = delete;
  StopWakesSocket& operator=(const StopWakesSocket&) = delete;
};

}  // namespace vesperin
