/*
 * Answers the SDK's wall-clock query in milliseconds since the system clock's epoch, or with the
 * pinned value while the state holds one.
 */
#include <chrono>

#include "sim_state.hpp"
#include "unitree/common/time/time_tool.hpp"

namespace unitree::common {

uint64_t GetCurrentTimeMillisecond() {
  if (robot_sim::state().fixedClock) return *robot_sim::state().fixedClock;
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}

}  // namespace unitree::common
