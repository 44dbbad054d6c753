// The robot's voice on its way to the microphone: each reply's delay found
// from the signals, frames gated until then, the echo expected as long as
// it may come, and the reference forgotten once it cannot.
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

}  // namespace
}  // namespace vesperin
