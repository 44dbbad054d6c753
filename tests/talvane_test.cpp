// The voice node end to end: the real talvane binary in the private robot
// network, hearing speech made by espeak-ng and streamed by rillet, with the
// recogniser and piper stand-ins (the voice rig's, speaking with espeak-ng),
// the chat server stand-in on 127.0.0.1, real ffmpeg and the simulated
// robot, whose speaker writes a WAV file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/config.hpp"
#include "chat_server.hpp"
#include "child_process.hpp"
#include "robot_net.hpp"
#include "temp_files.hpp"
#include "turn_analysis.hpp"
#include "voice_rig.hpp"
#include "wav.hpp"
#include "whisper_server.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::ChatServer;
using test::ChildProcess;
using test::ScriptedAnswer;

const std::string kDir = "/tmp/e2e";
const std::string kModel = test::VoiceRig::model();
const std::string kSpeaker = kDir + "/speaker.wav";
// The simulated robot's log of requests, each line written as it starts.
const std::string kRobotLog = kDir + "/robot.log";
const std::string kQuestionWav = kDir + "/question.wav";
const std::string kTranscript = "Ahoj, jak se máš?";
const std::string kWhisper = test::VoiceRig::recogniser();

void touch(const std::string& path) { std::ofstream(path, std::ios::binary) << ""; }

int runQuietly(const std::vector<std::string>& argv) {
  ChildProcess process(argv);
  return test::exitCode(process.wait(60s));
}

class VoiceNode : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
    // The rig's stand-ins with the spoken voice; each test brings its own
    // chat server.
    rig = std::make_unique<test::VoiceRig>(std::vector<ScriptedAnswer>{},
                                           test::VoiceRig::Voice::kSpoken);
    rig->stopServer();
    mkdir(kDir.c_str(), 0755);
    std::remove(kSpeaker.c_str());
    std::remove(kRobotLog.c_str());
    if (access(kQuestionWav.c_str(), R_OK) != 0) {
      ASSERT_EQ(runQuietly({"espeak-ng", "-v", "cs", "-w", kQuestionWav, kTranscript}), 0);
    }
  }

  std::unique_ptr<ChildProcess> start(const ChatServer& server, std::vector<std::string> args = {},
                                      const std::string& timingLog = "",
                                      const std::string& robotFaults = "") {
    if (args.empty()) args = {test::nodeInterface(), kWhisper, kModel, server.url()};
    return rig->launch(args, {
                                 {"R1_SIM_SPEAKER", kSpeaker},
                                 {"R1_SIM_LOG", kRobotLog},
                                 {"VESPERIN_STANDIN_TRANSCRIPT", kTranscript},
                                 {"TALVANE_TIMING_LOG", timingLog},
                                 {"R1_SIM_FAULTS", robotFaults},
                             });
  }

  // Streams the spoken question from the robot's side, followed by enough
  // quiet audio to end the utterance.
  void ask() {
    ASSERT_EQ(runQuietly({VESPERIN_RILLET, "--speed", "0", "--no-loop", "--silence", "1.2",
                          "vrobot", kQuestionWav}),
              0);
  }

  // One whole turn, stopped once the node listens again; its standard output.
  std::string oneTurn(std::unique_ptr<ChildProcess> node) {
    EXPECT_TRUE(node->waitForStdout("\nListening...\n", 20s)) << node->err();
    ask();
    EXPECT_TRUE(node->waitForStdout("TTS playback finished\n", 60s)) << node->out() << node->err();
    EXPECT_TRUE(node->waitForStdoutCount("\nListening...\n", 2, 10s));
    node->signal(SIGTERM);
    EXPECT_EQ(test::exitCode(node->wait(10s)), 0);
    EXPECT_EQ(node->err(), "");
    return node->out();
  }

  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  static std::vector<nlohmann::json> messagesOf(const test::RecordedRequest& request) {
    const auto body = nlohmann::json::parse(request.body);
    return body.at("messages").get<std::vector<nlohmann::json>>();
  }

  std::unique_ptr<test::VoiceRig> rig;
};

// Seconds as the latency line writes them.
const std::string kSeconds = "[0-9]+\\.[0-9]{2}";

