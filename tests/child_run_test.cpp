// The one child runner: argument vectors and shell commands, the captured
// stream and its bound, the time limit. Real processes throughout; the
// stop request is tested in stop_request_test, since it cannot be taken
// back within a process.
#include "child_run.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "cancellation.hpp"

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

// True once `pid` has ended: no such process, or one that has ended and
// waits for its parent to reap it.
bool ended(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  std::getline(stat, fields);
  const std::size_t name = fields.rfind(')');
  return name == std::string::npos || fields.compare(name, 3, ") Z") == 0;
}

// A recogniser as a shell command that runs a script, whose program ignores
// SIGTERM: the SIGTERM ends both shells, and the program, which would go on
// running, is killed once the grace time is over, before runChild returns.
TEST(ChildRun, AProgramThatIgnoresTheEndOfItsShellIsKilled) {
  char folder[] = "/tmp/child_run_test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string script = std::string(folder) + "/recogniser.sh";
  {
    std::ofstream file(script);
    file << "#!/bin/sh\n"
            "sh -c 'trap \"\" TERM; echo $$; exec sleep 60'\n"
            "echo 'the script went on' >&2\n";
  }
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "at its time limit");
    ChildRun run = shellCommand(script + " 2>/dev/null");
    run.output = ChildStream::kCaptured;
    run.timeLimit = cancelled ? 20s : 300ms;
    Cancellation cancellation;
    std::thread canceller;
    if (cancelled) {
      canceller = std::thread([&cancellation] {
        std::this_thread::sleep_for(300ms);
        cancellation.cancel();
      });
    }
    ChildResult result;
    {
      const CancellationScope scope(cancellation);
      result = runChild(run);
    }
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(result.end, cancelled ? ChildEnd::kCancelled : ChildEnd::kTimedOut);
    ASSERT_FALSE(result.captured.empty());
    const pid_t program = std::stoi(result.captured);
    // Killed, it is gone at once but for its reaping by its new parent.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!ended(program) && std::chrono::steady_clock::now() < deadline) usleep(10000);
    EXPECT_TRUE(ended(program)) << "the script's program outlived the shell";
    if (!ended(program)) kill(program, SIGKILL);
  }
  unlink(script.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace vesperin
