// The voice node under faults of every outside part, end to end: the real
// talvane binary in the private robot network, one fresh node per fault.
// Each fault must be reported on standard error with the text the node
// defines for it, the node must listen again, and a good turn in the same
// process must follow; then SIGTERM ends it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "voice_rig.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::kFfmpeg;
using test::kListening;
using test::kPiper;
using test::kPlaybackFinished;
using test::kRecogniser;
using test::kRigReply;
using test::kUtteranceRecorded;
using test::replyWith;
using test::ScriptedAnswer;
using test::VoiceRig;

const std::string kNotSpoken = "The reply was not spoken\n";
const std::string kFlooded = "whisper-cli printed more than 1048576 bytes; the turn ends here\n";

// The faulty turn asked the language model nothing.
void nothingAsked(VoiceRig& rig) { EXPECT_TRUE(rig.server()->requests().empty()); }

// Long enough for the instant piper's audio to need two chunks.
std::string longReply() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Dobrý den, ";
  return text;
}

// A server's error page, many lines long.
std::string errorPage() {
  std::string page;
  for (int i = 0; i < 60; ++i) page += "<p>Internal error</p>\n";
  return page;
}

const std::string kPortalPage = "<html><body><h1>Portal</h1>Sign in to continue</body></html>";

struct FaultCase {
  const char* name;
  std::string simFaults;                 // R1_SIM_FAULTS for the node
  std::function<void(VoiceRig&)> fault;  // brings the fault about in one turn
  std::string err;                       // the node's whole standard error after it
  std::string out;                       // a piece of standard output the fault shows by
  std::function<void(VoiceRig&)> after;  // undoes the fault, or looks at what it left
};

// The next turn with `program` armed with `mode`.
std::function<void(VoiceRig&)> armed(const std::string& program, const std::string& mode) {
  return [=](VoiceRig& rig) {
    rig.arm(program, mode);
    rig.utter();
  };
}

// The next turn answered by `answer`, the later ones as usual.
std::function<void(VoiceRig&)> answeredBy(const ScriptedAnswer& answer) {
  return [=](VoiceRig& rig) {
    rig.server()->setScript({answer, replyWith(kRigReply)});
    rig.utter();
  };
}

void sendEach(VoiceRig& rig, std::size_t count, std::size_t bytes, bool loud) {
  const std::vector<uint8_t> datagram = VoiceRig::datagram(bytes, loud);
  for (std::size_t i = 0; i < count; ++i) rig.send(datagram);
}

// 1.024 s of loud audio as a WAV file, streamed by rillet at 100 times real
// time with 1.2 s of quiet after it.
void burst(VoiceRig&) {
  const std::string wav = test::kRigDir + "/tone.wav";
  {
    std::vector<int16_t> samples(16384);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 16) % 2 ? 3000 : -3000;
    std::ofstream out(wav, std::ios::binary);
    writeWavPcm16(out, samples);
  }
  test::ChildProcess rillet(
      {VESPERIN_RILLET, "--speed", "100", "--no-loop", "--silence", "1.2", "vrobot", wav});
  ASSERT_EQ(test::exitCode(rillet.wait(10s)), 0) << rillet.err();
}

// What the node's one-line report makes of an HTTP error: line breaks
// become blanks, and everything past 400 bytes is counted, not shown.
std::string errorPageReport() {
  std::string line = "LLM HTTP status 500 Response: ";
  for (int i = 0; i < 60; ++i) line += "<p>Internal error</p> ";
  return "LLM request failed: " + line.substr(0, 400) + " [950 more bytes]\n";
}

