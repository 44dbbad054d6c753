#include "turn/entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <optional>

#include "base/error_line.hpp"
#include "child_process.hpp"
#include "temp_files.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;

// A lookup that finds the variables of `table` and nothing else.
EnvironmentLookup lookupIn(std::map<std::string, std::string> table) {
  return [table = std::move(table)](const std::string& name) -> std::optional<std::string> {
    const auto found = table.find(name);
    if (found == table.end()) return std::nullopt;
    return found->second;
  };
}

TEST(Entry, UsageTextIsExact) {
  const std::string expected =
      "Usage:\n\n  ./talvane <network_interface> [whisper_cli] "
      "[whisper_model] [llm_url]\n\nExample:\n\n  ./talvane enp3s0 " +
      std::string(VESPERIN_BASE_DIR) + "/whisper.cpp/build/bin/whisper-cli " +
      std::string(VESPERIN_BASE_DIR) +
      "/whisper.cpp/models/ggml-medium.bin "
      "http://127.0.0.1:8080/v1/chat/completions\n";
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
    std::string value;  // the same for all five settings; empty: unset
    int32_t seconds[5];
    bool bad;
  };
  const std::vector<LimitCase> cases = {
      {"", {120, 120, 30, 60, 30}, false},
      {"5", {5, 5, 5, 5, 5}, false},
      {"86400", {86400, 86400, 86400, 86400, 86400}, false},
      {"0", {120, 120, 30, 60, 30}, true},
      {"86401", {120, 120, 30, 60, 30}, true},
      {"-1", {120, 120, 30, 60, 30}, true},
      {"1.5", {120, 120, 30, 60, 30}, true},
      {"ten", {120, 120, 30, 60, 30}, true},
      {"99999999999", {120, 120, 30, 60, 30}, true},
  };
  const char* variables[5] = {"TALVANE_WHISPER_LIMIT", "TALVANE_LLM_LIMIT",
                              "TALVANE_WHISPER_SERVER_LIMIT", "TALVANE_PIPER_LIMIT",
                              "TALVANE_FFMPEG_LIMIT"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const EnvironmentLookup environment = [&c](const std::string& name) {
      return name.find("_LIMIT") != std::string::npos ? std::optional<std::string>(c.value)
                                                      : std::nullopt;
    };
    const VoiceNodeSetup setup = resolveVoiceNode({}, environment);
    EXPECT_EQ(setup.config.stt.recogniserLimitSeconds, c.seconds[0]);
    EXPECT_EQ(setup.config.llm.limitSeconds, c.seconds[1]);
    EXPECT_EQ(setup.config.stt.serverLimitSeconds, c.seconds[2]);
    EXPECT_EQ(setup.config.tts.piperLimitSeconds, c.seconds[3]);
    EXPECT_EQ(setup.config.tts.ffmpegLimitSeconds, c.seconds[4]);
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
      // The words in any case, as systemd takes them.
      {"ON", true, ""},
      {"Off", false, ""},
      {"oN", true, ""},
      {"o n", false, "TALVANE_REPLY_STREAM must be on or off, got 'o n'"},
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

// A refused value is shown as every outside text is: control bytes and
// broken UTF-8 escaped, line feeds as one space, so no value can forge a
// line; the ordinary refusals keep their texts.
TEST(Entry, RefusedValuesAreShownEscaped) {
  struct Case {
    const char* variable;
    std::string value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"TALVANE_REPLY_STREAM", "on\nFailed to initialize voice system",
       "TALVANE_REPLY_STREAM must be on or off, got 'on Failed to initialize voice system'"},
      {"TALVANE_LIGHT_LISTENING", "\xff\xfe\xc3\x28",
       "TALVANE_LIGHT_LISTENING must be R,G,B with each of 0 to 255, got '\\xff\\xfe\\xc3('"},
      {"TALVANE_AUDIO_CTX", "\x1b[2J5",
       "TALVANE_AUDIO_CTX must be off, auto or a number from 1 to 1500, got '\\x1b[2J5'"},
      {"TALVANE_PIPER_URL", "ftp://robot:pw@x/\nforged",
       "TALVANE_PIPER_URL must be a URL of http or https, got ftp://robot:***@x/ forged"},
      {"TALVANE_LLM_URL", "file:///etc/passwd\r\nforged",
       "The chat endpoint may use only http or https, got file:///etc/passwd forged"},
      {"TALVANE_WHISPER_LANGUAGE", "cs -m /tmp/x",
       "TALVANE_WHISPER_LANGUAGE must be a language code of letters, such as cs, en or auto, got "
       "'cs -m /tmp/x'"},
      {"TALVANE_PIPER_LIMIT", "1e3",
       "TALVANE_PIPER_LIMIT must be a whole number of seconds from 1 to 86400, got '1e3'"},
      {"TALVANE_WHISPER_LIMIT", "-1",
       "TALVANE_WHISPER_LIMIT must be a whole number of seconds from 1 to 86400, got '-1'"},
      {"TALVANE_WHISPER_SERVER_LIMIT", "30s",
       "TALVANE_WHISPER_SERVER_LIMIT must be a whole number of seconds from 1 to 86400, got "
       "'30s'"},
      {"TALVANE_AUDIO_CTX", "1501",
       "TALVANE_AUDIO_CTX must be off, auto or a number from 1 to 1500, got '1501'"},
      {"TALVANE_AUDIO_CTX", "auto ",
       "TALVANE_AUDIO_CTX must be off, auto or a number from 1 to 1500, got 'auto '"},
      {"TALVANE_LIGHT_SPEAKING", "256,0,0",
       "TALVANE_LIGHT_SPEAKING must be R,G,B with each of 0 to 255, got '256,0,0'"},
      {"TALVANE_LIGHT_THINKING", "1,2",
       "TALVANE_LIGHT_THINKING must be R,G,B with each of 0 to 255, got '1,2'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const VoiceNodeSetup setup = resolveVoiceNode({}, lookupIn({{c.variable, c.value}}));
    EXPECT_EQ(setup.errors, std::vector<std::string>{c.error});
  }
}

// However long the value, its line stays within the bound of every error
// line, with the count of what was left out.
TEST(Entry, EveryRefusalIsOneBoundedLine) {
  const std::string huge(100000, '7');
  std::size_t refused = 0;
  for (const Setting& setting : settingTable()) {
    SCOPED_TRACE(setting.name);
    const VoiceNodeSetup setup = resolveVoiceNode({}, lookupIn({{setting.name, huge}}));
    for (const std::string& line : setup.errors) {
      EXPECT_LE(line.size(), kMaxErrorLine + 200);
      EXPECT_EQ(line.find('\n'), std::string::npos);
      ++refused;
    }
  }
  // Only the settings that take any text (paths and the endpoint) took it.
  EXPECT_GE(refused, settingTable().size() - 4);
}

// The voice, the recogniser's language and the system prompt: today's
// values by default, each from its setting, the prompt also from a file.
TEST(Entry, VoiceLanguageAndPrompt) {
  test::TempDir dir;
  const std::string prompt = test::writeFile(dir.file("prompt.txt"), "Answer in English.\n\n");
  const std::string blank = test::writeFile(dir.file("blank.txt"), " \n\t\n");
  const std::string large =
      test::writeFile(dir.file("large.txt"), std::string(kMaxPromptBytes + 1, 'a'));
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string fileSetting = "TALVANE_SYSTEM_PROMPT_FILE";
  struct Case {
    const char* name;
    std::map<std::string, std::string> table;
    std::string voice, language, prompt;
    std::vector<std::string> errors;
  };
  const std::string voice = kDefaultPiperModel;
  const std::string& czech = kCzechSystemPrompt;
  const std::vector<Case> cases = {
      {"defaults", {}, voice, "cs", czech, {}},
      {"empty is unset",
       {{"TALVANE_PIPER_VOICE", ""}, {"TALVANE_WHISPER_LANGUAGE", ""}, {fileSetting, ""}},
       voice,
       "cs",
       czech,
       {}},
      {"English",
       {{"TALVANE_PIPER_VOICE", "/v/en_US.onnx"},
        {"TALVANE_WHISPER_LANGUAGE", "en"},
        {"TALVANE_SYSTEM_PROMPT", "Be brief."}},
       "/v/en_US.onnx",
       "en",
       "Be brief.",
       {}},
      {"the language found by the recogniser",
       {{"TALVANE_WHISPER_LANGUAGE", "auto"}},
       voice,
       "auto",
       czech,
       {}},
      {"a prompt file, its last line ends left out",
       {{fileSetting, prompt}},
       voice,
       "cs",
       "Answer in English.",
       {}},
      {"a language of one letter",
       {{"TALVANE_WHISPER_LANGUAGE", "c"}},
       voice,
       "cs",
       czech,
       {"TALVANE_WHISPER_LANGUAGE must be a language code of letters, such as cs, en or auto, got "
        "'c'"}},
      {"a prompt too long",
       {{"TALVANE_SYSTEM_PROMPT", std::string(kMaxPromptBytes + 1, 'a')}},
       voice,
       "cs",
       czech,
       {"TALVANE_SYSTEM_PROMPT must be at most 65536 bytes, got 65537"}},
      {"both prompts",
       {{"TALVANE_SYSTEM_PROMPT", "Be brief."}, {fileSetting, prompt}},
       voice,
       "cs",
       "Be brief.",
       {"TALVANE_SYSTEM_PROMPT and TALVANE_SYSTEM_PROMPT_FILE are both set; set only one of "
        "them"}},
      {"a missing prompt file",
       {{fileSetting, dir.file("none.txt")}},
       voice,
       "cs",
       czech,
       {fileSetting + " cannot be read: " + dir.file("none.txt") + ": No such file or directory"}},
      {"a folder",
       {{fileSetting, dir.path()}},
       voice,
       "cs",
       czech,
       {fileSetting + " is not a regular file: " + dir.path()}},
      // Opening a FIFO for reading would wait for a writer for ever.
      {"a FIFO",
       {{fileSetting, fifo}},
       voice,
       "cs",
       czech,
       {fileSetting + " is not a regular file: " + fifo}},
      {"a blank file",
       {{fileSetting, blank}},
       voice,
       "cs",
       czech,
       {fileSetting + " holds no text: " + blank}},
      {"a file too large",
       {{fileSetting, large}},
       voice,
       "cs",
       czech,
       {fileSetting + " holds more than 65536 bytes: " + large}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VoiceNodeSetup setup = resolveVoiceNode({}, lookupIn(c.table));
    EXPECT_EQ(setup.config.tts.piperModel, c.voice);
    EXPECT_EQ(setup.config.stt.language, c.language);
    EXPECT_EQ(setup.config.llm.systemPrompt, c.prompt);
    EXPECT_EQ(setup.errors, c.errors);
  }
}

// The microphone's interface: R1_NETWORK_INTERFACE when it is set and not
// empty, else the command line's; the timing log from its variable.
TEST(Entry, InterfaceAndTimingLogGoThroughTheConfiguration) {
  struct Case {
    std::map<std::string, std::string> table;
    std::string interfaceName, timingLog;
  };
  const std::vector<Case> cases = {
      {{}, "enp3s0", ""},
      {{{"R1_NETWORK_INTERFACE", "eth1"}}, "eth1", ""},
      {{{"R1_NETWORK_INTERFACE", ""}, {"TALVANE_TIMING_LOG", ""}}, "enp3s0", ""},
      {{{"TALVANE_TIMING_LOG", "/tmp/t.log"}}, "enp3s0", "/tmp/t.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.table));
    const VoiceNodeSetup setup = resolveVoiceNode({}, lookupIn(c.table), "enp3s0");
    EXPECT_EQ(setup.config.stt.interfaceName, c.interfaceName);
    EXPECT_EQ(setup.config.timingLog, c.timingLog);
    EXPECT_TRUE(setup.errors.empty());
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
