/*
 * Takes the test network's names from the environment, with fixed fallbacks, and sends UDP
 * datagrams to a multicast group. The constructor ties the socket to the robot's interface, so
 * send only has to fill in the group.
 */
#include "robot_net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "mic_stream.hpp"

namespace vesperin::test {
namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

}  // namespace

// Only presence counts: a variable set to an empty value gives true as well.
bool inRobotNet() { return std::getenv("VESPERIN_NETNS") != nullptr; }
std::string nodeInterface() { return envOr("VESPERIN_NODE_IF", "vnode"); }
std::string robotAddress() { return envOr("VESPERIN_ROBOT_IP", "192.168.123.161"); }

MicSender::MicSender() {
  sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) throw std::runtime_error("socket failed");
  in_addr robot{};
  inet_pton(AF_INET, robotAddress().c_str(), &robot);
  // Picks the outgoing interface by its address; otherwise the routing table would choose it.
  setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &robot, sizeof robot);
  // Without loopback, no local copy is delivered on the sending side.
  const unsigned char noLoop = 0;
  setsockopt(sock, IPPROTO_IP, IP_MULTICAST_LOOP, &noLoop, sizeof noLoop);
}

MicSender::~MicSender() {
  if (sock >= 0) close(sock);
}

void MicSender::send(const void* data, std::size_t bytes) {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kMicPort);
  inet_pton(AF_INET, kMicGroup, &group.sin_addr);
  if (sendto(sock, data, bytes, 0, reinterpret_cast<sockaddr*>(&group), sizeof group) < 0) {
    throw std::runtime_error("sendto failed");
  }
}

}  // namespace vesperin::test
