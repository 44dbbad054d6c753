// The readiness check's own decisions: the lines of a part and of a bad
// setting, the summary that counts parts and settings apart, the exit
// status, the multicast route read from the routing table, the verdict on
// what came of the microphone stream; and the parts tried in process on real
// files, programs and servers of 127.0.0.1 with short limits.
#include "turn/readiness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>

#include "chat_server.hpp"
#include "child_process.hpp"
#include "temp_files.hpp"
#include "whisper_server.hpp"

namespace vesperin {
namespace {

TEST(Readiness, APartsLinesSayWhatWasFoundAndForEachProblemWhatToDo) {
  EXPECT_EQ(checkLine({"ffmpeg", "ffmpeg converted 1 s", {}}),
            "✓ ffmpeg       ffmpeg converted 1 s\n");
  EXPECT_EQ(checkLine({"chat server", "", {{"no answer", "start it"}}}),
            "✗ chat server  no answer → start it\n");
  EXPECT_EQ(checkLine({"piper", "", {{"voice not found: /v", "put it there"}, {"no piper", ""}}}),
            "✗ piper        voice not found: /v → put it there\n"
            "✗ piper        no piper\n");
  // A name wider than the column still gets one space.
  EXPECT_EQ(checkLine({"a very long part", "", {{"x", ""}}}), "✗ a very long part x\n");
  // A setting's refusal is outside text too: escaped, on one line.
  EXPECT_EQ(settingLine("TALVANE_X must be on or off, got 'a\nb\x1b'"),
            "✗ settings     TALVANE_X must be on or off, got 'a b\\x1b' → correct it in the "
            "environment (for the service: /etc/default/talvane)\n");
}

TEST(Readiness, TheSummaryCountsPartsAndBadSettingsApart) {
  const PartCheck good{"ffmpeg", "fine", {}};
  const PartCheck chat{"chat server", "", {{"a", ""}}};
  const PartCheck piper{"piper", "", {{"a", ""}, {"b", ""}}};
  struct Case {
    std::vector<PartCheck> checks;
    std::size_t badSettings;
    std::string summary;
    int status;
  };
  const std::vector<Case> cases = {
      {{good, good}, 0, "Ready: all 2 parts.\n", 0},
      {{good, chat, piper}, 0, "Not ready: 2 of 3 parts (chat server, piper).\n", 1},
      {{good, chat, piper, good, good, good, good},
       4,
       "Not ready: 2 of 7 parts (chat server, piper) and 4 bad settings.\n",
       1},
      {{good, good}, 1, "Not ready: 1 bad setting; all 2 parts ready.\n", 1},
      {{}, 0, "Ready: all 0 parts.\n", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summaryLine(c.checks, c.badSettings), c.summary);
    EXPECT_EQ(readinessStatus(c.checks, c.badSettings), c.status);
  }
}

TEST(Readiness, AMulticastRouteIsFoundInTheRoutingTable) {
  const std::string heading =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  // 224.0.0.0/4, 192.168.123.0/24 and the default route, as the kernel
  // writes them (the address's bytes in the machine's order).
  const std::string multicast = "vnode\t000000E0\t00000000\t0001\t0\t0\t0\t000000F0\t0\t0\t0\n";
  const std::string subnet = "vnode\t007BA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  const std::string fallback = "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  struct Case {
    std::string table;
    std::string interfaceName;
    bool routed;
  };
  const std::vector<Case> cases = {
      {heading + subnet + multicast, "vnode", true},
      {heading + subnet, "vnode", false},
      {heading + multicast, "vnode2", false},
      {heading + fallback, "eth0", true},
      {heading + "vnode\tnothex\t0\t0\t0\t0\t0\tzz\n", "vnode", false},
      {"", "vnode", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(routesMulticastTo(c.table, c.interfaceName), c.routed) << c.table;
  }
}

TEST(Readiness, TheStreamsVerdictWeighsItsLevelsAgainstTheThreshold) {
  struct Case {
    StreamSample sample;
    bool routed;
    bool ready;
    std::string found;
  };
  const std::string from = " s from 239.168.123.161:5555, ";
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0}, false, false, "nothing arrived on eth1 from 239.168.123.161:5555 in 3 s"},
      {{32, 32000, 0.1f, 0.0f, 1000},
       false,
       true,
       "32 datagrams (1.00 s of audio) in 1.00" + from +
           "loudest -20.0 dBFS, quietest -inf dBFS against the threshold -40.0 dBFS: speech "
           "passes it"},
      {{10, 10240, 0.001f, 0.0001f, 900},
       false,
       true,
       "10 datagrams (0.32 s of audio) in 0.90" + from +
           "loudest -60.0 dBFS, quietest -80.0 dBFS against the threshold -40.0 dBFS: all below "
           "it, speak while checking to see speech pass it"},
      {{5, 5120, 0.5f, 0.01f, 1000},
       false,
       true,
       "5 datagrams (0.16 s of audio) in 1.00" + from +
           "loudest -6.0 dBFS, quietest -40.0 dBFS against the threshold -40.0 dBFS: even the "
           "quietest passes it, the room's noise counts as speech"},
  };
  for (const Case& c : cases) {
    const PartCheck check = streamVerdict("eth1", c.sample, 0.01f, c.routed);
    EXPECT_EQ(check.part, "microphone");
    EXPECT_EQ(check.ready(), c.ready);
    EXPECT_EQ(c.ready ? check.found : check.problems.at(0).found, c.found);
  }
  // Nothing came: the route is asked for only where there is none.
  const auto fix = [](bool routed, const std::string& name) {
    return streamVerdict(name, {}, 0.01f, routed).problems.at(0).fix;
  };
  EXPECT_EQ(fix(false, "eth1"),
            "make the robot stream its microphone (is it on, and awake?) and route multicast to "
            "eth1: sudo ip route add 224.0.0.0/4 dev eth1; purl eth1 shows the stream live");
  EXPECT_EQ(fix(true, "eth1"),
            "make the robot stream its microphone (is it on, and awake?) (the multicast route to "
            "eth1 is there); purl eth1 shows the stream live");
  EXPECT_EQ(fix(true, "r1\x1b[2J"),
            "make the robot stream its microphone (is it on, and awake?) (the multicast route to "
            "r1\\x1b[2J is there); purl r1\\x1b[2J shows the stream live");
}