// Starts a node with `env` and c.simFaults, brings the fault about and
// checks its report, then a good turn in the same process and a clean stop.
void expectFaultThenGoodTurn(const FaultCase& c, std::map<std::string, std::string> env = {}) {
  SCOPED_TRACE(c.name);
  env["R1_SIM_FAULTS"] = c.simFaults;
  VoiceRig rig;
  rig.startNode(env);
  test::ChildProcess& node = rig.node();

  c.fault(rig);
  ASSERT_TRUE(rig.waitForErr(c.err, 20s)) << node.err();
  if (!c.out.empty()) {
    ASSERT_TRUE(rig.waitForOut(c.out, 1, 20s)) << node.out();
  }
  // Listening again after the faulty turn; silence makes no turn at all.
  const std::size_t listens = c.out.empty() && c.err.empty() ? 1 : 2;
  ASSERT_TRUE(rig.waitForOut(kListening, listens, 20s)) << node.out();
  if (c.after) c.after(rig);

  const std::size_t answered = rig.countOut(kPlaybackFinished);
  const std::size_t recorded = rig.countOut(kUtteranceRecorded);
  rig.utter();
  ASSERT_TRUE(rig.waitForOut(kPlaybackFinished, answered + 1, 20s)) << node.out() << node.err();
  ASSERT_TRUE(rig.waitForOut(kListening, listens + 1, 10s)) << node.out();
  EXPECT_EQ(rig.countOut(kUtteranceRecorded), recorded + 1);
  EXPECT_EQ(node.err(), c.err);

  node.signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node.wait(10s)), 0) << node.err();
}

TEST(TalvaneFaults, EachFaultIsReportedAndTheNextTurnIsGood) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  const std::vector<FaultCase> cases = {
      {"chat server down", "",
       [](VoiceRig& rig) {
         rig.stopServer();
         rig.utter();
       },
       "LLM request failed: HTTP request failed: Couldn't connect to server\n", "",
       [](VoiceRig& rig) { rig.startServer(); }},
      {"chat server takes no connection within the 5 s limit", "",
       [](VoiceRig& rig) {
         rig.stopServer();
         rig.blockChatPort();
         rig.utter();
       },
       "LLM request failed: HTTP request failed: Timeout was reached\n", "",
       [](VoiceRig& rig) {
         rig.unblockChatPort();
         rig.startServer();
       }},
      {"chat server answers 500 with a long page",
       "",
       answeredBy({500, errorPage(), 0}),
       errorPageReport(),
       "",
       {}},
      {"chat server answers a page that is not JSON",
       "",
       answeredBy({200, kPortalPage, 0}),
       "LLM returned empty content:\n" + kPortalPage + "\n",
       "",
       {}},
      // The shell that runs the recogniser ends with 128 + SIGSEGV.
      {"recogniser dies of SIGSEGV",
       "",
       armed(kRecogniser, "crash"),
       "whisper-cli failed: 35584\n",
       "",
       {}},
      {"recogniser hangs for 3 s, then fails",
       "",
       armed(kRecogniser, "hang"),
       "whisper-cli failed: 256\n",
       "",
       {}},
      // Past 1 MiB the recogniser is ended and nothing reaches the model.
      {"recogniser prints megabytes, then fails", "", armed(kRecogniser, "flood"), kFlooded, "",
       nothingAsked},
      {"recogniser hears a transcript of megabytes", "", armed(kRecogniser, "long"), kFlooded, "",
       nothingAsked},
      {"recogniser prints without end", "", armed(kRecogniser, "endless"), kFlooded, "",
       [](VoiceRig& rig) {
         nothingAsked(rig);
         EXPECT_LT(rig.peakResidentKiB(), 128 * 1024);
         std::cout << "peak memory after an endless recogniser: " << rig.peakResidentKiB()
                   << " KiB\n";
       }},
      {"piper module missing", "",
       [](VoiceRig& rig) {
         rig.hidePiper();
         rig.utter();
       },
       "Piper failed\n" + kNotSpoken, "", [](VoiceRig& rig) { rig.restorePiper(); }},
      {"piper fails after writing its file",
       "",
       armed(kPiper, "fail"),
       "Piper failed\n" + kNotSpoken,
       "",
       {}},
      {"ffmpeg fails",
       "",
       armed(kFfmpeg, "fail"),
       "ffmpeg resampling failed\n" + kNotSpoken,
       "",
       {}},
      {"robot refuses the first chunk",
       "playstream:0:refuse",
       [](VoiceRig& rig) { rig.utter(); },
       "PlayStream failed on chunk 0\n" + kNotSpoken,
       "",
       {}},
      {"robot throws on the second chunk",
       "playstream:1:throw",
       answeredBy(replyWith(longReply())),
       "Robot audio error: simulated robot fault on PlayStream call 1\n",
       "Sending TTS chunk 1: ",
       {}},
      {"microphone silent",
       "",
       [](VoiceRig& rig) { EXPECT_TRUE(rig.node().runsFor(1s)); },
       "",
       "",
       {}},
      // Ten seconds of quiet fill the listening window; a little pacing keeps
      // the datagrams within the socket's receive buffer.
      {"microphone sends a whole window of quiet",
       "",
       [](VoiceRig& rig) {
         for (int i = 0; i < 63; ++i) {
           sendEach(rig, 1, 5120, false);
           usleep(1000);
         }
       },
       "",
       "No speech detected.\n",
       {}},
      // 32 loud datagrams and the 29 quiet ones that end the utterance: all
      // of it heard, as at real time.
      {"microphone bursts at 100 times real time", "", burst, "", "Recorded 1.952 seconds\n", {}},
      // Odd datagrams are dropped whole, so the utterance after them is
      // recorded exactly as on its own.
      {"microphone sends odd 1025-byte datagrams",
       "",
       [](VoiceRig& rig) {
         sendEach(rig, 30, 1025, true);
         rig.utter();
       },
       "",
       "Speech detected\n" + kUtteranceRecorded,
       {}},
      // Each is cut to the 5120-byte receive buffer, 160 ms: the onset, one
      // more loud one and six quiet ones make 1.28 s.
      {"microphone sends oversized 6000-byte datagrams",
       "",
       [](VoiceRig& rig) {
         sendEach(rig, 2, 6000, true);
         sendEach(rig, 6, 6000, false);
       },
       "",
       "Recorded 1.28 seconds\n",
       {}},
  };

  for (const FaultCase& c : cases) expectFaultThenGoodTurn(c);
}

