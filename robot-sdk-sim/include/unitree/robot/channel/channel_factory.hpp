// The simulated robot's DDS channel factory, declared where and as the
// vendor's Unitree SDK2 declares it, so the voice node includes the same
// header in both builds.
//
// Init binds the process to a network interface: it throws
// std::runtime_error naming the interface when the machine has none of that
// name, as a transport bound to it would fail, and throws the problem of a
// malformed R1_SIM_FAULTS instead (robot_sim/control.hpp). Prints nothing.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace unitree {
namespace robot {

class ChannelFactory {
 public:
  // The one instance of the process; never null.
  static ChannelFactory* Instance();

  void Init(int32_t domainId, const std::string& networkInterface = "");

  ~ChannelFactory() = default;

 private:
  ChannelFactory() = default;
};

}  // namespace robot
}  // namespace unitree
