// A process-wide request to stop the conversation, raised by SIGINT or
// SIGTERM. The first signal only sets the request, so the node can finish
// the reply it is speaking and release the robot's audio client; a second
// signal ends the process at once (and the outside program it runs, if any,
// is sent SIGTERM first).
//
// The handlers are installed without SA_RESTART: a blocking receive on the
// microphone stream then returns with EINTR, and the recorder can look at
// the request instead of waiting for the next datagram. The request also
// makes a pipe readable, so every wait of this module ends at once on a stop,
// whichever thread the signal was delivered to and however close to the
// start of the wait it came.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace vesperin {

class Cancellation;

// Installs the SIGINT and SIGTERM handlers. Call once from the main thread.
void installStopHandlers();

// True once SIGINT or SIGTERM has arrived.
bool stopRequested();

// How a wait of waitUnlessStopped ended.
enum class WaitEnd { kReady, kStopped, kTimedOut, kCancelled };

// Waits until `fd` (ignored when negative) is ready for the poll(2) `events`,
// a stop is requested, or `timeoutMs` milliseconds have passed (negative: no
// limit). A stop wins over a ready descriptor. Signals that interrupt the
// wait do not end it early unless they raised the request.
WaitEnd waitUnlessStopped(int fd, short events, int64_t timeoutMs);

// The same wait, which also ends with kCancelled once `cancellation` (null:
// none) is raised (cancellation.hpp). A stop wins over a cancellation, and
// both over a ready descriptor.
WaitEnd waitUnlessStopped(int fd, short events, int64_t timeoutMs,
                          const Cancellation* cancellation);

// A descriptor that is readable (POLLIN) once a stop has been requested, for
// a poll that cannot go through waitUnlessStopped (libcurl's); -1 before
// installStopHandlers, or when it could not make one. Never read from it.
int stopDescriptor();

// Sleeps `ms` milliseconds, or less when a stop is requested. Returns false
// when the sleep ended because of a stop (also one that came before it).
bool sleepUnlessStopped(int64_t ms);

// While it lives, the second stop signal sends SIGTERM to the process group
// that `pid` leads before the node ends, so an outside program does not
// outlive it. One at a time.
class StopEndsChild {
 public:
  explicit StopEndsChild(pid_t pid);
  ~StopEndsChild();
  StopEndsChild(const StopEndsChild&) = delete;
  StopEndsChild& operator=(const StopEndsChild&) = delete;
};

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

// While it lives, the first stop signal also writes `line` to standard
// error, at once: for a call that blocks until the robot answers, so the
// user learns why the stop is not prompt. A call that is made because no
// stop was seen a moment before passes kNoted: a stop that came in between,
// already requested when the object is made, is then noted at once as well,
// since the call will block on it all the same. The line is written at most
// once in the process, however the signal and the object meet. `line` must
// outlive the object. One at a time.
class StopNotesWait {
 public:
  // What becomes of a stop that was requested before the object was made.
  enum class EarlierStop { kIgnored, kNoted };

  explicit StopNotesWait(const char* line, EarlierStop earlier = EarlierStop::kIgnored);
  ~StopNotesWait();
  StopNotesWait(const StopNotesWait&) = delete;
  StopNotesWait& operator=(const StopNotesWait&) = delete;
};

}  // namespace vesperin
