// The simulated robot's clock, declared where and as the vendor's Unitree
// SDK2 declares it. Tests can fix it (robot_sim/control.hpp).
#pragma once

#include <cstdint>

namespace unitree {
namespace common {

// Milliseconds since the Unix epoch, on the wall clock.
uint64_t GetCurrentTimeMillisecond();

}  // namespace common
}  // namespace unitree