TEST_F(VoiceNode, OneWholeTurn) {
  ChatServer server({test::replyWith("Dobrý den, mám se dobře.")});
  const std::string timingLog = kDir + "/timing.log";
  std::remove(timingLog.c_str());
  auto node = start(server, {}, timingLog);
  ASSERT_TRUE(node->waitForStdout("\nListening...\n", 20s)) << node->err();
  ask();
  ASSERT_TRUE(node->waitForStdout("TTS playback finished\n", 60s)) << node->out() << node->err();
  ASSERT_TRUE(node->waitForStdoutCount("\nListening...\n", 2, 10s));
  node->signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node->wait(10s)), 0);

  const std::regex expected("LLM endpoint: " + server.url() +
                            "\n"
                            "Recogniser: whisper-cli .*/whisper-cli, language cs\n"
                            "Synthesis: the piper command python3 -m piper\n"
                            "In force: TALVANE_TIMING_LOG=.*\n"
                            "TTS initialized\n"
                            "  Piper model: " +
                            kDefaultPiperModel +
                            "\n"
                            "  R1 interface: vnode\n"
                            "\nListening...\n"
                            "Speech detected\n"
                            "Recorded [0-9.]+ seconds\n"
                            "Transcribing...\n"
                            "You: Ahoj, jak se máš\\?\n"
                            "R1: Dobrý den, mám se dobře.\n"
                            "Synthesizing Czech speech...\n"
                            "TTS WAV: 16000 Hz, 1 channel, 16 bit, ([0-9]+) PCM bytes\n"
                            "Sending TTS chunk 0: \\1 bytes\n"
                            "PlayStream returned 0\n"
                            "All TTS chunks submitted\n"
                            "Waiting [0-9]+ ms for R1 playback to finish\n"
                            "TTS playback finished\n"
                            "Latency: " +
                            kSeconds + " s \\(silence " + kSeconds + ", recognition " + kSeconds +
                            ", language model " + kSeconds + ", synthesis " + kSeconds + ", node " +
                            kSeconds + ", last chunk " + kSeconds +
                            "\\)\n"
                            "\nListening...\n"
                            "Stopping the conversation\n");
  EXPECT_TRUE(std::regex_match(node->out(), expected)) << node->out();
  EXPECT_EQ(node->err(), "");

  // The request: the Czech prompt and the one user message.
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body.at("model"), "local");
  EXPECT_EQ(body.at("max_tokens"), 80);
  EXPECT_EQ(body.at("temperature").get<double>(), 0.4);
  EXPECT_EQ(body.at("messages"),
            nlohmann::json::parse(R"([{"role":"system","content":)" +
                                  nlohmann::json(kCzechSystemPrompt).dump() +
                                  R"(},{"role":"user","content":"Ahoj, jak se máš?"}])"));

  // The simulated speaker holds exactly the converted reply.
  std::vector<uint8_t> converted, played;
  uint32_t rate = 0;
  uint16_t channels = 0, bits = 0;
  ASSERT_TRUE(readWavPcm("/tmp/r1_tts_16k.wav", converted, rate, channels, bits));
  ASSERT_TRUE(readWavPcm(kSpeaker, played, rate, channels, bits));
  EXPECT_EQ(rate, 16000u);
  EXPECT_FALSE(played.empty());
  EXPECT_EQ(played, converted);

  // The trace: one answered turn that passed every point, in order.
  std::ifstream log(timingLog);
  std::string line, extra;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_FALSE(std::getline(log, extra)) << extra;
  const auto record = bench::parseTimingTraceLine(line);
  ASSERT_TRUE(record) << line;
  EXPECT_EQ(record->turn, 1);
  EXPECT_TRUE(record->answered);
  // Every point in order, but the in-process resampling of piper's server.
  int64_t previous = 0;
  for (std::size_t i = 0; i < kTurnMarkCount; ++i) {
    SCOPED_TRACE(turnMarkName(static_cast<TurnMark>(i)));
    if (static_cast<TurnMark>(i) == TurnMark::kResampled) {
      EXPECT_FALSE(record->times.has(TurnMark::kResampled));
      continue;
    }
    ASSERT_TRUE(record->times.has(static_cast<TurnMark>(i)));
    EXPECT_GE(record->times.ns[i], previous);
    previous = record->times.ns[i];
  }
}

