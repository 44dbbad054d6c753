// Runs one child process, the way every program of the project starts an
// outside program: a shell command ("/bin/sh -c COMMAND", as system() and
// popen() would) or an argument vector (the program looked up on PATH when
// its name has no slash, no shell between).
//
// Unlike system() and popen(), the caller keeps seeing its stop signals:
// the child is started with posix_spawn, with the default signal
// dispositions and an empty signal mask, and waited for with waitpid. It
// leads a process group of its own, so ending it ends what it started as
// well (a shell does not hand over to a command with redirections, and
// would leave it running); a terminal's Ctrl-C reaches the caller, which
// ends the child in turn. Its input is /dev/null unless asked otherwise
// (outside the terminal's foreground group it could not read the terminal
// anyway). One of the child's standard streams may be read into memory,
// bounded; the others are the caller's or /dev/null.
//
// The child's group is ended (SIGTERM to the whole group, then SIGKILL to
// whatever of it is left a second later: the child, or a program it started
// that ignores SIGTERM and would outlive a shell that did not) when a stop is requested
// (stop_request.hpp), when the cancellation in force on the calling thread is raised
// (cancellation.hpp), when its time limit is reached, or when the stream read
// from it exceeds its limit; the result says which. Blocks the calling
// thread until the child has ended and been reaped, and, when it was ended,
// until its group is gone (or killed and given a moment to go), on every
// path out (an exception included). Never throws but for memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vesperin {

// What becomes of one of the child's standard streams.
enum class ChildStream {
  kInherited,  // the caller's own
  kNull,       // /dev/null
  kCaptured,   // read into ChildResult::captured (at most one stream)
};

// One child to run.
struct ChildRun {
  // The program and its arguments. REQUIRES: not empty.
  std::vector<std::string> argv;
  ChildStream input = ChildStream::kNull;  // kCaptured means kInherited here
  ChildStream output = ChildStream::kInherited;
  ChildStream errors = ChildStream::kInherited;
  // The most bytes of the captured stream that are kept; 0: no bound.
  std::size_t captureLimit = 0;
  // Past captureLimit: false ends the child (ChildEnd::kOverflowed), true
  // keeps only the last captureLimit bytes and reads on.
  bool keepTail = false;
  // How long the child may run before it is ended; zero: no limit.
  std::chrono::milliseconds timeLimit{0};
};

// How a run ended.
enum class ChildEnd {
  kEnded,       // the child ended of its own; see ChildResult::status
  kNotStarted,  // it could not be started; see ChildResult::startError
  kStopped,     // a stop request ended it
  kCancelled,   // the calling thread's cancellation ended it
  kTimedOut,    // it reached its time limit and was ended
  kOverflowed,  // the captured stream passed its limit and the child was ended
};

struct ChildResult {
  ChildEnd end = ChildEnd::kNotStarted;
  // The raw wait status once the child was reaped, -1 when it never started.
  int status = -1;
  // The errno of a failed start.
  int startError = 0;
  // What was read of the captured stream (at most captureLimit bytes).
  std::string captured;
};

// The run of `command` through "/bin/sh -c", every stream the caller's.
ChildRun shellCommand(const std::string& command);

// Runs `run` to its end. See the contract above.
ChildResult runChild(const ChildRun& run);

// The line that reports `program` ended at its time limit of `seconds`:
// "piper did not finish within 60 s and was ended\n".
std::string endedAtLimitLine(const std::string& program, long seconds);

// True for a raw wait status that means the child ended normally with exit
// status 0.
bool ranCleanly(int status);

// True when the child of `result` ended of its own with exit status 0.
bool ranCleanly(const ChildResult& result);

}  // namespace vesperin
