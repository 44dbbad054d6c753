#include "entry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

#include "child_process.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;

TEST(Entry, UsageTextIsExact) {
  const std::string expected =
      "Usage:\n\n  ./talvane <network_interface> [whisper_cli] "
      "[whisper_model] [llm_url]\n\nExample:\n\n  ./talvane enp3s0 " +
      std::string(VESPERIN_BASE_DIR) + "/whisper.cpp/build/bin/whisper-cli " +
      std::string(VESPERIN_BASE_DIR) +
      "/whisper.cpp/models/ggml-medium.bin "
      "http://127.0.0.1:8080/v1/chat/completions\n"
      "\nSettings read from the environment (an argument given above wins):\n\n"
      "  TALVANE_WHISPER_CLI     the recogniser: whisper-cli, or a recognition server's URL\n"
      "  TALVANE_WHISPER_MODEL   the whisper model file\n"
      "  TALVANE_LLM_URL         the chat-completions endpoint of the language model\n"
      "  TALVANE_AUDIO_CTX       the recogniser's audio context: off, auto or 1 to 1500\n"
      "  TALVANE_WHISPER_LIMIT   seconds whisper-cli may run before it is ended (120)\n"
      "  TALVANE_PIPER_LIMIT     seconds piper may run before it is ended (60)\n"
      "  TALVANE_FFMPEG_LIMIT    seconds ffmpeg may run before it is ended (30)\n"
      "  TALVANE_LIGHT           on: the robot's light shows what the node does (default off)\n"
      "  TALVANE_LIGHT_LISTENING its colour while listening, R,G,B (0,255,0)\n"
      "  TALVANE_LIGHT_THINKING  its colour while recognising and asking the model (255,120,0)\n"
      "  TALVANE_LIGHT_SPEAKING  its colour while speaking (0,80,255)\n"
      "  TALVANE_REPLY_STREAM    on: the reply streamed and spoken sentence by sentence\n"
      "  TALVANE_PIPER_URL       piper's HTTP server, instead of the piper command\n";
  EXPECT_EQ(usageText("./talvane"), expected);
}

TEST(Entry, NoArgumentPrintsUsageAndFails) {
  test::ChildProcess node({VESPERIN_TALVANE});
  const int status = node.wait(10s);
  EXPECT_EQ(test::exitCode(status), 1);
  EXPECT_EQ(node.out(), "");
  EXPECT_EQ(node.err(), usageText(VESPERIN_TALVANE));
}

TEST(Entry, FailedInitGivesOneLineAndStatusOne) {
  test::ChildProcess node({VESPERIN_TALVANE, "no-such-if0"}, {{"PATH", "/nonexistent"}});
  const int status = node.wait(30s);
  EXPECT_EQ(test::exitCode(status), 1);
  const std::string last = "Failed to initialize voice system\n";
  ASSERT_GE(node.err().size(), last.size());
  EXPECT_EQ(node.err().substr(node.err().size() - last.size()), last);
}

TEST(Entry, PromptsHaveTheirByteLengths) {
  EXPECT_EQ(kEnglishSystemPrompt.size(), 246u);
  EXPECT_EQ(kCzechSystemPrompt.size(), 404u);
  EXPECT_NE(kCzechSystemPrompt.back(), '\n');
  EXPECT_NE(kEnglishSystemPrompt.back(), ' ');
}

TEST(Entry, RecordDefaults) {
  const SttConfig stt;
  EXPECT_EQ(stt.whisperCli, "");
  EXPECT_EQ(stt.whisperModel, "");
  EXPECT_EQ(stt.language, "cs");
  EXPECT_EQ(stt.threads, 8);
  EXPECT_EQ(stt.vadThreshold, 0.01f);
  EXPECT_EQ(stt.silenceMs, 900);
  EXPECT_EQ(stt.minSpeechMs, 250);
  EXPECT_EQ(stt.maxRecordMs, 10000);
  EXPECT_EQ(stt.preRollMs, 800);
  EXPECT_EQ(stt.audioContext, kAudioContextOff);

  const LlmConfig llm;
  EXPECT_EQ(llm.url, "http://127.0.0.1:8080/v1/chat/completions");
  EXPECT_EQ(llm.model, "local");
  EXPECT_EQ(llm.temperature, 0.7f);
  EXPECT_EQ(llm.maxTokens, 256);
  EXPECT_EQ(llm.systemPrompt, kEnglishSystemPrompt);

  const TtsConfig tts;
  EXPECT_EQ(tts.piperCommand, "python3 -m piper");
  EXPECT_EQ(tts.piperModel, std::string(VESPERIN_BASE_DIR) + "/piper/cs_medium.onnx");
  EXPECT_EQ(tts.wavPath, "/tmp/r1_tts.wav");
  EXPECT_EQ(tts.volume, 100);
  EXPECT_EQ(tts.appName, "vesperin");
}

