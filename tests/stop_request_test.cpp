// The waits of the node, the shell runs and a libcurl transfer, before and
// after a stop request. The request cannot be taken back within a process,
// so the tests before it run without one and the ones after it with one:
// they run in the order written (no shuffling).
#include "stop_request.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "chat_server.hpp"
#include "child_run.hpp"
#include "http/curl_stop.hpp"

namespace vesperin {
namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The raw wait status of `command` run through the shell, -1 when it could
// not be started; its standard output is appended to `output` when given.
int shellStatus(const std::string& command, std::string* output = nullptr) {
  ChildRun run = shellCommand(command);
  if (output != nullptr) run.output = ChildStream::kCaptured;
  const ChildResult result = runChild(run);
  if (output != nullptr) *output += result.captured;
  return result.status;
}

// One POST of a small body to `url` with the stop abort installed.
CURLcode postWithStopAbort(const std::string& url) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  abortTransferOnStop(curl);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return result;
}

// Before the handlers exist a wait looks at the request now and then, in
// slices; the slices must add up to the whole time, not fall short by a
// fraction of a millisecond: playback relies on its waits lasting at least
// as long as the audio it handed over.
TEST(BeforeAStop, SlicedSleepsLastTheirWholeTime) {
  for (int i = 0; i < 10; ++i) {
    const auto before = Clock::now();
    EXPECT_TRUE(sleepUnlessStopped(101));
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(101)) << i;
  }
}

TEST(BeforeAStop, WaitsEndWhenReadyOrWhenTheTimeIsUp) {
  installStopHandlers();
  ASSERT_FALSE(stopRequested());
  const auto start = Clock::now();
  EXPECT_TRUE(sleepUnlessStopped(150));
  EXPECT_GE(msSince(start), 150);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_EQ(waitUnlessStopped(ends[0], POLLIN, 50), WaitEnd::kTimedOut);
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  EXPECT_EQ(waitUnlessStopped(ends[0], POLLIN, -1), WaitEnd::kReady);
  close(ends[0]);
  close(ends[1]);
}

// The raw wait status, as system() and pclose() give it.
TEST(BeforeAStop, ShellRunsEndAsSystemAndPopenSay) {
  const std::vector<std::string> commands = {
      "true",
      "exit 3",
      "kill -SEGV $$",
      "/no/such/program 2>/dev/null",
      "echo one; echo two",
      "printf 'x%.0s' $(seq 10000)",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(shellStatus(command + " >/dev/null"), std::system((command + " >/dev/null").c_str()));

    FILE* pipe = popen(command.c_str(), "r");
    std::string expected;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) expected += buffer;
    const int expectedStatus = pclose(pipe);
    std::string output;
    EXPECT_EQ(shellStatus(command, &output), expectedStatus);
    EXPECT_EQ(output, expected);
  }
  EXPECT_TRUE(ranCleanly(shellStatus("true")));
  EXPECT_FALSE(ranCleanly(shellStatus("exit 1")));
  EXPECT_FALSE(ranCleanly(shellStatus("kill -TERM $$")));
}

// A signal sent to the node alone is seen while the child runs: system()
// would have ignored SIGINT until the child ended.
TEST(AStop, SIGINTDuringAShellRunEndsTheChildAtOnce) {
  const pid_t self = getpid();
  const auto start = Clock::now();
  std::string output;
  const int status = shellStatus("kill -INT " + std::to_string(self) + "; exec sleep 30", &output);
  EXPECT_LT(msSince(start), 3000);
  EXPECT_TRUE(stopRequested());
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(AStop, WaitsAndRunsEndAtOnce) {
  ASSERT_TRUE(stopRequested());
  auto start = Clock::now();
  EXPECT_FALSE(sleepUnlessStopped(30000));
  EXPECT_EQ(waitUnlessStopped(-1, 0, -1), WaitEnd::kStopped);
  EXPECT_LT(msSince(start), 1000);

  start = Clock::now();
  const int status = shellStatus("exec sleep 30");
  EXPECT_LT(msSince(start), 3000);
  EXPECT_FALSE(ranCleanly(status));
}

TEST(AStop, AbortsALibcurlTransfer) {
  ASSERT_TRUE(stopRequested());
  // An answer that would take a minute to come.
  test::ChatServer server({{200, "late", 60}});
  const auto start = Clock::now();
  EXPECT_EQ(postWithStopAbort(server.url()), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_LT(msSince(start), 3000);
}

// What `body` writes to standard error.
template <typename Body>
std::string standardErrorOf(Body body) {
  int ends[2];
  if (pipe(ends) != 0) return "(no pipe)";
  const int saved = dup(STDERR_FILENO);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(ends[0]);
  return text;
}

// A call that was about to block when the stop came, the stop landing after
// the caller looked for one and before the call was under way: the line
// still says why the stop waits, and only once.
TEST(AStop, ACallMadeJustAfterItStillSaysWhyItWaits) {
  ASSERT_TRUE(stopRequested());
  const char* line = "waiting for the robot\n";
  EXPECT_EQ(standardErrorOf([&] { const StopNotesWait notice(line); }), "");
  EXPECT_EQ(standardErrorOf(
                [&] { const StopNotesWait notice(line, StopNotesWait::EarlierStop::kNoted); }),
            line);
  EXPECT_EQ(standardErrorOf(
                [&] { const StopNotesWait notice(line, StopNotesWait::EarlierStop::kNoted); }),
            "");
}

}  // namespace
}  // namespace vesperin
