#include "speak/piper_check.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "base/config.hpp"
#include "base/error_line.hpp"
#include "child_run.hpp"

namespace vesperin {
namespace {

// Imports the module named by the first argument; a failure ends Python with
// status 1 and the traceback on standard error.
constexpr const char* kImportProgram =
    "import importlib, sys; importlib.import_module(sys.argv[1])";
// The shell's status for a command it cannot find, which an interpreter
// given as a script may end with.
constexpr int kNotStarted = 127;
// The end of the interpreter's standard error that is kept for the message.
constexpr std::size_t kKeptErrorBytes = 4096;

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The last line of `text` that is not blank.
std::string lastLine(const std::string& text) {
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  const std::size_t newline = text.rfind('\n', end);
  const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
  return text.substr(start, end + 1 - start);
}

}  // namespace

std::string piperLauncherProblem(const std::string& launcher, std::chrono::milliseconds limit) {
  const std::vector<std::string> parts = words(launcher);
  if (parts.size() != 3 || parts[1] != "-m") return "";
  const std::string& interpreter = parts[0];
  const std::string& module = parts[2];

  ChildRun check;
  check.argv = {interpreter, "-c", kImportProgram, module};
  check.input = ChildStream::kNull;
  check.output = ChildStream::kNull;
  check.errors = ChildStream::kCaptured;
  check.captureLimit = kKeptErrorBytes;
  check.keepTail = true;
  check.timeLimit = limit;
  const ChildResult result = runChild(check);
  const std::string& err = result.captured;
  const int status = result.status;

  if (result.end == ChildEnd::kNotStarted) {
    if (result.startError == ENOENT || result.startError == EACCES) {
      return launcher + ": " + interpreter + " not found on PATH";
    }
    return launcher + ": cannot start a check (" + std::strerror(result.startError) + ")";
  }
  if (result.end == ChildEnd::kTimedOut) {
    return launcher + ": " + interpreter + " did not finish importing " + module + " within " +
           std::to_string((limit.count() + 999) / 1000) + " s";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotStarted && err.empty()) {
    return launcher + ": " + interpreter + " not found on PATH";
  }
  const std::string reason = lastLine(err);
  if (!reason.empty()) return oneLine(launcher + ": " + reason);
  if (WIFSIGNALED(status)) {
    return launcher + ": " + interpreter + " ended by signal " + std::to_string(WTERMSIG(status));
  }
  return launcher + ": " + interpreter + " cannot import " + module + " (status " +
         std::to_string(WEXITSTATUS(status)) + ")";
}

std::string piperInstallHint() {
  const std::string venv = kBaseDir + "/piper/venv";
  return "  Install piper in a virtual environment and put it first on PATH:\n"
         "    /usr/bin/python3 -m venv " +
         venv + " && " + venv +
         "/bin/pip install piper-tts\n"
         "    export PATH=" +
         venv + "/bin:$PATH   (the systemd unit sets this PATH)\n";
}

}  // namespace vesperin