TEST_F(VoiceNode, FailedTurnsAreReportedAndTheNextTurnGoesOn) {
  ChatServer server({{500,
                      R"({"error":{"code":500,"message":"boom"}})"
                      "\n",
                      0},
                     test::replyWith("Odpověď jedna."),
                     test::replyWith(""),
                     test::replyWith("Odpověď dvě."),
                     test::replyWith("Odpověď tři.")});
  auto node = start(server);
  ASSERT_TRUE(node->waitForStdout("\nListening...\n", 20s)) << node->err();

  // 1: the server answers 500.
  ask();
  ASSERT_TRUE(
      node->waitForStderr("LLM request failed: LLM HTTP status 500 Response: "
                          "{\"error\":{\"code\":500,\"message\":\"boom\"}} \n",
                          30s))
      << node->err();
  ASSERT_TRUE(node->waitForStdoutCount("\nListening...\n", 2, 10s));
  // 2: a good turn.
  ask();
  ASSERT_TRUE(node->waitForStdoutCount("TTS playback finished\n", 1, 60s)) << node->err();
  ASSERT_TRUE(node->waitForStdoutCount("\nListening...\n", 3, 10s));
  // 3: an answer without text.
  ask();
  ASSERT_TRUE(node->waitForStderr("LLM returned empty content:\n", 30s)) << node->err();
  ASSERT_TRUE(node->waitForStdoutCount("\nListening...\n", 4, 10s));
  // 4: piper fails (its voice went away).
  std::remove(kDefaultPiperModel.c_str());
  ask();
  ASSERT_TRUE(node->waitForStderr("Piper failed\nThe reply was not spoken\n", 30s)) << node->err();
  ASSERT_TRUE(node->waitForStdoutCount("\nListening...\n", 5, 10s));
  touch(kDefaultPiperModel);
  // 5: good again.
  ask();
  ASSERT_TRUE(node->waitForStdoutCount("TTS playback finished\n", 2, 60s)) << node->err();
  node->signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node->wait(10s)), 0);

  // The history as each request carried it: the failed and the empty turns
  // leave their user message without an answer.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  const std::vector<std::vector<std::string>> roles = {
      {"system", "user"},
      {"system", "user", "user"},
      {"system", "user", "user", "assistant", "user"},
      {"system", "user", "user", "assistant", "user", "user"},
      {"system", "user", "user", "assistant", "user", "user", "assistant", "user"},
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> got;
    for (const auto& m : messagesOf(requests[i])) got.push_back(m.at("role"));
    EXPECT_EQ(got, roles[i]);
  }
  EXPECT_EQ(messagesOf(requests[4])[3].at("content"), "Odpověď jedna.");
  EXPECT_EQ(messagesOf(requests[4])[6].at("content"), "Odpověď dvě.");
}

TEST_F(VoiceNode, SilenceKeepsItListeningAndSigtermEndsIt) {
  ChatServer server;
  auto node = start(server);
  ASSERT_TRUE(node->waitForStdout("\nListening...\n", 20s)) << node->err();
  // Quiet audio, then nothing at all: the node keeps waiting.
  test::MicSender sender;
  const std::vector<uint8_t> quiet(1024, 0);
  for (int i = 0; i < 20; ++i) sender.send(quiet);
  EXPECT_TRUE(node->runsFor(1500ms));
  node->signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node->wait(5s)), 0);
  EXPECT_EQ(count(node->out(), "\nListening...\n"), 1u);
  const std::string tail = "\nListening...\nStopping the conversation\n";
  ASSERT_GE(node->out().size(), tail.size());
  EXPECT_EQ(node->out().substr(node->out().size() - tail.size()), tail);
  EXPECT_TRUE(server.requests().empty());
}

// A reply of about four seconds: two chunks, so playback takes a while.
const std::string kLongReply =
    "Dobrý den. Dnes je krásný den a já mám velkou radost, že si spolu můžeme povídat o "
    "počasí, o robotech a o všem, co vás zajímá.";

