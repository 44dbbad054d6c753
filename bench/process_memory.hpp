// The memory a running process holds, as the benchmarks read it from
// /proc/PID/status while they drive the node.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vesperin::bench {

struct ResidentMemory {
  int64_t rssKb = -1;   // VmRSS: every page resident in memory
  int64_t anonKb = -1;  // RssAnon: of those, the process's own (heap, stacks)
};

// The two fields of a /proc/PID/status text; -1 for one it lacks.
ResidentMemory residentMemoryOf(const std::string& statusText);
// Of process `pid`; -1s when it is gone.
ResidentMemory residentMemory(pid_t pid);

}  // namespace vesperin::bench
