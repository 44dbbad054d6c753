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

}  // namespace vesperin
