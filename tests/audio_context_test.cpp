// The recogniser's audio context: the rule that fits it to a recording, the
// setting that chooses it, and where it goes in the command and in the form.
#include "listen/audio_context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "listen/recognition_server.hpp"
#include "listen/stt.hpp"
#include "turn/entry.hpp"

namespace vesperin {
namespace {

EnvironmentLookup audioContextSetting(const std::optional<std::string>& value) {
  return [value](const std::string& name) -> std::optional<std::string> {
    if (name != kAudioContextVariable) return std::nullopt;
    return value;
  };
}

// (seconds / 30) * 1500 + 128, a partial 20 ms counted whole, at most 1500.
TEST(AudioContext, TheRuleFromTheRecordingsLength) {
  const std::vector<std::pair<std::size_t, int32_t>> cases = {
      {0, 128},             // nothing recorded: the margin alone
      {1, 129},             // one sample starts a position
      {1600, 133},          // 0.1 s
      {16000, 178},         // 1 s
      {18944, 188},         // 1.184 s: 59.2 positions, counted as 60
      {59200, 313},         // 3.7 s
      {160000, 628},        // 10 s, the node's whole listening window
      {172800, 668},        // 10.8 s: the window and the pre-roll
      {438400, 1498},       // 27.4 s
      {439040, 1500},       // 27.44 s: the cap is reached
      {480000, 1500},       // 30 s, the model's whole window
      {16000 * 3600, 1500}  // an hour
  };
  for (const auto& [samples, context] : cases) {
    EXPECT_EQ(fittedAudioContext(samples), context) << samples << " samples";
  }
}

TEST(AudioContext, TheSettingIsOffAutoOrANumberFrom1To1500) {
  const std::vector<std::pair<std::optional<std::string>, int32_t>> good = {
      {std::nullopt, kAudioContextOff},
      {"", kAudioContextOff},
      {"off", kAudioContextOff},
      {"auto", kAudioContextAuto},
      {"1", 1},
      {"313", 313},
      {"1500", 1500},
      {"0768", 768},
  };
  for (const auto& [text, want] : good) {
    SCOPED_TRACE(text.value_or("(unset)"));
    const VoiceNodeSetup setup = resolveVoiceNode({}, audioContextSetting(text));
    EXPECT_TRUE(setup.errors.empty());
    EXPECT_EQ(setup.config.stt.audioContext, want);
  }
  for (const std::string text :
       {"0", "1501", "-5", "+5", " 5", "5 ", "1e3", "12.5", "99999999999", "Auto", "on", "x"}) {
    SCOPED_TRACE(text);
    const VoiceNodeSetup setup = resolveVoiceNode({}, audioContextSetting(text));
    EXPECT_EQ(setup.errors, std::vector<std::string>{
                                "TALVANE_AUDIO_CTX must be off, auto or a number from 1 to 1500, "
                                "got '" +
                                text + "'"});
  }
}

TEST(AudioContext, EachSettingGivesItsContext) {
  EXPECT_EQ(audioContextFor(kAudioContextOff, 59200), std::nullopt);
  EXPECT_EQ(audioContextFor(kAudioContextAuto, 59200), 313);
  EXPECT_EQ(audioContextFor(kAudioContextAuto, 480000), 1500);
  EXPECT_EQ(audioContextFor(700, 59200), 700);
  EXPECT_EQ(audioContextLine(313), "Audio context: 313 of 1500\n");
}

TEST(AudioContext, TheCommandEndsWithTheOptionAndTheFormWithTheField) {
  SttConfig config;
  config.whisperCli = "/w/whisper-cli";
  config.whisperModel = "/w/model.bin";
  const std::string today =
      "\"/w/whisper-cli\" -m \"/w/model.bin\" -f \"/tmp/r.wav\" -l cs -t 8 --no-timestamps -nt";
  EXPECT_EQ(recogniserCommand(config, "/tmp/r.wav"), today + " 2>/dev/null");
  EXPECT_EQ(recogniserCommand(config, "/tmp/r.wav", 313), today + " -ac 313 2>/dev/null");

  using Fields = std::vector<std::pair<std::string, std::string>>;
  const Fields fields = {{"temperature", "0.0"}, {"response_format", "json"}, {"language", "cs"}};
  EXPECT_EQ(recognitionFormFields(config), fields);
  Fields withContext = fields;
  withContext.emplace_back("audio_ctx", "188");
  EXPECT_EQ(recognitionFormFields(config, 188), withContext);
}

}  // namespace
}  // namespace vesperin
