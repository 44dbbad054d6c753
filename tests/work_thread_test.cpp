// A thread started for a piece of work carries its starter's context: the
// starter's cancellation reaches it (and the threads it starts in turn), its
// own cancellation ends it alone, and what it prints is held with the
// starter's output, so a dropped piece of work prints nothing from any of
// its threads.
#include "work_thread.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>
#include <string>

#include "cancellation.hpp"
#include "held_output.hpp"
#include "stop_request.hpp"

namespace vesperin {
namespace {

TEST(Cancellation, AParentRaisesItsChildrenAndAChildLeavesItsParent) {
  Cancellation parent;
  Cancellation child(&parent);
  Cancellation grandchild(&child);
  Cancellation sibling(&parent);
  sibling.cancel();
  EXPECT_FALSE(parent.cancelled());
  EXPECT_FALSE(child.cancelled());
  parent.cancel();
  EXPECT_TRUE(child.cancelled());
  EXPECT_TRUE(grandchild.cancelled());
  // A child made under a raised parent starts raised.
  const Cancellation late(&parent);
  EXPECT_TRUE(late.cancelled());
  // The child's descriptor is woken too, so a wait on it ends.
  EXPECT_EQ(waitUnlessStopped(-1, 0, 5000, &grandchild), WaitEnd::kCancelled);
}

TEST(WorkThread, TheStartersCancellationReachesEveryThreadOfTheWork) {
  Cancellation work;
  WaitEnd readerEnd = WaitEnd::kReady;
  {
    const CancellationScope scope(work);
    WorkThread job([&] {
      // The job starts a thread of its own, as a chat starts its reader.
      WorkThread reader(
          [&] { readerEnd = waitUnlessStopped(-1, 0, 10000, currentCancellation()); });
      reader.join();
    });
    work.cancel();
    job.join();
  }
  EXPECT_EQ(readerEnd, WaitEnd::kCancelled);
}

TEST(WorkThread, ItsOwnCancellationEndsItAloneAndAFailureIsKept) {
  Cancellation starter;
  const CancellationScope scope(starter);
  WorkThread failing([] { throw std::runtime_error("out of memory"); });
  failing.join();
  EXPECT_THROW(failing.rethrowIfFailed(), std::runtime_error);
  WaitEnd end = WaitEnd::kReady;
  WorkThread waiting([&] { end = waitUnlessStopped(-1, 0, 10000, currentCancellation()); });
  waiting.cancel();
  waiting.join();
  EXPECT_EQ(end, WaitEnd::kCancelled);
  EXPECT_FALSE(starter.cancelled());
}

TEST(WorkThread, WritesThroughTheStartersHeldOutput) {
  installOutputHolding();
  testing::internal::CaptureStderr();
  {
    HeldOutput dropped;
    const HeldOutputScope held(dropped);
    WorkThread reader([] { std::cerr << "LLM request failed: aborted\n"; });
    reader.join();
    EXPECT_EQ(dropped.held(), "LLM request failed: aborted\n");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vesperin
