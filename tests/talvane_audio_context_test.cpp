// The audio context end to end: the real talvane binary in the private robot
// network, one turn per setting, in both forms of recognition. The option
// (command form) or the field (server form) is there exactly when the
// setting is on, with the value the recording's length gives, and one line
// on standard output says which context the turn used.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "voice_rig.hpp"
#include "whisper_server.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::VoiceRig;

const std::string kArgsLog = test::kRigDir + "/whisper-cli-args.jsonl";

struct SettingCase {
  std::optional<std::string> setting;  // TALVANE_AUDIO_CTX, unset when nothing
  std::optional<int> context;          // what the turn must use, nothing when off
};

// The rig's utterance is 1.184 s of audio: 60 positions of 20 ms and the margin.
const std::vector<SettingCase> kCases = {
    {std::nullopt, std::nullopt},
    {"off", std::nullopt},
    {"auto", 188},
    {"700", 700},
};

class AudioContextTurn : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  }

  // Runs one turn of a node started with `args` (after the program name) and
  // the setting; returns its standard output.
  std::string oneTurn(VoiceRig& rig, const std::vector<std::string>& args, const SettingCase& c) {
    std::map<std::string, std::string> env = {{"VESPERIN_STANDIN_ARGS_LOG", kArgsLog}};
    env["TALVANE_AUDIO_CTX"] = c.setting.value_or("");
    const auto node = rig.launch(args, env);
    EXPECT_TRUE(node->waitForStdout(test::kListening, 20s)) << node->out() << node->err();
    rig.utter();
    EXPECT_TRUE(node->waitForStdout(test::kPlaybackFinished, 30s)) << node->out() << node->err();
    EXPECT_TRUE(node->waitForStdoutCount(test::kListening, 2, 10s));
    node->signal(SIGTERM);
    EXPECT_EQ(test::exitCode(node->wait(10s)), 0);
    EXPECT_EQ(node->err(), "");
    return node->out();
  }

  static void expectContextLine(const std::string& out, const SettingCase& c) {
    const std::string line = "\nAudio context: ";
    if (!c.context) {
      EXPECT_EQ(out.find(line), std::string::npos) << out;
      return;
    }
    EXPECT_NE(out.find(test::kUtteranceRecorded + "Transcribing...\nAudio context: " +
                       std::to_string(*c.context) + " of 1500\nYou: "),
              std::string::npos)
        << out;
  }
};

TEST_F(AudioContextTurn, TheCommandCarriesTheOptionExactlyWhenOn) {
  VoiceRig rig;
  for (const SettingCase& c : kCases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    std::remove(kArgsLog.c_str());
    const std::string out = oneTurn(
        rig,
        {test::nodeInterface(), VoiceRig::recogniser(), VoiceRig::model(), rig.server()->url()}, c);
    expectContextLine(out, c);
    std::ifstream log(kArgsLog);
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    const auto args = nlohmann::json::parse(line).get<std::vector<std::string>>();
    std::vector<std::string> want = {
        "-m", VoiceRig::model(), "-f", "/tmp/vesperin_record.wav", "-l", "cs", "-t",
        "8",  "--no-timestamps", "-nt"};
    if (c.context) {
      want.push_back("-ac");
      want.push_back(std::to_string(*c.context));
    }
    EXPECT_EQ(args, want);
    EXPECT_FALSE(std::getline(log, line)) << "one run per turn";
  }
}

TEST_F(AudioContextTurn, TheFormCarriesTheFieldExactlyWhenOn) {
  VoiceRig rig;
  for (const SettingCase& c : kCases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    const test::WhisperServer recogniser;
    const std::string out = oneTurn(
        rig, {test::nodeInterface(), recogniser.url(), VoiceRig::model(), rig.server()->url()}, c);
    expectContextLine(out, c);
    const auto requests = recogniser.requests();
    ASSERT_EQ(requests.size(), 2u);  // the check at start-up, then the turn's inference
    std::vector<std::string> names;
    for (const auto& part : requests[1].parts) names.push_back(part.name);
    std::vector<std::string> want = {"file", "temperature", "response_format", "language"};
    if (c.context) want.push_back("audio_ctx");
    EXPECT_EQ(names, want);
    if (c.context && names == want) {
      EXPECT_EQ(requests[1].parts[4].value, std::to_string(*c.context));
    }
  }
}

TEST_F(AudioContextTurn, ABadSettingStopsTheStart) {
  VoiceRig rig;
  const auto node = rig.launch(
      {test::nodeInterface(), VoiceRig::recogniser(), VoiceRig::model(), rig.server()->url()},
      {{"TALVANE_AUDIO_CTX", "2000"}});
  EXPECT_EQ(test::exitCode(node->wait(20s)), 1);
  EXPECT_EQ(node->out(), "");
  EXPECT_EQ(node->err(),
            "TALVANE_AUDIO_CTX must be off, auto or a number from 1 to 1500, got '2000'\n"
            "Failed to initialize voice system\n");
}

}  // namespace
}  // namespace vesperin
