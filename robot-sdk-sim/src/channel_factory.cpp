/*
 * Gives the process one shared channel factory whose Init records its arguments and then throws on
 * a malformed fault switch or an unknown network interface.
 */
#include "unitree/robot/channel/channel_factory.hpp"

#include <net/if.h>

#include <stdexcept>

#include "sim_state.hpp"

namespace unitree::robot {

ChannelFactory* ChannelFactory::Instance() {
  static ChannelFactory instance;
  return &instance;
}

void ChannelFactory::Init(int32_t domainId, const std::string& networkInterface) {
  robot_sim::CallLog& log = robot_sim::state().log;
  // Both arguments are logged before anything can throw below, so failed attempts show up too.
  log.channelDomains.push_back(domainId);
  log.channelInterfaces.push_back(networkInterface);
  // A malformed fault switch must not pass as a robot without faults.
  const std::string& switchError = robot_sim::state().switchError;
  if (!switchError.empty()) throw std::runtime_error(switchError);
  robot_sim::enter(robot_sim::Call::kChannelInit);
  if (if_nametoindex(networkInterface.c_str()) == 0) {
    throw std::runtime_error("no network interface named '" + networkInterface + "'");
  }
}

}  // namespace unitree::robot