struct ArgsCase {
  std::vector<std::string> optional;  // arguments after the interface name
  std::string cli, model, url;
};

TEST(Entry, RecordsForOneToFiveArguments) {
  const std::string dcli = std::string(VESPERIN_BASE_DIR) + "/whisper.cpp/build/bin/whisper-cli";
  const std::string dmodel = std::string(VESPERIN_BASE_DIR) + "/whisper.cpp/models/ggml-medium.bin";
  const std::string durl = "http://127.0.0.1:8080/v1/chat/completions";
  const std::vector<ArgsCase> cases = {
      {{}, dcli, dmodel, durl},
      {{"/w"}, "/w", dmodel, durl},
      {{"/w", "/m"}, "/w", "/m", durl},
      {{"/w", "/m", "http://h/x"}, "/w", "/m", "http://h/x"},
      {{"/w", "/m", "http://h/x", "/ignored"}, "/w", "/m", "http://h/x"},
      {{"", "", ""}, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.optional.size());
    const ConversationConfig config = makeVoiceNodeConfig(c.optional);
    EXPECT_EQ(config.stt.whisperCli, c.cli);
    EXPECT_EQ(config.stt.whisperModel, c.model);
    EXPECT_EQ(config.llm.url, c.url);
    EXPECT_EQ(config.stt.language, "cs");
    EXPECT_EQ(config.stt.threads, 8);
    EXPECT_EQ(config.stt.vadThreshold, 0.01f);
    EXPECT_EQ(config.stt.silenceMs, 900);
    EXPECT_EQ(config.stt.minSpeechMs, 250);
    EXPECT_EQ(config.stt.maxRecordMs, 10000);
    EXPECT_EQ(config.stt.preRollMs, 800);
    EXPECT_EQ(config.llm.model, "local");
    EXPECT_EQ(config.llm.temperature, 0.4f);
    EXPECT_EQ(config.llm.maxTokens, 80);
    EXPECT_EQ(config.llm.systemPrompt, kCzechSystemPrompt);
    EXPECT_EQ(config.tts.piperCommand, "python3 -m piper");
    EXPECT_EQ(config.tts.piperModel, std::string(VESPERIN_BASE_DIR) + "/piper/cs_medium.onnx");
    EXPECT_EQ(config.tts.wavPath, "/tmp/r1_tts.wav");
    EXPECT_EQ(config.tts.volume, 100);
    EXPECT_EQ(config.tts.appName, "example");
  }
}

// Every subset of arguments given and variables set: an argument wins, even
// an empty one; a set variable comes next; an empty variable counts as unset.
TEST(Entry, ArgumentThenEnvironmentThenDefault) {
  const std::string defaults[3] = {
      std::string(VESPERIN_BASE_DIR) + "/whisper.cpp/build/bin/whisper-cli",
      std::string(VESPERIN_BASE_DIR) + "/whisper.cpp/models/ggml-medium.bin",
      "http://127.0.0.1:8080/v1/chat/completions"};
  const char* variables[3] = {"TALVANE_WHISPER_CLI", "TALVANE_WHISPER_MODEL", "TALVANE_LLM_URL"};
  const std::string fromArgs[3] = {"/arg/cli", "/arg/model", "http://arg/x"};
  const std::string fromEnv[3] = {"/env/cli", "/env/model", "http://env/x"};
  for (size_t given = 0; given <= 3; ++given) {
    for (int setMask = 0; setMask < 8; ++setMask) {
      for (bool emptyValues : {false, true}) {
        SCOPED_TRACE(std::to_string(given) + " args, variables " + std::to_string(setMask) +
                     (emptyValues ? " empty" : ""));
        std::map<std::string, std::string> table;
        for (int i = 0; i < 3; ++i) {
          if (setMask & (1 << i)) table[variables[i]] = emptyValues ? "" : fromEnv[i];
        }
        const EnvironmentLookup environment =
            [&table](const std::string& name) -> std::optional<std::string> {
          const auto found = table.find(name);
          if (found == table.end()) return std::nullopt;
          return found->second;
        };
        const std::vector<std::string> args(fromArgs, fromArgs + given);
        const VoiceNodeSetup setup = resolveVoiceNode(args, environment);
        EXPECT_TRUE(setup.errors.empty());
        const std::string got[3] = {setup.config.stt.whisperCli, setup.config.stt.whisperModel,
                                    setup.config.llm.url};
        for (size_t i = 0; i < 3; ++i) {
          const bool envWins = (setMask & (1 << i)) && !emptyValues;
          const std::string& want = i < given ? fromArgs[i] : envWins ? fromEnv[i] : defaults[i];
          EXPECT_EQ(got[i], want) << variables[i];
        }
      }
    }
  }
}

