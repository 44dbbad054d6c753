// The processor time a running process has used, as the benchmarks read it
// while they drive the node.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace vesperin::bench {

// CPU time of every thread `pid` has had, the ended ones too, in
// nanoseconds (the scheduler's own account, far finer than the clock ticks
// of /proc/PID/stat); -1 when the process is gone.
int64_t cpuNanoseconds(pid_t pid);

}  // namespace vesperin::bench
