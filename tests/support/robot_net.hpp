// What tests know of the private robot network that robot-net.sh lays out,
// and a sender that plays the robot's microphone into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesperin::test {

// True inside the namespace made by robot-net.sh.
bool inRobotNet();

// Interface names and addresses of the namespace.
std::string nodeInterface();  // vnode
std::string robotAddress();   // 192.168.123.161, the sender's side

// Sends datagrams to the microphone group from the robot's side of the
// link, so they cross the veth pair as the robot's would.
class MicSender {
 public:
  MicSender();
  ~MicSender();
  MicSender(const MicSender&) = delete;
  MicSender& operator=(const MicSender&) = delete;

  void send(const void* data, std::size_t bytes);
  void send(const std::vector<uint8_t>& datagram) { send(datagram.data(), datagram.size()); }

 private:
  int sock = -1;
};

}  // namespace vesperin::test