// A node that has just started to play the long reply.
class SpeakingNode : public VoiceNode {
 protected:
  void SetUp() override {
    VoiceNode::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server = std::make_unique<ChatServer>(std::vector<ScriptedAnswer>{test::replyWith(kLongReply)});
    node = start(*server, {}, "", robotFaults);
    ASSERT_TRUE(node->waitForStdout("\nListening...\n", 20s)) << node->err();
    ask();
    ASSERT_TRUE(node->waitForStdout("Sending TTS chunk 0", 60s)) << node->err();
  }

  std::unique_ptr<ChatServer> server;
  std::unique_ptr<ChildProcess> node;
  std::string robotFaults;  // R1_SIM_FAULTS of the node
};

// The same node with its first chunk blocked for 10 s, as a busy robot
// leaves a request waiting: a stop then has to wait for it.
class BlockedSpeakingNode : public SpeakingNode {
 protected:
  BlockedSpeakingNode() { robotFaults = "playstream:0:slow:10000"; }
};

TEST_F(SpeakingNode, SigtermEndsAfterThePlayback) {
  node->signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node->wait(30s)), 0);
  const std::string& out = node->out();
  const size_t finished = out.find("TTS playback finished\n");
  ASSERT_NE(finished, std::string::npos) << out;
  const std::regex tail("TTS playback finished\nLatency: [^\n]+\nStopping the conversation\n");
  EXPECT_TRUE(std::regex_match(out.substr(finished), tail)) << out.substr(finished);
}

// The first stop waits for the blocked request and says so; a second
// signal ends the node at once.
TEST_F(BlockedSpeakingNode, SecondSignalEndsAtOnce) {
  // The first signal once the node waits in the blocked request (a busy
  // machine may hold it between its line and the request), the second
  // once the first has been taken.
  for (int i = 0; i < 500 && test::readFile(kRobotLog).find("PlayStream ") == std::string::npos;
       ++i) {
    usleep(10 * 1000);
  }
  ASSERT_NE(test::readFile(kRobotLog).find("PlayStream "), std::string::npos);
  node->signal(SIGTERM);
  ASSERT_TRUE(node->waitForStderr("Stop requested: waiting for the robot", 5s)) << node->err();
  node->signal(SIGTERM);
  const int status = node->wait(5s);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(node->out().find("TTS playback finished"), std::string::npos);
  EXPECT_EQ(node->err(),
            "Stop requested: waiting for the robot to answer PlayStream (at most 10 s)\n");
}

struct InitCase {
  const char* name;
  std::vector<std::string> args;  // after the program name; "URL" is replaced
  bool removeVoice;
  std::string message;
};