// The time limits of the outside programs: generous defaults, whole
// seconds from the environment, and one line for each bad value.
TEST(Entry, TimeLimitsOfTheOutsidePrograms) {
  struct LimitCase {
    std::string value;  // the same for all three settings; empty: unset
    int32_t seconds[3];
    bool bad;
  };
  const std::vector<LimitCase> cases = {
      {"", {120, 60, 30}, false},
      {"5", {5, 5, 5}, false},
      {"86400", {86400, 86400, 86400}, false},
      {"0", {120, 60, 30}, true},
      {"86401", {120, 60, 30}, true},
      {"-1", {120, 60, 30}, true},
      {"1.5", {120, 60, 30}, true},
      {"ten", {120, 60, 30}, true},
      {"99999999999", {120, 60, 30}, true},
  };
  const char* variables[3] = {"TALVANE_WHISPER_LIMIT", "TALVANE_PIPER_LIMIT",
                              "TALVANE_FFMPEG_LIMIT"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const EnvironmentLookup environment = [&c](const std::string& name) {
      return name.find("_LIMIT") != std::string::npos ? std::optional<std::string>(c.value)
                                                      : std::nullopt;
    };
    const VoiceNodeSetup setup = resolveVoiceNode({}, environment);
    EXPECT_EQ(setup.config.stt.recogniserLimitSeconds, c.seconds[0]);
    EXPECT_EQ(setup.config.tts.piperLimitSeconds, c.seconds[1]);
    EXPECT_EQ(setup.config.tts.ffmpegLimitSeconds, c.seconds[2]);
    std::vector<std::string> errors;
    for (const char* variable : variables) {
      if (c.bad) {
        errors.push_back(std::string(variable) +
                         " must be a whole number of seconds from 1 to 86400, got '" + c.value +
                         "'");
      }
    }
    EXPECT_EQ(setup.errors, errors);
  }
}

