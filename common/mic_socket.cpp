/*
 * Receives and sends UDP datagrams of the kMicGroup multicast group on kMicPort. On the receiving
 * side open comes before join, and a failure of either closes the socket through leave, which the
 * destructor runs too. receiveWithin waits through waitUnlessStopped, so a stop request ends it,
 * while receiveArrived takes a bare descriptor, does not wait, and uses wallLeadNs to turn the
 * system's wall-clock stamp into monotonic time. That stamp exists only once stampArrivals has
 * succeeded on the socket. The sender builds its destination once in open and reuses it for each
 * send.
 */
#include "mic_socket.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "mic_stream.hpp"
#include "stop_request.hpp"

namespace vesperin {
namespace {

constexpr const char* kSocketFailed = "socket() failed: ";
constexpr const char* kReuseFailed = "SO_REUSEADDR failed: ";
constexpr const char* kBindFailed = "bind() failed: ";
constexpr const char* kJoinFailed = "IP_ADD_MEMBERSHIP failed: ";
constexpr const char* kMulticastIfFailed = "IP_MULTICAST_IF failed: ";
constexpr const char* kMulticastLoopFailed = "IP_MULTICAST_LOOP failed: ";
constexpr const char* kSendFailed = "sendto failed: ";

// The oldest a datagram's stamp is believed: more than any wait of a reader.
constexpr int64_t kMaxStampAgeNs = 10'000'000'000;

int64_t nanos(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

int64_t clockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return nanos(now);
}

// How far the wall clock is ahead of the monotonic one. The monotonic
// reading is taken between two wall readings and set against their middle,
// so a reader preempted between the reads (a busy machine) does not skew
// every stamp by the time it lost; of a few tries, the closest pair counts.
int64_t wallLeadNs() {
  constexpr int64_t kCloseEnoughNs = 20'000;
  int64_t lead = 0;
  // Starts at the largest value so that the first try is taken whatever its gap, and lead is set.
  int64_t closest = INT64_MAX;
  // Stops early once a pair of wall readings lies within 20 microseconds; otherwise the narrowest
  // of four tries stands.
  for (int attempt = 0; attempt < 4 && closest > kCloseEnoughNs; ++attempt) {
    const int64_t before = clockNs(CLOCK_REALTIME);
    const int64_t mono = clockNs(CLOCK_MONOTONIC);
    const int64_t after = clockNs(CLOCK_REALTIME);
    if (after - before < closest) {
      closest = after - before;
      // With before 1000, after 1010 and mono 400, the middle is 1005 and the lead 605; the error
      // is then at most about half the gap.
      lead = before + (after - before) / 2 - mono;
    }
  }
  return lead;
}

constexpr const char* kSocketCall = "socket";
constexpr const char* kReuseCall = "SO_REUSEADDR";
constexpr const char* kBindCall = "bind";
constexpr const char* kJoinCall = "IP_ADD_MEMBERSHIP";

}  // namespace

bool MicSocket::open(std::string& error) {
  // `what` with the system's text for errno, the socket closed.
  const auto fail = [this, &error](const char* what, const char* call) {
    // Saves errno first, since building the message and closing the socket may overwrite it.
    noteFailure(call);
    error = std::string(what) + std::strerror(failedError);
    leave();
    return false;
  };
  sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return fail(kSocketFailed, kSocketCall);

  const int reuse = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
    return fail(kReuseFailed, kReuseCall);
  }

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(kMicPort);
  if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return fail(kBindFailed, kBindCall);
  }
  return true;
}

bool MicSocket::join(const std::string& localIp, std::string& error) {
  // An empty error on a false return marks an address that does not parse, so text from an earlier
  // call must not remain.
  error.clear();
  std::memset(&membership, 0, sizeof membership);
  if (inet_pton(AF_INET, kMicGroup, &membership.imr_multiaddr) != 1 ||
      inet_pton(AF_INET, localIp.c_str(), &membership.imr_interface) != 1) {
    leave();
    return false;
  }
  if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    noteFailure(kJoinCall);
    error = std::string(kJoinFailed) + std::strerror(failedError);
    leave();
    return false;
  }
  // Set only after the system accepted the membership, so leave drops no group that was never
  // joined.
  joined = true;
  return true;
}

