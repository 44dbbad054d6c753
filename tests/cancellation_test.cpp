// The cancellation of a piece of work: raised from another thread, it ends
// the waits of the thread whose scope it is in force on — a wait on a
// descriptor, a child process (ended and reaped), an HTTP exchange with a
// real server on 127.0.0.1 that would answer only much later — and no
// others.
#include "cancellation.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "chat_server.hpp"
#include "child_run.hpp"
#include "http/http_exchange.hpp"
#include "stop_request.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;

// Raises `cancellation` from another thread once `after` has passed; joined
// when it goes.
class LateCancel {
 public:
  LateCancel(Cancellation& cancellation, std::chrono::milliseconds after)
      : thread([&cancellation, after] {
          std::this_thread::sleep_for(after);
          cancellation.cancel();
        }) {}
  ~LateCancel() { thread.join(); }

 private:
  std::thread thread;
};

TEST(Cancellation, RaisedOnceAndSeenOnlyWhereItIsInForce) {
  Cancellation cancellation;
  EXPECT_FALSE(cancellation.cancelled());
  EXPECT_GE(cancellation.descriptor(), 0);
  EXPECT_EQ(currentCancellation(), nullptr);
  {
    const CancellationScope scope(cancellation);
    EXPECT_EQ(currentCancellation(), &cancellation);
    {
      // A null scope hands on what is in force; an inner one replaces it.
      const CancellationScope handedOn(nullptr);
      EXPECT_EQ(currentCancellation(), &cancellation);
      Cancellation inner;
      const CancellationScope nested(inner);
      EXPECT_EQ(currentCancellation(), &inner);
    }
    EXPECT_EQ(currentCancellation(), &cancellation);
    cancellation.cancel();
    cancellation.cancel();
    EXPECT_TRUE(cancelledHere());
    EXPECT_TRUE(stopOrCancelled());
    // Another thread has no scope of its own.
    bool seenThere = true;
    std::thread([&] { seenThere = cancelledHere(); }).join();
    EXPECT_FALSE(seenThere);
  }
  EXPECT_FALSE(cancelledHere());
  pollfd readable{cancellation.descriptor(), POLLIN, 0};
  EXPECT_EQ(poll(&readable, 1, 0), 1);
}

TEST(Cancellation, EndsAWaitButNotAReadyOne) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Cancellation cancellation;
  EXPECT_EQ(waitUnlessStopped(ends[0], POLLIN, 20, &cancellation), WaitEnd::kTimedOut);
  {
    const LateCancel late(cancellation, 50ms);
    EXPECT_EQ(waitUnlessStopped(ends[0], POLLIN, -1, &cancellation), WaitEnd::kCancelled);
  }
  // Raised, it wins over a ready descriptor; without it the wait is as ever.
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  EXPECT_EQ(waitUnlessStopped(ends[0], POLLIN, -1, &cancellation), WaitEnd::kCancelled);
  EXPECT_EQ(waitUnlessStopped(ends[0], POLLIN, -1, nullptr), WaitEnd::kReady);
  close(ends[0]);
  close(ends[1]);
}

TEST(Cancellation, EndsTheChildOfItsThreadAndOnlyThat) {
  Cancellation cancellation;
  ChildRun captured = shellCommand("echo $$; exec sleep 30");
  captured.output = ChildStream::kCaptured;
  ChildRun waited = shellCommand("sleep 30");
  ChildRun quick = shellCommand("exit 3");
  const CancellationScope scope(cancellation);
  // Whether the child's output is read or only its end awaited.
  for (const ChildRun* run : {&captured, &waited}) {
    Cancellation fresh;
    const CancellationScope inner(fresh);
    const LateCancel late(fresh, 200ms);
    const ChildResult result = runChild(*run);
    EXPECT_EQ(result.end, ChildEnd::kCancelled);
    EXPECT_TRUE(WIFSIGNALED(result.status)) << result.status;
    if (!result.captured.empty()) {
      // Its process group is gone: the shell and what it ran.
      const pid_t group = static_cast<pid_t>(std::stol(result.captured));
      EXPECT_EQ(kill(-group, 0), -1);
    }
  }
  // Not raised: the child runs to its end.
  EXPECT_EQ(runChild(quick).end, ChildEnd::kEnded);
  // Raised before the start: the child is ended at once.
  cancellation.cancel();
  EXPECT_EQ(runChild(waited).end, ChildEnd::kCancelled);
}

TEST(Cancellation, AbortsAnExchangeLongBeforeItsAnswer) {
  test::ChatServer server;
  test::ScriptedAnswer late{200, "late"};
  late.delaySeconds = 60;
  server.setScript({late});
  Cancellation cancellation;
  ExchangeOutcome outcome;
  // On a thread of its own, as a streamed reply's reader is.
  std::thread reader([&] {
    const CancellationScope scope(cancellation);
    HttpExchange exchange(server.url(), {3, 120, 1024});
    exchange.postJson("{}");
    outcome = exchange.perform();
  });
  { const LateCancel cancel(cancellation, 300ms); }
  reader.join();
  EXPECT_EQ(outcome.verdict, ExchangeVerdict::kCancelled);
  EXPECT_EQ(outcome.transferText, "Operation was aborted by an application callback");
  EXPECT_EQ(server.requests().size(), 1u);

  // A raised cancellation of another thread leaves an exchange alone.
  server.setScript({{200, "ok"}});
  HttpExchange exchange(server.url(), {3, 20, 1024});
  exchange.postJson("{}");
  const ExchangeOutcome done = exchange.perform();
  EXPECT_EQ(done.verdict, ExchangeVerdict::kDone);
  EXPECT_EQ(done.body, "ok");
}

}  // namespace
}  // namespace vesperin
