// The one child runner: argument vectors and shell commands, the captured
// stream and its bound, the time limit. Real processes throughout; the
// stop request is tested in stop_request_test, since it cannot be taken
// back within a process.
#include "child_run.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vesperin {
namespace {

using namespace std::chrono_literals;

ChildRun capturing(std::vector<std::string> argv, ChildStream output = ChildStream::kCaptured,
                   ChildStream errors = ChildStream::kInherited) {
  ChildRun run;
  run.argv = std::move(argv);
  run.output = output;
  run.errors = errors;
  return run;
}

struct RunCase {
  const char* name;
  ChildRun run;
  ChildEnd end;
  std::string captured;
  int exitStatus;  // for kEnded
};

TEST(ChildRun, RunsAndCaptures) {
  ChildRun tail = capturing({"seq", "1", "10000"});
  tail.captureLimit = 6;
  tail.keepTail = true;
  ChildRun nullInput = capturing({"cat"});
  nullInput.input = ChildStream::kNull;
  const std::vector<RunCase> cases = {
      {"arguments reach the program as they are, no shell between",
       capturing({"printf", "%s|", "a b", "$HOME;`x`", "'"}), ChildEnd::kEnded, "a b|$HOME;`x`|'|",
       0},
      {"a shell command",
       [] {
         ChildRun run = shellCommand("echo one; echo two; exit 3");
         run.output = ChildStream::kCaptured;
         return run;
       }(),
       ChildEnd::kEnded, "one\ntwo\n", 3},
      {"the errors captured, the output discarded",
       capturing({"sh", "-c", "echo out; echo err >&2"}, ChildStream::kNull,
                 ChildStream::kCaptured),
       ChildEnd::kEnded, "err\n", 0},
      {"the input from /dev/null", nullInput, ChildEnd::kEnded, "", 0},
      {"the tail kept past the bound", tail, ChildEnd::kEnded, "10000\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult result = runChild(c.run);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.captured, c.captured);
    ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
    EXPECT_EQ(WEXITSTATUS(result.status), c.exitStatus);
    EXPECT_EQ(ranCleanly(result), c.exitStatus == 0);
  }
}

TEST(ChildRun, AProgramThatIsNotThereIsNotStarted) {
  for (const char* program : {"/no/such/program", "no-such-program-on-path"}) {
    SCOPED_TRACE(program);
    const ChildResult result = runChild(capturing({program}));
    EXPECT_EQ(result.end, ChildEnd::kNotStarted);
    EXPECT_EQ(result.startError, ENOENT);
    EXPECT_EQ(result.status, -1);
    EXPECT_FALSE(ranCleanly(result));
  }
}

// An endless output is cut at the bound: the child is ended and no more
// than the bound is held.
TEST(ChildRun, AFloodIsCutAtTheBound) {
  ChildRun flood = capturing({"yes", "flood"});
  flood.captureLimit = 100000;
  const ChildResult result = runChild(flood);
  EXPECT_EQ(result.end, ChildEnd::kOverflowed);
  EXPECT_EQ(result.captured.size(), 100000u);
  EXPECT_EQ(result.captured.substr(0, 12), "flood\nflood\n");
  EXPECT_FALSE(ranCleanly(result));
}

struct LimitCase {
  const char* name;
  ChildRun run;
  int signal;            // what ended the child
  std::string captured;  // what it printed before
};

// At its time limit a child is sent SIGTERM, and SIGKILL a second later when
// it ignores that; what it printed before is kept.
TEST(ChildRun, AChildIsEndedAtItsTimeLimit) {
  std::vector<LimitCase> cases = {
      {"one that sleeps", capturing({"sleep", "30"}, ChildStream::kInherited), SIGTERM, ""},
      {"one that printed first", capturing({"sh", "-c", "echo partial; exec sleep 30"}), SIGTERM,
       "partial\n"},
      {"one that ignores SIGTERM", capturing({"sh", "-c", "trap '' TERM; exec sleep 30"}), SIGKILL,
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run.timeLimit = 200ms;
    const auto start = std::chrono::steady_clock::now();
    const ChildResult result = runChild(c.run);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(result.end, ChildEnd::kTimedOut);
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
    EXPECT_EQ(WTERMSIG(result.status), c.signal);
    EXPECT_EQ(result.captured, c.captured);
    EXPECT_FALSE(ranCleanly(result));
  }
}

TEST(ChildRun, AChildWithinItsLimitRunsToItsEnd) {
  ChildRun quick = capturing({"sh", "-c", "sleep 0.1; echo done"});
  quick.timeLimit = 20s;
  const ChildResult result = runChild(quick);
  EXPECT_EQ(result.end, ChildEnd::kEnded);
  EXPECT_EQ(result.captured, "done\n");
  EXPECT_TRUE(ranCleanly(result));
}

// A shell does not hand over to a command with redirections: ending the
// shell alone would leave the command running. Its whole group goes.
TEST(ChildRun, WhatTheChildStartedEndsWithIt) {
  ChildRun run = shellCommand("sleep 30 </dev/null >/dev/null 2>&1 & echo $!; wait");
  run.output = ChildStream::kCaptured;
  run.timeLimit = 200ms;
  const ChildResult result = runChild(run);
  EXPECT_EQ(result.end, ChildEnd::kTimedOut);
  const pid_t sleeper = std::stoi(result.captured);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (kill(sleeper, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    usleep(10000);  // an ended sleep is reaped by init a moment later
  }
  EXPECT_NE(kill(sleeper, 0), 0) << "the shell's command outlived it";
}

}  // namespace
}  // namespace vesperin