ssize_t MicSocket::receiveWithin(void* buffer, int64_t timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
    // Each round waits only for what is left: with a limit of 500 and 200 ms gone, 300. The floor
    // of 0 matters because a negative value would mean no limit.
    const int64_t leftMs = timeoutMs < 0 ? -1 : std::max<int64_t>(timeoutMs - elapsedMs, 0);
    switch (waitUnlessStopped(sock, POLLIN, leftMs)) {
      case WaitEnd::kStopped:
      case WaitEnd::kCancelled:
        return kReceiveFailed;
      case WaitEnd::kTimedOut:
        return kNoneInTime;
      case WaitEnd::kReady:
        break;
    }
    // MSG_DONTWAIT keeps a false readiness from blocking here, out of reach of the timeout and the
    // stop check.
    const ssize_t received =
        recvfrom(sock, buffer, kMicReceiveBytes, MSG_DONTWAIT, nullptr, nullptr);
    if (received >= 0) return received;
    // Readiness without a datagram (a checksum dropped it): wait on.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return kReceiveFailed;
  }
}

bool MicSocket::stampArrivals() {
  const int on = 1;
  return setsockopt(sock, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

ssize_t receiveArrived(int descriptor, void* buffer, int64_t& arrivalNs) {
  iovec data{buffer, kMicReceiveBytes};
  // Room for exactly one timestamp message, aligned because the CMSG macros read cmsghdr
  // structures in place.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t received = recvmsg(descriptor, &message, MSG_DONTWAIT);
  // The moment of reading is the fallback; it stands unless a plausible stamp replaces it below.
  arrivalNs = clockNs(CLOCK_MONOTONIC);
  if (received < 0) return received;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    // Copied out bytewise, as the control data need not be aligned for a timespec.
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    // The stamp is on the wall clock: moved onto the monotonic one. A
    // stamp in the future or older than the socket's buffer could hold
    // follows a step of the wall clock.
    const int64_t arrived = nanos(stamp) - wallLeadNs();
    const int64_t ago = arrivalNs - arrived;
    // A stamp 3 ms before the read is taken; one that seems 12 s old, or later than the read,
    // leaves the moment of reading in place.
    if (ago >= 0 && ago <= kMaxStampAgeNs) arrivalNs = arrived;
  }
  return received;
}

void MicSocket::noteFailure(const char* call) {
  // Must run before any other call that could change errno.
  failedError = errno;
  failedCall = call;
}

void MicSocket::leave() {
  // Makes repeated calls harmless, and covers an open that got no descriptor.
  if (sock < 0) return;
  // Uses the same membership that join filled in, and needs the descriptor, so it comes before
  // close.
  if (joined) setsockopt(sock, IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership, sizeof membership);
  close(sock);
  sock = -1;
  joined = false;
}

MicGroupSender::~MicGroupSender() {
  if (sock >= 0) close(sock);
}

bool MicGroupSender::open(const std::string& localIp, bool loop, std::string& error) {
  const auto fail = [&error](const char* what) {
    error = std::string(what) + std::strerror(errno);
    return false;
  };
  sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return fail(kSocketFailed);
  in_addr local{};
  inet_pton(AF_INET, localIp.c_str(), &local);
  if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) != 0) {
    return fail(kMulticastIfFailed);
  }
  // IP_MULTICAST_LOOP is set on the sending socket, and decides whether members on this same
  // machine get a copy.
  const unsigned char loopBack = loop ? 1 : 0;
  if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_LOOP, &loopBack, sizeof loopBack) != 0) {
    return fail(kMulticastLoopFailed);
  }
  // Filled in last, so the destination is complete only when open returns true; send relies on it.
  group.sin_family = AF_INET;
  group.sin_port = htons(kMicPort);
  inet_pton(AF_INET, kMicGroup, &group.sin_addr);
  return true;
}

bool MicGroupSender::send(const void* data, std::size_t bytes, std::string& error) {
  if (sendto(sock, data, bytes, 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) < 0) {
    error = std::string(kSendFailed) + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace vesperin
