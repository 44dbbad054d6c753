#include "process_cpu.hpp"

#include <time.h>

namespace vesperin::bench {

int64_t cpuNanoseconds(pid_t pid) {
  // The process's CPU-time clock counts every thread it has had, also the
  // ones that have ended (a turn's listener, say), to the nanosecond.
  clockid_t clock{};
  timespec used{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
  return static_cast<int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
}

}  // namespace vesperin::bench