// The light: off unless TALVANE_LIGHT=on, its colours from their settings;
// each bad value is one line of its own.
TEST(Entry, LightSettings) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> table;
    LightConfig light;
    std::vector<std::string> errors;
  };
  const LightConfig defaults;
  LightConfig on = defaults;
  on.enabled = true;
  LightConfig coloured = on;
  coloured.listening = {1, 2, 3};
  coloured.speaking = {255, 0, 0};
  const std::vector<Case> cases = {
      {"unset", {}, defaults, {}},
      {"off", {{"TALVANE_LIGHT", "off"}}, defaults, {}},
      {"on", {{"TALVANE_LIGHT", "on"}}, on, {}},
      {"on with colours",
       {{"TALVANE_LIGHT", "on"},
        {"TALVANE_LIGHT_LISTENING", "1,2,3"},
        {"TALVANE_LIGHT_SPEAKING", "255, 0, 0"},
        {"TALVANE_LIGHT_THINKING", ""}},
       coloured,
       {}},
      {"bad values",
       {{"TALVANE_LIGHT", "yes"},
        {"TALVANE_LIGHT_THINKING", "orange"},
        {"TALVANE_LIGHT_SPEAKING", "0,0,300"}},
       defaults,
       {"TALVANE_LIGHT must be on or off, got 'yes'",
        "TALVANE_LIGHT_THINKING must be R,G,B with each of 0 to 255, got 'orange'",
        "TALVANE_LIGHT_SPEAKING must be R,G,B with each of 0 to 255, got '0,0,300'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvironmentLookup environment = [&c](const std::string& name) {
      const auto found = c.table.find(name);
      return found == c.table.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    const VoiceNodeSetup setup = resolveVoiceNode({}, environment);
    const LightConfig& got = setup.config.light;
    EXPECT_EQ(got.enabled, c.light.enabled);
    EXPECT_EQ(got.listening, c.light.listening);
    EXPECT_EQ(got.thinking, c.light.thinking);
    EXPECT_EQ(got.speaking, c.light.speaking);
    EXPECT_EQ(setup.errors, c.errors);
  }
}

// The on/off settings: unset, empty and "off" keep today's behaviour.
TEST(Entry, OnOffSettings) {
  struct Case {
    std::optional<std::string> value;
    bool on;
    std::string error;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, ""},
      {"", false, ""},
      {"off", false, ""},
      {"on", true, ""},
      {"yes", false, "TALVANE_REPLY_STREAM must be on or off, got 'yes'"},
      {"ON", false, "TALVANE_REPLY_STREAM must be on or off, got 'ON'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    const EnvironmentLookup environment = [&c](const std::string& name) {
      return name == "TALVANE_REPLY_STREAM" ? c.value : std::nullopt;
    };
    const VoiceNodeSetup setup = resolveVoiceNode({}, environment);
    EXPECT_EQ(setup.config.llm.streamReply, c.on);
    EXPECT_EQ(setup.errors,
              c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  }
}

// Only http and https URLs are taken for the chat endpoint and the
// recognition server; anything else stops the start with its line.
TEST(Entry, OnlyHttpAndHttpsUrls) {
  struct SchemeCase {
    std::string cli;
    std::string url;
    std::vector<std::string> errors;
  };
  const std::string cli = "/opt/whisper-cli";
  const std::string chat = "http://127.0.0.1:8080/v1/chat/completions";
  const std::vector<SchemeCase> cases = {
      {cli, chat, {}},
      {"HTTPS://asr.local/inference", "HTTP://llm.local/v1", {}},
      {cli, "127.0.0.1:8080/v1/chat/completions?next=ftp://x", {}},
      {cli,
       "file:///etc/passwd",
       {"The chat endpoint may use only http or https, got file:///etc/passwd"}},
      {"ftp://user:secret@asr.local/x",
       "gopher://llm.local/",
       {"The chat endpoint may use only http or https, got gopher://llm.local/",
        "The recognition server may use only http or https, got ftp://user:***@asr.local/x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cli + " " + c.url);
    const VoiceNodeSetup setup = resolveVoiceNode({c.cli, "/m", c.url}, emptyEnvironment());
    EXPECT_EQ(setup.errors, c.errors);
  }
}

// piper's server: unset is the command; only an http or https URL.
TEST(Entry, PiperServerUrl) {
  struct Case {
    std::optional<std::string> value;
    std::string url;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "", {}},
      {"", "", {}},
      {"http://127.0.0.1:5000/", "http://127.0.0.1:5000/", {}},
      {"HTTPS://voice.local/synthesize", "HTTPS://voice.local/synthesize", {}},
      {"ftp://x/", "ftp://x/", {"TALVANE_PIPER_URL must be a URL of http or https, got ftp://x/"}},
      {"127.0.0.1:5000",
       "127.0.0.1:5000",
       {"TALVANE_PIPER_URL must be a URL of http or https, got 127.0.0.1:5000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    const EnvironmentLookup environment = [&c](const std::string& name) {
      return name == "TALVANE_PIPER_URL" ? c.value : std::nullopt;
    };
    const VoiceNodeSetup setup = resolveVoiceNode({}, environment);
    EXPECT_EQ(setup.config.tts.piperUrl, c.url);
    EXPECT_EQ(setup.errors, c.errors);
  }
}

// A value that is no URL at all stops the start, with an example of one.
TEST(Entry, ANoUrlStopsTheStart) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    std::vector<std::string> errors;
  };
  const std::string chatExample =
      "' (TALVANE_LLM_URL or the fourth argument, such as "
      "http://127.0.0.1:8080/v1/chat/completions)";
  const std::vector<Case> cases = {
      {{},
       {{"TALVANE_LLM_URL", "notaurl"}},
       {"The chat endpoint is no URL: 'notaurl" + chatExample}},
      {{"/w", "/m", "http://"}, {}, {"The chat endpoint is no URL: 'http://" + chatExample}},
      {{"http://:8081/inference"},
       {},
       {"The recognition server's address is no URL: 'http://:8081/inference' "
        "(TALVANE_WHISPER_CLI or the second argument, such as http://127.0.0.1:8081/inference)"}},
      {{},
       {{"TALVANE_PIPER_URL", "http://127.0.0.1:99999/"}},
       {"TALVANE_PIPER_URL is no URL: 'http://127.0.0.1:99999/' (such as http://127.0.0.1:5000/)"}},
      // A password stays hidden and outside text stays on one line.
      {{},
       {{"TALVANE_LLM_URL", "http://u:pw@\nx:0/"}},
       {"The chat endpoint is no URL: 'http://u:***@ x:0/" + chatExample}},
      // A path of whisper-cli is no URL and needs none.
      {{"whisper-cli"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const EnvironmentLookup environment =
        [&c](const std::string& name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(resolveVoiceNode(c.args, environment).errors, c.errors);
  }
}

}  // namespace
}  // namespace vesperin