TEST_F(VoiceNode, InitFailuresNameWhatIsMissing) {
  ChatServer server;
  const std::string closedServer = test::closedPortUrl();
  const std::vector<InitCase> cases = {
      {"unknown interface",
       {"no-such-if0", kWhisper, kModel, "URL"},
       false,
       "TTS init failed: no network interface named 'no-such-if0'\n"},
      {"missing recogniser",
       {test::nodeInterface(), kDir + "/no-whisper-cli", kModel, "URL"},
       false,
       "Recogniser not found or not executable: " + kDir + "/no-whisper-cli\n"},
      {"recogniser not executable",
       {test::nodeInterface(), kModel, kModel, "URL"},
       false,
       "Recogniser not found or not executable: " + kModel + "\n"},
      {"missing model",
       {test::nodeInterface(), kWhisper, kDir + "/no-model.bin", "URL"},
       false,
       "Whisper model not found: " + kDir + "/no-model.bin\n"},
      {"missing voice",
       {test::nodeInterface(), kWhisper, kModel, "URL"},
       true,
       "Piper voice not found: " + kDefaultPiperModel + "\n"},
      {"recognition server not answering",
       {test::nodeInterface(), closedServer, kDir + "/no-model.bin", "URL"},
       false,
       "Recognition server not answering at " + closedServer.substr(0, closedServer.rfind('/')) +
           "/: Couldn't connect to server\n"
           "  Start whisper-server there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    touch(kDefaultPiperModel);
    if (c.removeVoice) std::remove(kDefaultPiperModel.c_str());
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "URL") a = server.url();
    }
    auto node = start(server, args);
    EXPECT_EQ(test::exitCode(node->wait(20s)), 1);
    EXPECT_EQ(node->err().rfind(c.message, 0), 0u) << node->err();
    const std::string last = "Failed to initialize voice system\n";
    ASSERT_GE(node->err().size(), last.size());
    EXPECT_EQ(node->err().substr(node->err().size() - last.size()), last);
    EXPECT_EQ(node->out().find("Listening"), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
}

// The recogniser's language, the voice and the system prompt from their
// settings, through a whole turn: the recogniser is asked for the language,
// piper speaks with the voice (the default one is gone) and every request
// opens with the prompt of the file.
TEST_F(VoiceNode, TheLanguageTheVoiceAndThePromptComeFromTheirSettings) {
  ChatServer server({test::replyWith("Fine, thank you.")});
  const std::string voice = kDir + "/en_US-voice.onnx";
  touch(voice);
  std::remove(kDefaultPiperModel.c_str());
  const std::string prompt = kDir + "/prompt.txt";
  std::ofstream(prompt) << "Answer in English.\n";
  const std::string argsLog = kDir + "/whisper-cli-args.jsonl";
  std::remove(argsLog.c_str());
  const std::string out =
      oneTurn(rig->launch({test::nodeInterface(), kWhisper, kModel, server.url()},
                          {{"R1_SIM_SPEAKER", kSpeaker},
                           {"VESPERIN_STANDIN_TRANSCRIPT", kTranscript},
                           {"VESPERIN_STANDIN_ARGS_LOG", argsLog},
                           {"TALVANE_WHISPER_LANGUAGE", "en"},
                           {"TALVANE_PIPER_VOICE", voice},
                           {"TALVANE_SYSTEM_PROMPT_FILE", prompt}}));
  touch(kDefaultPiperModel);
  EXPECT_NE(out.find("  Piper model: " + voice + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("R1: Fine, thank you.\n"), std::string::npos) << out;
  std::ifstream log(argsLog);
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  const auto args = nlohmann::json::parse(line).get<std::vector<std::string>>();
  const auto language = std::find(args.begin(), args.end(), "-l");
  ASSERT_NE(language, args.end());
  ASSERT_NE(language + 1, args.end());
  EXPECT_EQ(*(language + 1), "en");
  ASSERT_EQ(server.requests().size(), 1u);
  const auto messages = messagesOf(server.requests()[0]);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].at("content"), "Answer in English.");
}

// The node's standard output with every number replaced by N, for
// comparing two runs whose timings differ, and without the start-up lines
// that name the recogniser's form and the settings in force.
std::string withoutNumbers(const std::string& out) {
  const std::string formless =
      std::regex_replace(out, std::regex("(Recogniser|In force): [^\n]*\n"), "");
  return std::regex_replace(formless, std::regex("[0-9]+"), "N");
}

// A recognition server instead of whisper-cli: the model argument is not
// used, the recording is posted as it was written, and the turn prints the
// same lines as with the command.
TEST_F(VoiceNode, ARecognitionServerGivesTheSameTurnAsTheCommand) {
  ChatServer chat({test::replyWith("Dobrý den, mám se dobře.")});
  test::WhisperServer recogniser;
  const std::string viaCommand = oneTurn(start(chat));
  const std::string timingLog = kDir + "/server-timing.log";
  std::remove(timingLog.c_str());
  const std::string viaServer = oneTurn(
      start(chat, {test::nodeInterface(), recogniser.url(), kDir + "/no-model.bin", chat.url()},
            timingLog));
  EXPECT_EQ(withoutNumbers(viaServer), withoutNumbers(viaCommand)) << viaServer;
  EXPECT_NE(viaServer.find("You: " + kTranscript + "\n"), std::string::npos) << viaServer;
  EXPECT_NE(viaServer.find(", recognition "), std::string::npos);

  // The check at start-up, then one inference carrying the recording.
  const auto requests = recogniser.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/inference");
  ASSERT_EQ(requests[1].parts.size(), 4u);
  EXPECT_EQ(requests[1].parts[0].name, "file");
  std::ifstream recording("/tmp/vesperin_record.wav", std::ios::binary);
  const std::string recorded((std::istreambuf_iterator<char>(recording)), {});
  EXPECT_FALSE(recorded.empty());
  EXPECT_EQ(requests[1].parts[0].value, recorded);
  EXPECT_EQ(requests[1].parts[3].name, "language");
  EXPECT_EQ(requests[1].parts[3].value, "cs");
  ASSERT_EQ(chat.requests().size(), 2u);
  EXPECT_EQ(chat.requests()[1].body, chat.requests()[0].body);

  // The trace holds the exchange as the recogniser's run.
  std::ifstream log(timingLog);
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  const auto record = bench::parseTimingTraceLine(line);
  ASSERT_TRUE(record) << line;
  EXPECT_TRUE(record->answered);
  EXPECT_TRUE(record->times.has(TurnMark::kRecogniserStarted));
  EXPECT_GE(record->times.at(TurnMark::kRecogniserEnded),
            record->times.at(TurnMark::kRecogniserStarted));
  EXPECT_GE(record->times.at(TurnMark::kRecogniserStarted),
            record->times.at(TurnMark::kWavWritten));
}

