/*
 * Loads a process's whole /proc status text, then picks the memory figures out of it by field
 * name.
 */
#include "process_memory.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesperin::bench {
namespace {

// The number after "NAME:" at a line's start, in kB as the kernel writes it.
int64_t fieldKb(const std::string& text, const std::string& name) {
  const std::string key = name + ":";
  // The leading newline keeps the key from matching inside a longer name; the text's first line
  // has none, hence the separate compare.
  std::size_t at = text.rfind("\n" + key);
  if (text.compare(0, key.size(), key) == 0)
    at = 0;
  else if (at == std::string::npos)
    return -1;
  else
    ++at;
  const char* value = text.c_str() + at + key.size();
  char* end = nullptr;
  // Skips the blanks and stops at the unit: "VmRSS:  1234 kB" gives 1234.
  const long long kb = std::strtoll(value, &end, 10);
  return end == value ? -1 : kb;
}

}  // namespace

ResidentMemory residentMemoryOf(const std::string& statusText) {
  return {fieldKb(statusText, "VmRSS"), fieldKb(statusText, "RssAnon")};
}

ResidentMemory residentMemory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::ostringstream text;
  text << in.rdbuf();
  // A failed open leaves `in` false, giving the -1 defaults.
  return in ? residentMemoryOf(text.str()) : ResidentMemory{};
}

}  // namespace vesperin::bench