// Each outside program the node waits for is ended at its time limit (here
// 1 s against a minute's sleep), with a line that names it and the limit;
// the turn ends there and the next one is answered.
TEST(TalvaneFaults, AChildPastItsTimeLimitIsEnded) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  const std::map<std::string, std::string> limits = {
      {"TALVANE_WHISPER_LIMIT", "1"}, {"TALVANE_PIPER_LIMIT", "1"}, {"TALVANE_FFMPEG_LIMIT", "1"}};
  const std::vector<FaultCase> cases = {
      {"the recogniser sleeps", "", armed(kRecogniser, "sleep"),
       "whisper-cli gave no transcript within 1 s (TALVANE_WHISPER_LIMIT); the recording is kept "
       "and heard with the next utterance\n",
       "", nothingAsked},
      {"piper sleeps",
       "",
       armed(kPiper, "sleep"),
       "piper did not finish within 1 s and was ended\n" + kNotSpoken,
       "",
       {}},
      {"ffmpeg sleeps",
       "",
       armed(kFfmpeg, "sleep"),
       "ffmpeg did not finish within 1 s and was ended\n" + kNotSpoken,
       "",
       {}},
  };
  for (const FaultCase& c : cases) expectFaultThenGoodTurn(c, limits);
}

TEST(TalvaneFaults, AMalformedRobotFaultSwitchStopsTheStart) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  VoiceRig rig;
  EXPECT_THROW(rig.startNode({{"R1_SIM_FAULTS", "playstream:x:throw"}}), std::runtime_error);
  EXPECT_EQ(test::exitCode(rig.node().wait(10s)), 1);
  EXPECT_EQ(rig.node().err(),
            "TTS init failed: R1_SIM_FAULTS: bad call number 'x' in 'playstream:x:throw'\n"
            "Failed to initialize voice system\n");
}

}  // namespace
}  // namespace vesperin
