/*
 * Tests, before piper is needed, whether a launcher of the form "interpreter -m module" can import
 * its module, by running that import in a child process. The parent reads the child's standard
 * error through a pipe until it closes or the time limit passes, then reaps the child. The outcome
 * is one text: empty when nothing is wrong, otherwise a message starting with the launcher. A
 * separate function supplies installation advice.
 */
#include "piper_check.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "config.hpp"
#include "error_line.hpp"

namespace vesperin {
namespace {

// Imports the module named by the first argument; a failure ends Python with
// status 1 and the traceback on standard error.
constexpr const char* kImportProgram =
    "import importlib, sys; importlib.import_module(sys.argv[1])";
// The child's status when the interpreter could not be started.
constexpr int kNotStarted = 127;
// The end of the interpreter's standard error that is kept for the message.
constexpr std::size_t kKeptErrorBytes = 4096;

// Splits on whitespace alone; quotes and backslashes have no special meaning here.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The last line of `text` that is not blank.
std::string lastLine(const std::string& text) {
  // For "a\nb \n" the last non-blank character is at 2 and the line feed before it at 1, so the
  // result is "b".
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  const std::size_t newline = text.rfind('\n', end);
  const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
  return text.substr(start, end + 1 - start);
}

}  // namespace

// An empty result also covers launchers that are not checked: "piper" alone has one word, not
// three, and passes without a child being started.
std::string piperLauncherProblem(const std::string& launcher, std::chrono::milliseconds limit) {
  const std::vector<std::string> parts = words(launcher);
  if (parts.size() != 3 || parts[1] != "-m") return "";
  const std::string& interpreter = parts[0];
  const std::string& module = parts[2];

  int errPipe[2];
  // Close-on-exec keeps both pipe ends out of the interpreter; the copy dup2 makes on its standard
  // error stays open.
  if (pipe2(errPipe, O_CLOEXEC) != 0) return launcher + ": cannot start a check (pipe failed)";
  const pid_t pid = fork();
  if (pid < 0) {
    close(errPipe[0]);
    close(errPipe[1]);
    return launcher + ": cannot start a check (fork failed)";
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
    }
    dup2(errPipe[1], STDERR_FILENO);
    execlp(interpreter.c_str(), interpreter.c_str(), "-c", kImportProgram, module.c_str(),
           static_cast<char*>(nullptr));
    // Reached only when execlp fails. _exit leaves without running the parent's exit handlers or
    // flushing its copied stream buffers.
    _exit(kNotStarted);
  }
  // While the parent held this end open, read would never report the end of the child's output.
  close(errPipe[1]);

  std::string err;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is worked out anew each round, so interruptions and slow output cannot
    // extend the limit.
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd waiting{errPipe[0], POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[1024];
    const ssize_t got = read(errPipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    err.append(buffer, static_cast<std::size_t>(got));
    // The tail is kept because Python puts the exception itself on the last line of a traceback.
    if (err.size() > kKeptErrorBytes) err.erase(0, err.size() - kKeptErrorBytes);
  }
  close(errPipe[0]);
  // Must come before the wait below, which has no limit of its own.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  if (timedOut) {
    // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2 s.
    return launcher + ": " + interpreter + " did not finish importing " + module + " within " +
           std::to_string((limit.count() + 999) / 1000) + " s";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  // Silence on standard error tells a failed start from an interpreter that itself ended with this
  // status.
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
