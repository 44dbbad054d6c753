/*
 * Runs a program as a child with its standard output and error on pipes, and gathers what it
 * writes in two growing strings. Output moves only while the caller is inside one of the waiting
 * methods or readAvailable: each of them goes through pump, which reads both pipes so that the
 * child does not block on a full one. The child's end is recorded once, in exited and waitStatus,
 * and after that no signal goes to its pid.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace vesperin::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps these descriptors out of the program started; the copies dup2 makes on 1
  // and 2 do not carry the flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  childPid = fork();
  if (childPid < 0) throw std::runtime_error("fork failed");
  if (childPid == 0) {
    // A process group of its own, so that a kill of -childPid also reaches the processes the child
    // starts.
    setpgid(0, 0);
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (const auto& [name, value] : env) {
      // An empty value removes the variable, so a variable cannot be set to the empty string here.
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; 127 is also what a shell gives for a command not found.
    _exit(127);
  }
  // While the parent held a write end, its reads would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  outFd = outPipe[0];
  errFd = errPipe[0];
}

ChildProcess::~ChildProcess() {
  if (!exited && childPid > 0) {
    kill(-childPid, SIGKILL);
    // The group does not exist until the child has run setpgid, so the pid is killed as well.
    kill(childPid, SIGKILL);
    waitpid(childPid, nullptr, 0);
  }
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
}

// True only when bytes were read: a timeout and a bare end of file both give false. A closed
// stream's descriptor becomes -1, which poll ignores.
bool ChildProcess::pump(std::chrono::milliseconds limit) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  const int ready = poll(fds, 2, static_cast<int>(limit.count()));
  if (ready <= 0) return false;
  bool any = false;
  char buffer[65536];
  for (int i = 0; i < 2; ++i) {
    // A pipe whose writers are gone may report POLLHUP without POLLIN; the read then returns 0 and
    // the stream is closed.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? outText : errText).append(buffer, static_cast<size_t>(n));
      any = true;
    } else {
      close(fds[i].fd);
      (i == 0 ? outFd : errFd) = -1;
    }
  }
  return any;
}

bool ChildProcess::waitFor(const std::string& stream, const std::string& text,
                           std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A reference, so the search sees what pump appends. Text that came before the call counts too,
  // even with a limit of zero.
  const std::string& buffer = stream == "out" ? outText : errText;
  while (buffer.find(text) == std::string::npos) {
    // Rounded up: a wait of a millisecond still reads what has come.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (outFd < 0 && errFd < 0) return false;
    pump(std::min(left, std::chrono::milliseconds(50)));
  }
  return true;
}

bool ChildProcess::waitForStdout(const std::string& text, std::chrono::milliseconds limit) {
  return waitFor("out", text, limit);
}

bool ChildProcess::waitForStderr(const std::string& text, std::chrono::milliseconds limit) {
  return waitFor("err", text, limit);
}

bool ChildProcess::waitForStdoutCount(const std::string& text, std::size_t times,
                                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t seen = 0;
  std::size_t from = 0;
  for (;;) {
    for (auto at = outText.find(text, from); at != std::string::npos;
         at = outText.find(text, at + 1)) {
      ++seen;
      // One past the start of the match, not its end: overlapping matches count ("aa" is twice in
      // "aaa"), and a match split between two reads is still found.
      from = at + 1;
    }
    if (seen >= times) return true;
    // Rounded up: a wait of a millisecond still reads what has come.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (outFd < 0 && errFd < 0)) return false;
    pump(std::min(left, std::chrono::milliseconds(50)));
  }
}

void ChildProcess::reaped(int status) {
  exited = true;
  waitStatus = status;
  // Collect what it wrote just before it ended, still in the pipes; a
  // grandchild holding them open must not stall the test.
  const auto drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while ((outFd >= 0 || errFd >= 0) && std::chrono::steady_clock::now() < drainUntil) {
    if (!pump(std::chrono::milliseconds(20))) break;
  }
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
  if (exited) return waitStatus;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(childPid, &status, WNOHANG);
    if (done == childPid) {
      reaped(status);
      return waitStatus;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Out of time: the whole group is killed and -1 stands for the status, in later calls too.
      kill(-childPid, SIGKILL);
      kill(childPid, SIGKILL);
      waitpid(childPid, nullptr, 0);
      exited = true;
      waitStatus = -1;
      return -1;
    }
    if (outFd >= 0 || errFd >= 0) {
      pump(std::chrono::milliseconds(20));
    } else {
      usleep(5000);
    }
  }
}

bool ChildProcess::runsFor(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (!exited) {
    int status = 0;
    if (waitpid(childPid, &status, WNOHANG) == childPid) {
      reaped(status);
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    if (outFd >= 0 || errFd >= 0) {
      pump(std::min(left, std::chrono::milliseconds(20)));
    } else {
      usleep(5000);
    }
  }
  return false;
}

void ChildProcess::readAvailable() {
  while ((outFd >= 0 || errFd >= 0) && pump(std::chrono::milliseconds(0))) {
  }
}

void ChildProcess::signal(int sig) {
  // Goes to the child alone, not its group. Once reaped, its pid may belong to another process.
  if (!exited && childPid > 0) kill(childPid, sig);
}

int exitCode(int status) {
  // A raw status of 768 gives 3; a child ended by a signal, or the -1 of a wait that ran out,
  // gives -1.
  if (status < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace vesperin::test
