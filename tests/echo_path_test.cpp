// The robot's voice on its way to the microphone: each reply's delay found
// from the signals, frames gated until then, the echo expected as long as
// it may come, and the reference forgotten once it cannot; the next reply
// predicted on the path of the one before from its first frame, and a
// changed path, once doubted, found again and gated meanwhile.
#include "listen/echo_path.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "echo_scene.hpp"
#include "listen/echo_frame.hpp"

namespace vesperin {
namespace {

constexpr int64_t kStart = 1000000 * 16;  // clock samples

TEST(EchoPath, FindsEachReplysDelayAndGatesUntilThen) {
  EchoPath path(2000, 0.01f);
  int64_t start = kStart;
  for (int delayMs : {250, 1200}) {
    // The second reply begins on the first's delay (250 ms); the caller,
    // which hears what the canceller leaves, doubts it once that echo is
    // due and does not come, and the new delay is searched for.
    const auto sent = syntheticVoice(4.0, 120.0, -20.0, static_cast<unsigned>(delayMs));
    Room room;
    room.delayMs = delayMs;
    room.noiseDb = -65;
    const Scene scene = makeScene(sent, room, {}, 0, delayMs + 4000 + 3000);
    path.beginReply();
    path.addReference(sent.data(), sent.size(), start);
    int foundAt = -1, lastExpected = -1, gatedFrames = 0;
    std::vector<int16_t> aligned(kEchoFrameSamples);
    for (std::size_t at = 0; at + kEchoFrameSamples <= scene.mic.size(); at += kEchoFrameSamples) {
      const int64_t clock = start + static_cast<int64_t>(at);
      if (path.checkingCarried() && clock >= start + 250 * 16) path.doubtCarried();
      const EchoPath::Found found = path.track(scene.mic.data() + at, clock);
      if (found.delay && foundAt < 0) {
        EXPECT_TRUE(found.first);
        foundAt = static_cast<int>(at / 16);
      }
      if (path.echoExpected(clock)) lastExpected = static_cast<int>(at / 16);
      if (path.gated(clock)) ++gatedFrames;
      path.aligned(clock, 0, aligned.data());
    }
    ASSERT_GE(foundAt, delayMs) << delayMs;
    EXPECT_LE(foundAt, delayMs + 1500) << "found within 1.5 s of the robot's voice";
    EXPECT_NEAR(static_cast<double>(path.delaySamples()) / 16, delayMs, 30);
    EXPECT_NEAR(gatedFrames * 10, foundAt, 20) << "gated from the reply's start until found";
    // Heard until the echo and the room's ring (400 ms) have passed.
    EXPECT_NEAR(lastExpected, delayMs + 4000 + 400, 30) << delayMs;
    start += static_cast<int64_t>(scene.mic.size());
  }
  // The past is forgotten: only what may still be asked for is held.
  EXPECT_LT(path.referenceSamples(), 4u * 16000);
}

struct CarriedCase {
  const char* what;
  int secondDelayMs;  // the first reply's delay is 400 ms
  bool doubt;         // the caller doubts the carried delay once its echo is due
};

TEST(EchoPath, TheNextReplyIsPredictedOnTheLastPathFromItsFirstFrame) {
  const std::vector<CarriedCase> cases = {
      {"the same delay", 400, false},
      {"the delay a frame longer", 410, false},
      {"another delay, doubted", 1100, true},
  };
  for (const CarriedCase& c : cases) {
    EchoPath path(2000, 0.01f);
    int64_t start = kStart;
    int gatedAfterDue = 0, firstKnownFrame = -1, alignedFrames = 0;
    bool confirmed = false, foundFirst = false;
    for (int reply = 0; reply < 2; ++reply) {
      const int delayMs = reply == 0 ? 400 : c.secondDelayMs;
      const auto sent = syntheticVoice(4.0, 120.0, -20.0, 40u + static_cast<unsigned>(reply));
      Room room;
      room.delayMs = delayMs;
      room.noiseDb = -65;
      const Scene scene = makeScene(sent, room, {}, 0, delayMs + 4000 + 3000);
      path.beginReply();
      path.addReference(sent.data(), sent.size(), start);
      std::vector<int16_t> aligned(kEchoFrameSamples);
      for (std::size_t at = 0; at + kEchoFrameSamples <= scene.mic.size();
           at += kEchoFrameSamples) {
        const int64_t clock = start + static_cast<int64_t>(at);
        const bool due = clock >= start + 420 * 16;
        if (reply == 1 && c.doubt && due && path.checkingCarried()) path.doubtCarried();
        const EchoPath::Found found = path.track(scene.mic.data() + at, clock);
        if (reply == 0) continue;
        if (found.delay) foundFirst = found.first;
        if (path.delayKnown() && firstKnownFrame < 0)
          firstKnownFrame = static_cast<int>(at / kEchoFrameSamples);
        if (!path.checkingCarried() && path.delayKnown() && !c.doubt) confirmed = true;
        if (due && path.gated(clock)) ++gatedAfterDue;
        if (path.aligned(clock, 0, aligned.data())) ++alignedFrames;
      }
      start += static_cast<int64_t>(scene.mic.size());
    }
    EXPECT_NEAR(static_cast<double>(path.delaySamples()) / 16, c.secondDelayMs, 30) << c.what;
    if (c.doubt) {
      EXPECT_TRUE(foundFirst) << c.what << ": found anew, as a first delay";
      EXPECT_GT(gatedAfterDue * 10, 700 - 30) << c.what << ": gated until found";
    } else {
      EXPECT_EQ(firstKnownFrame, 0) << c.what << ": known from the first frame";
      EXPECT_EQ(gatedAfterDue, 0) << c.what << ": not gated once its echo is due";
      EXPECT_TRUE(confirmed) << c.what << ": confirmed by its own signals";
      EXPECT_GE(alignedFrames * 10, 2700) << c.what << ": the reference aligned wherever it sounds";
    }
  }
}

TEST(EchoPath, AlignsTheReferenceByTheDelayAndStopsWhereTheRobotWasStopped) {
  EchoPath path(2000, 0.01f);
  std::vector<int16_t> sent(16000, 0);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<int16_t>(i % 1000 + 1);
  path.addReference(sent.data(), sent.size(), kStart);
  path.stopReference(kStart + 8000);
  std::vector<int16_t> out(kEchoFrameSamples, -1);
  EXPECT_FALSE(path.aligned(kStart, 0, out.data())) << "no delay known: nothing aligned";
  EXPECT_TRUE(path.gated(kStart));
  EXPECT_TRUE(path.echoExpected(kStart + 8000 + 2000 * 16));
  EXPECT_FALSE(path.echoExpected(kStart + 8000 + 2400 * 16 + 160));
}

TEST(EchoPath, AnEchoEndedAtAStopIsNoLongerExpected) {
  // A robot that dropped its queue at the stop: once nothing more comes
  // back, what was sent before the stop is expected only as the room's
  // ring.
  EchoPath path(2000, 0.01f);
  const auto sent = syntheticVoice(4.0, 120.0, -20.0, 51);
  Room room;
  room.delayMs = 600;
  const Scene scene = makeScene(sent, room, {}, 0, 600 + 4000);
  path.beginReply();
  path.addReference(sent.data(), sent.size(), kStart);
  const int64_t stop = kStart + 2500 * 16;
  for (std::size_t at = 0; at + kEchoFrameSamples <= 2500u * 16; at += kEchoFrameSamples)
    path.track(scene.mic.data() + at, kStart + static_cast<int64_t>(at));
  ASSERT_TRUE(path.delayKnown());
  path.stopReference(stop);
  EXPECT_TRUE(path.echoExpected(stop + 1000 * 16)) << "sent before the stop, a delay late";
  path.echoEnded(stop + 100 * 16);
  EXPECT_TRUE(path.echoExpected(stop + 400 * 16)) << "the room rings";
  EXPECT_FALSE(path.echoExpected(stop + 600 * 16));
}

}  // namespace
}  // namespace vesperin
