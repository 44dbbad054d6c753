// The robot's microphone stream on the network, both ends of it.
//
// MicSocket: a UDP socket joined to the robot's microphone group, as the
// voice node and the level viewer join it: SO_REUSEADDR, the microphone port
// bound on every address, the group joined on one local IPv4 address.
//
// The socket owns its descriptor and its membership: destruction (or leave)
// leaves the group and closes the socket, so no path out of a recording can
// leave either behind. Failures are reported by the result, with the failed
// step's message (no line feed) for the caller to print; nothing is printed
// here. Not copyable.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesperin {

class MicSocket {
 public:
  MicSocket() = default;
  ~MicSocket() { leave(); }
  MicSocket(const MicSocket&) = delete;
  MicSocket& operator=(const MicSocket&) = delete;

  // Creates the socket, allows reuse of the port and binds it on every
  // address. Returns false with "socket() failed: ", "SO_REUSEADDR failed: "
  // or "bind() failed: " and the system's text in `error`, nothing left open.
  bool open(std::string& error);

  // Joins the microphone group on the interface address `localIp`. Returns
  // false with "IP_ADD_MEMBERSHIP failed: " and the system's text in
  // `error`, or with an empty `error` when `localIp` is not an IPv4 address;
  // the socket is closed either way. REQUIRES: open succeeded.
  bool join(const std::string& localIp, std::string& error);

  // The step of the latest failure by the name of its call or option
  // ("socket", "SO_REUSEADDR", "bind", "IP_ADD_MEMBERSHIP"; empty before
  // any), and the system's error number of it, for a caller that reports
  // failures in perror's form.
  const std::string& failedStep() const { return failedCall; }
  int failedErrno() const { return failedError; }

  // The descriptor to receive on; -1 when the socket is not open.
  int descriptor() const { return sock; }

  // What receiveWithin returns when no datagram came in time, and when the
  // wait or the receive failed or a stop was requested.
  static constexpr ssize_t kNoneInTime = -1;
  static constexpr ssize_t kReceiveFailed = -2;

  // Waits at most `timeoutMs` milliseconds (negative: no limit) for one
  // datagram and receives it into `buffer`, which holds kMicReceiveBytes
  // (mic_stream.hpp); a longer datagram is cut there. Returns its length (0
  // for an empty one), kNoneInTime, or kReceiveFailed (also after a stop
  // request, stop_request.hpp). REQUIRES: join succeeded.
  ssize_t receiveWithin(void* buffer, int64_t timeoutMs);

  // Asks the system to stamp each datagram with the moment it was received
  // (SO_TIMESTAMPNS), for receiveArrived. Returns false when it cannot; the
  // datagrams are then stamped when they are read. REQUIRES: open succeeded.
  bool stampArrivals();

  // Leaves the group (when joined) and closes the socket; there is nothing to
  // do about a failure of either. Safe to call again.
  void leave();

 private:
  // Keeps errno and `call` as the latest failure.
  void noteFailure(const char* call);

  int sock = -1;
  bool joined = false;
  ip_mreq membership{};
  std::string failedCall;
  int failedError = 0;
};

// Receives one waiting datagram on `descriptor` without waiting, into
// `buffer` of kMicReceiveBytes, and returns as recvfrom with MSG_DONTWAIT
// does (errno set on -1). `arrivalNs` gets the moment it reached this
// machine on the monotonic clock: the system's stamp on a socket that
// stampArrivals, so that a reader that was late (a busy machine) does not
// date the audio by its own lateness; otherwise, and for a stamp that a step
// of the wall clock made implausible, the moment it was read.
ssize_t receiveArrived(int descriptor, void* buffer, int64_t& arrivalNs);

// MicGroupSender: a UDP socket that sends datagrams to the microphone group
// out of one local IPv4 address, as the robot streams its microphone; the
// senders of the stream (rillet, the simulated robot's room) use it. Owns its
// descriptor; failures are reported by the result with the failed step's
// message (no line feed), nothing printed. Not copyable, not thread-safe.
class MicGroupSender {
 public:
  MicGroupSender() = default;
  ~MicGroupSender();
  MicGroupSender(const MicGroupSender&) = delete;
  MicGroupSender& operator=(const MicGroupSender&) = delete;

  // Creates the socket and sends out of `localIp`; `loop` makes this
  // computer's own members of the group receive it too. Returns false with
  // "socket() failed: ", "IP_MULTICAST_IF failed: " or "IP_MULTICAST_LOOP
  // failed: " and the system's text in `error`.
  bool open(const std::string& localIp, bool loop, std::string& error);

  // Sends one datagram of `bytes` bytes. Returns false with "sendto failed: "
  // and the system's text in `error`. REQUIRES: open succeeded.
  bool send(const void* data, std::size_t bytes, std::string& error);

 private:
  int sock = -1;
  sockaddr_in group{};
};

}  // namespace vesperin
