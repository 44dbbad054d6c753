/*
 * Answers whether a path is a regular file and whether a command can be run, using stat, access
 * and the PATH variable.
 */
#include "turn/program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace vesperin {
namespace {

constexpr const char* kPathVariable = "PATH";

}  // namespace

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isExecutableCommand(const std::string& path) {
  if (path.empty()) return false;
  if (path.find('/') != std::string::npos) {
    return isRegularFile(path) && access(path.c_str(), X_OK) == 0;
  }
  const char* searchPath = std::getenv(kPathVariable);
  std::string dirs = searchPath ? searchPath : "";
  std::size_t start = 0;
  // The bound is inclusive so that an empty last entry still counts: "/bin:" has size 5 and gives
  // "/bin", then "." at start 5, and stops at 6.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + path;
    if (isRegularFile(candidate) && access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace vesperin
