#include "process_cpu.hpp"

#include <dirent.h>

#include <fstream>
#include <string>

namespace vesperin::bench {

int64_t cpuNanoseconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  int64_t total = 0;
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    int64_t onCpu = 0;
    if (stat >> onCpu) total += onCpu;
  }
  closedir(dir);
  return total;
}

}  // namespace vesperin::bench