// The parts that need no network of their own, tried in process: every
// problem of a part named, each with its own advice; outside text escaped.
TEST(Readiness, EveryProblemOfThePiperCommandAndTheRecogniserIsNamed) {
  test::TempDir dir;
  const std::string voice = dir.file("voice.onnx");
  test::writeFile(voice, "");
  TtsConfig tts;
  tts.piperModel = voice;
  tts.piperCommand = "no-such-python3 -m piper";
  std::ostringstream notices;
  PartCheck piper = checkPiper(tts, notices);
  ASSERT_EQ(piper.problems.size(), 2u) << checkLine(piper);
  EXPECT_EQ(piper.problems[0].found, "the voice's settings not found: " + voice + ".json");
  EXPECT_EQ(piper.problems[0].fix,
            "put the .onnx.json of the same voice beside it, or set TALVANE_PIPER_VOICE to its "
            "path");
  EXPECT_EQ(piper.problems[1].found, "no-such-python3 -m piper: no-such-python3 not found on PATH");

  tts.piperModel = "/no/voice\x1b[2J\x1b]0;t\x07";
  piper = checkPiper(tts, notices);
  ASSERT_EQ(piper.problems.size(), 2u) << checkLine(piper);
  EXPECT_EQ(piper.problems[0].found, "voice not found: /no/voice\\x1b[2J\\x1b]0;t\\x07");

  SttConfig stt;
  stt.whisperCli = dir.file("no-whisper-cli\n\u2713 forged");
  stt.whisperModel = voice;
  PartCheck recogniser = checkRecogniser(stt, notices);
  ASSERT_EQ(recogniser.problems.size(), 2u) << checkLine(recogniser);
  EXPECT_EQ(recogniser.problems[0].found,
            "whisper-cli not found or not executable: " + dir.file("no-whisper-cli \u2713 forged"));
  EXPECT_EQ(recogniser.problems[1].found, "whisper model is empty: " + voice);
  EXPECT_EQ(checkLine(recogniser).find("\n\u2713"), std::string::npos);
  EXPECT_EQ(notices.str(), "");
}

// A recogniser that always fails is run once on a recording of the check's
// own and named with how it ended; the check leaves no file behind.
TEST(Readiness, ARecogniserIsRunOnceAsATurnRunsIt) {
  test::TempDir dir;
  const std::string model = dir.file("model.bin");
  test::writeFile(model, "lmgg and the rest of a model");
  struct Case {
    std::string script;
    bool ready;
    std::string found;
  };
  const std::vector<Case> cases = {
      {"#!/bin/sh\nexit 1\n", false, " ended with status 1 on a recording of 1 s"},
      {"#!/bin/sh\nkill -SEGV $$\n", false, " died of signal 11 on a recording of 1 s"},
      {"#!/bin/sh\ntest -s \"$4\" && echo ' Ahoj.'\n", true,
       " transcribed 1 s of a quiet tone in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    SttConfig stt;
    stt.whisperCli = dir.file("whisper-cli");
    stt.whisperModel = model;
    test::writeFile(stt.whisperCli, c.script);
    chmod(stt.whisperCli.c_str(), 0755);
    std::ostringstream notices;
    const PartCheck check = checkRecogniser(stt, notices);
    EXPECT_EQ(check.ready(), c.ready) << checkLine(check);
    const std::string found = c.ready ? check.found : check.problems.at(0).found;
    EXPECT_NE(found.find(c.found), std::string::npos) << found;
    if (c.ready) {
      EXPECT_NE(found.find(": \"Ahoj.\""), std::string::npos) << found;
    }
  }
}

// A chat server that takes the connection and never answers is told from
// one that is not there, each with its own advice, within the part's limit
// and with a line as the part starts to wait.
TEST(Readiness, AChatServerThatNeverAnswersIsToldFromOneThatIsNotThere) {
  test::ChatServer hanging({{200, test::ChatServer::completionBody("late"), 60}});
  LlmConfig llm;
  llm.url = hanging.url();
  std::ostringstream notices;
  const auto began = std::chrono::steady_clock::now();
  PartCheck check = checkChatServer(llm, notices);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.problems[0].found,
            hanging.url() + " took the connection but gave no answer within 5 s");
  EXPECT_EQ(check.problems[0].fix.find("start the language-model server"), std::string::npos);
  EXPECT_EQ(notices.str(),
            "… chat server: waiting for " + hanging.url() + " to answer (at most 5 s)\n");

  llm.url = test::closedPortUrl();
  check = checkChatServer(llm, notices);
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.problems[0].fix.rfind("start the language-model server there", 0), 0u);
}

TEST(Readiness, FfmpegConvertsARecordingOfTheChecksOwn) {
  std::ostringstream notices;
  const PartCheck check = checkFfmpeg(notices);
  EXPECT_TRUE(check.ready()) << checkLine(check);
  EXPECT_EQ(check.found.rfind("ffmpeg converted 1 s of audio to 16 kHz mono in ", 0), 0u);
}

}  // namespace
}  // namespace vesperin