// Each failure of the server skips its turn with one line on standard error
// and the node listens again; once the server is back, the next turn is
// answered.
TEST_F(VoiceNode, RecognitionServerFailuresSkipTheTurn) {
  ChatServer chat({test::replyWith("Odpověď.")});
  auto recogniser = std::make_unique<test::WhisperServer>(std::vector<test::WhisperAnswer>{
      {400, "Invalid request", "text/plain", 0, false, false},
      {200, "{\"text\": \" Ahoj", "application/json", 0, false, false}});
  const int port = recogniser->port();
  const std::string url = recogniser->url();
  auto node = start(chat, {test::nodeInterface(), url, kModel, chat.url()});
  ASSERT_TRUE(node->waitForStdout("\nListening...\n", 20s)) << node->err();

  const std::vector<std::string> failures = {
      "Recognition server HTTP status 400: Invalid request\n",
      "Recognition server answer is not a transcript: {\"text\": \" Ahoj\n",
      "Recognition server request failed: Couldn't connect to server (" + url + ")\n",
  };
  std::string expectedErr;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    SCOPED_TRACE(failures[i]);
    if (i == 2) recogniser.reset();  // nothing listens on its port now
    ask();
    expectedErr += failures[i];
    ASSERT_TRUE(node->waitForStderr(expectedErr, 30s)) << node->err();
    ASSERT_TRUE(node->waitForStdoutCount("\nListening...\n", i + 2, 10s)) << node->out();
  }
  recogniser = std::make_unique<test::WhisperServer>(std::vector<test::WhisperAnswer>{}, port);
  ask();
  ASSERT_TRUE(node->waitForStdout("TTS playback finished\n", 60s)) << node->err();
  node->signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node->wait(10s)), 0);
  EXPECT_EQ(node->err(), expectedErr);
  EXPECT_EQ(count(node->out(), "Transcribing...\n"), 4u);
  EXPECT_EQ(count(node->out(), "You: "), 1u);
  EXPECT_EQ(chat.requests().size(), 1u);
}

// A stop request ends an exchange whose answer never ends, at once.
TEST_F(VoiceNode, SigtermAbortsARecognitionThatNeverEnds) {
  ChatServer chat;
  test::WhisperServer recogniser({{200, "{\"text\":", "application/json", 0, true, false}});
  auto node = start(chat, {test::nodeInterface(), recogniser.url(), kModel, chat.url()});
  ASSERT_TRUE(node->waitForStdout("\nListening...\n", 20s)) << node->err();
  ask();
  ASSERT_TRUE(node->waitForStdout("Transcribing...\n", 30s)) << node->out();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (recogniser.requests().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    node->runsFor(10ms);
  }
  ASSERT_EQ(recogniser.requests().size(), 2u);
  EXPECT_TRUE(node->runsFor(300ms));  // waiting for the answer
  const auto stopped = std::chrono::steady_clock::now();
  node->signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node->wait(10s)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  EXPECT_EQ(node->err(), "");
  const std::string tail = "Transcribing...\nStopping the conversation\n";
  ASSERT_GE(node->out().size(), tail.size());
  EXPECT_EQ(node->out().substr(node->out().size() - tail.size()), tail);
  EXPECT_TRUE(chat.requests().empty());
}

}  // namespace
}  // namespace vesperin
