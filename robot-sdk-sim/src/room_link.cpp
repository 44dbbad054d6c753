/*
 * Reports playback over a Unix stream socket as text lines, a play line being followed by its raw
 * PCM bytes. start drops any old connection and reads the socket path; play and stop word a
 * message and pass it to send, which connects when no descriptor is open and keeps it for later
 * messages. Both ignore send's result.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "room_protocol.hpp"
#include "sim_state.hpp"

namespace robot_sim {
namespace {

using Clock = std::chrono::steady_clock;

// The longest a message may take to go out before it is given up.
constexpr timeval kSendTimeout{1, 0};

std::string nanoseconds(Clock::time_point at) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

}  // namespace

void RoomLink::start() {
  close();
  const char* named = std::getenv(kRoomSocketVariable);
  path = named ? named : "";
}

void RoomLink::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void RoomLink::play(const std::string& streamId, Clock::time_point at,
                    const std::vector<uint8_t>& pcm) {
  // The byte count ends the line so that a reader knows where the audio stops and the next line
  // begins.
  send(std::string(kRoomPlay) + " " + streamId + " " + nanoseconds(at) + " " +
           std::to_string(pcm.size()) + "\n",
       &pcm);
}

void RoomLink::stop(Clock::time_point at) {
  send(std::string(kRoomStop) + " " + nanoseconds(at) + "\n", nullptr);
}

bool RoomLink::send(const std::string& line, const std::vector<uint8_t>* pcm) {
  sockaddr_un address{};
  // A path as long as sun_path is refused too: the copy below brings no terminating zero and
  // relies on the zeroed byte left after it.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  if (fd < 0) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close();
      return false;
    }
  }
  const auto sendAll = [this](const void* data, std::size_t bytes) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
      // The socket may take part of the bytes, so the loop continues after those; an error or
      // timeout gives the message up.
      const ssize_t n = ::send(fd, at, bytes, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += n;
      bytes -= static_cast<std::size_t>(n);
    }
    return true;
  };
  if (!sendAll(line.data(), line.size()) || (pcm && !sendAll(pcm->data(), pcm->size()))) {
    // A half-sent message would garble the next one: start afresh.
    close();
    return false;
  }
  return true;
}

}  // namespace robot_sim
