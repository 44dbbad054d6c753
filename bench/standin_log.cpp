/*
 * Writes a run as one line of three blank-separated words and reads such lines back, so both
 * functions must agree on the order role, start, end.
 */
#include "standin_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace vesperin::bench {

void appendStandinRun(const StandinRun& run) {
  const char* path = std::getenv(kStandinLogVariable);
  if (path == nullptr || *path == '\0') return;
  const std::string line =
      run.role + " " + std::to_string(run.start) + " " + std::to_string(run.end) + "\n";
  // O_APPEND places each line at the file's current end, so processes sharing the log do not
  // overwrite one another.
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) {
    // Nothing to do: the run simply goes unlogged.
  }
  close(fd);
}

std::vector<StandinRun> parseStandinLog(const std::string& text) {
  std::vector<StandinRun> runs;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    StandinRun run;
    std::string rest;
    // A fourth word disqualifies the line, just as a missing or non-numeric one does.
    if (words >> run.role >> run.start >> run.end && !(words >> rest)) runs.push_back(run);
  }
  return runs;
}

}  // namespace vesperin::bench
