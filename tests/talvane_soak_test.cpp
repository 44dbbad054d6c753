// A long run of the real talvane binary with instant stand-ins: every turn
// must be answered, and the node's memory, descriptors and temporary files
// must stay where they were after the warm-up. Of /tmp only what the node
// may leave there counts: its fixed files and anything new at the top. The
// folders found there at the start (a checkout or a build under /tmp, bound
// into the private /tmp) belong to others, whose tests of a parallel run may
// write into them meanwhile.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <set>

#include "chat/chat_request.hpp"
#include "listen/stt.hpp"
#include "speak/tts_commands.hpp"
#include "turn/entry.hpp"
#include "voice_rig.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::kListening;
using test::kPlaybackFinished;
using test::VoiceRig;

constexpr std::size_t kTurns = 200;
constexpr std::size_t kWarmUpTurns = 20;

// What the history may grow by after the warm-up: each answered turn keeps
// two messages of 64 bytes plus the transcript's 32-byte heap block, and
// the vector of 400 messages reserves up to 512 of them; the rest is slack
// for the allocator's and the kernel's page-sized steps.
constexpr long kHistoryKiB = (kTurns * (2 * 64 + 32) + 512 * 64) / 1024;
constexpr long kSlackKiB = 128;

std::set<std::string> topOfTmp() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    names.insert(entry.path().string());
  }
  return names;
}

TEST(TalvaneSoak, TwoHundredTurnsStayFlat) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  VoiceRig rig;
  const std::set<std::string> othersTmp = topOfTmp();
  std::set<std::string> expectedTmp = othersTmp;
  expectedTmp.insert({kRecordingPath, kSynthesisInputPath, makeVoiceNodeConfig({}).tts.wavPath,
                      kResampledWavPath});
  rig.startNode();
  test::ChildProcess& node = rig.node();
  const long startKiB = rig.residentKiB();
  const std::size_t startFds = rig.openDescriptors();

  long warmKiB = 0;
  std::size_t warmFds = 0;
  std::vector<std::string> warmTree;
  std::string series;  // resident KiB after every kWarmUpTurns turns
  for (std::size_t turn = 1; turn <= kTurns; ++turn) {
    rig.utter();
    ASSERT_TRUE(rig.waitForOut(kPlaybackFinished, turn, 10s))
        << "turn " << turn << "\n"
        << node.out().substr(node.out().size() - std::min<std::size_t>(node.out().size(), 2000))
        << node.err();
    ASSERT_TRUE(rig.waitForOut(kListening, turn + 1, 10s)) << "turn " << turn;
    if (turn % kWarmUpTurns == 0) series += " " + std::to_string(rig.residentKiB());
    if (turn == kWarmUpTurns) {
      warmKiB = rig.residentKiB();
      warmFds = rig.openDescriptors();
      warmTree = test::listTree("/tmp", othersTmp);
    }
  }
  const long endKiB = rig.residentKiB();
  const std::size_t endFds = rig.openDescriptors();

  std::cout << "soak: " << kTurns << " turns answered; resident memory " << startKiB
            << " KiB at the start, " << warmKiB << " KiB after turn " << kWarmUpTurns << ", "
            << endKiB << " KiB at the end (allowed growth " << kHistoryKiB + kSlackKiB
            << " KiB); open descriptors " << startFds << " / " << warmFds << " / " << endFds
            << "\nsoak: resident KiB every " << kWarmUpTurns << " turns:" << series << "\n";

  EXPECT_EQ(node.err(), "");
  EXPECT_EQ(rig.countOut("R1: " + test::kRigReply + "\n"), kTurns);
  EXPECT_EQ(rig.server()->requests().size(), kTurns);
  EXPECT_LE(endKiB - warmKiB, kHistoryKiB + kSlackKiB);
  EXPECT_EQ(endFds, warmFds);
  EXPECT_EQ(test::listTree("/tmp", othersTmp), warmTree);
  EXPECT_EQ(topOfTmp(), expectedTmp);

  node.signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node.wait(10s)), 0);
}

// Long transcripts over a few hundred turns: the node keeps only the
// messages its requests carry, so its memory stays flat, while every request
// is byte for byte the one the whole conversation gives.
TEST(TalvaneSoak, AHistoryOfLongTurnsStaysFlat) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  constexpr std::size_t kLongTurns = 200;
  // 12 000 bytes a transcript: kept for every turn, 2.4 MB in all.
  std::string transcript;
  while (transcript.size() < 12000) transcript += "Ahoj, jak se máš? ";
  transcript.pop_back();
  constexpr long kFlatKiB = 512;

  VoiceRig rig;
  rig.startNode({{"VESPERIN_STANDIN_TRANSCRIPT", transcript}});
  test::ChildProcess& node = rig.node();
  long warmKiB = 0;
  for (std::size_t turn = 1; turn <= kLongTurns; ++turn) {
    rig.utter();
    ASSERT_TRUE(rig.waitForOut(kPlaybackFinished, turn, 10s)) << "turn " << turn << node.err();
    ASSERT_TRUE(rig.waitForOut(kListening, turn + 1, 10s)) << "turn " << turn;
    if (turn == kWarmUpTurns) warmKiB = rig.residentKiB();
  }
  const long endKiB = rig.residentKiB();
  std::cout << "soak: " << kLongTurns << " turns of a " << transcript.size()
            << "-byte transcript; resident memory " << warmKiB << " KiB after turn " << kWarmUpTurns
            << ", " << endKiB << " KiB at the end\n";
  EXPECT_EQ(node.err(), "");
  EXPECT_LE(endKiB - warmKiB, kFlatKiB);

  const LlmConfig config = makeVoiceNodeConfig().llm;
  const auto requests = rig.server()->requests();
  ASSERT_EQ(requests.size(), kLongTurns);
  std::vector<ChatMessage> conversation;
  for (std::size_t turn = 0; turn < kLongTurns; ++turn) {
    conversation.push_back({"user", transcript});
    ASSERT_EQ(requests[turn].body, composeChatRequest(config, conversation)) << "turn " << turn;
    conversation.push_back({"assistant", test::kRigReply});
  }

  node.signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node.wait(10s)), 0);
}

}  // namespace
}  // namespace vesperin
