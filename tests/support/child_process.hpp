// A child process for tests: started with its standard output and error
// captured, read with bounded waits, and killed when the object goes away,
// so no test can leave a process behind or hang on one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vesperin::test {

class ChildProcess {
 public:
  // Starts `argv` (argv[0] is looked up on PATH) with extra environment
  // variables set (an empty value unsets one). Standard input is /dev/null.
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads output until standard output contains `text` or the time is up.
  // Returns whether the text was seen.
  bool waitForStdout(const std::string& text, std::chrono::milliseconds limit);
  bool waitForStderr(const std::string& text, std::chrono::milliseconds limit);
  // Reads output until standard output contains `text` at least `times`
  // times (overlapping ones counted) or the time is up. Returns whether it did.
  bool waitForStdoutCount(const std::string& text, std::size_t times,
                          std::chrono::milliseconds limit);

  // Waits for the process to end, reading its output meanwhile. Returns the
  // raw wait status, or -1 when it was still running after `limit` (it is
  // then killed).
  int wait(std::chrono::milliseconds limit);

  // Reads output for `span`; returns true when the process is still running
  // at its end (it is left running).
  bool runsFor(std::chrono::milliseconds span);

  // Takes in whatever output is waiting, without waiting for more.
  void readAvailable();

  void signal(int sig);
  pid_t pid() const { return childPid; }

  const std::string& out() const { return outText; }
  const std::string& err() const { return errText; }

 private:
  bool pump(std::chrono::milliseconds limit);
  // The process has ended with `status`: its last output is read in.
  void reaped(int status);
  bool waitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds limit);

  pid_t childPid = -1;
  int outFd = -1;
  int errFd = -1;
  int waitStatus = -1;
  bool exited = false;
  std::string outText;
  std::string errText;
};

// Exit code of a raw wait status, or -1 when the process did not exit normally.
int exitCode(int status);

}  // namespace vesperin::test
