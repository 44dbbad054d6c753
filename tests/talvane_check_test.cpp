// talvane --check in the private robot network, the real binary with the
// stand-ins, piper's server stand-in, the simulated robot and a microphone
// stream sent from the robot's side; and what the node's start says of the
// servers it reaches.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "piper_server.hpp"
#include "robot_net.hpp"
#include "voice_rig.hpp"
#include "whisper_server.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::VoiceRig;

// Numbers that differ from run to run, as the check writes them.
const std::string kSeconds = "[0-9]+\\.[0-9]{2}";
const std::string kCount = "[0-9]+";

std::string escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The node's settings as the check reads them from the environment.
std::map<std::string, std::string> settings(const std::string& chatUrl,
                                            const std::string& piperUrl) {
  // An empty piperUrl leaves TALVANE_PIPER_URL empty, and the check then tries the piper command
  // instead of a server; the tests below that break the voice or the module rely on this.
  return {{"TALVANE_WHISPER_CLI", VoiceRig::recogniser()},
          {"TALVANE_WHISPER_MODEL", VoiceRig::model()},
          {"TALVANE_LLM_URL", chatUrl},
          {"TALVANE_PIPER_URL", piperUrl}};
}

// Runs the check on the node's interface; with `stream`, loud and quiet
// datagrams go out from the robot's side every 20 ms while it runs.
std::unique_ptr<test::ChildProcess> runCheck(VoiceRig& rig,
                                             const std::map<std::string, std::string>& env,
                                             bool stream) {
  // The child runs in the background from here on, so the loop below can send datagrams while the
  // check is listening.
  auto check = rig.launch({"--check", test::nodeInterface()}, env);
  // This limit bounds only the loop. A check still running after 90 s is handed back as it is, and
  // the caller's own wait then decides.
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  // The 20 ms wait for the child also paces the sending. A datagram of 1024 bytes holds 32 ms of
  // audio, so the stream runs somewhat faster than real time. Without `stream` the loop still
  // waits for the check to end.
  for (int i = 0; check->runsFor(20ms) && std::chrono::steady_clock::now() < deadline; ++i) {
    // Even rounds are loud and odd ones quiet, beginning with a loud one, so the microphone part
    // gets both a loudest and a quietest level to report.
    if (stream) rig.send(VoiceRig::datagram(1024, i % 2 == 0));
  }
  return check;
}

// The good case, and the reference for the output's form: one line per part in a fixed order, then
// the summary. The other tests change single parts of this picture.
TEST(TalvaneCheck, EveryPartReadyOnTheSimulatedRobotWithStandIns) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  test::PiperServer piper;
  VoiceRig rig;
  // The stream has to run during the check, or the microphone part would find nothing and the exit
  // status would be 1.
  const auto check = runCheck(rig, settings(rig.server()->url(), piper.url()), true);
  EXPECT_EQ(test::exitCode(check->wait(10s)), 0) << check->out() << check->err();
  // Fixed text is escaped by hand and values known only at run time go through escaped(); only
  // timings and counts stay open. The loudest level of -20.8 dBFS lies above the threshold of
  // -40.0, hence "speech passes it"; -inf is the logarithm of a level of exactly zero.
  const std::string expected =
      "Trying each part a turn uses, on vnode:\n"
      "✓ files        the node may write its 5 files in /tmp \\(/tmp/vesperin_record\\.wav, "
      "\\.\\.\\.\\)\n"
      "✓ recogniser   " +
      escaped(VoiceRig::recogniser()) + " with the model " + escaped(VoiceRig::model()) +
      " transcribed 1 s of a quiet tone in " + kSeconds +
      " s: \"Ahoj, jak se máš\\?\"\n"
      "✓ chat server  " +
      escaped(rig.server()->url()) + " answered in " + kSeconds +
      " s: \"Dobře\\.\"\n"
      "✓ piper        " +
      escaped(piper.url()) + " answered with a WAV file of " + kCount + " bytes in " + kSeconds +
      " s\n"
      "✓ ffmpeg       ffmpeg converted 1 s of audio to 16 kHz mono in " +
      kSeconds +
      " s\n"
      "✓ interface    vnode has 192\\.168\\.123\\.164\n"
      "✓ microphone   " +
      kCount + " datagrams \\(" + kSeconds + " s of audio\\) in " + kSeconds +
      " s from 239\\.168\\.123\\.161:5555, loudest -20\\.8 dBFS, quietest -inf dBFS against "
      "the threshold -40\\.0 dBFS: speech passes it\n"
      "✓ robot audio  the simulated robot \\(this build has no vendor SDK\\) answered on vnode, "
      "volume set to 100\n"
      "Ready: all 8 parts\\.\n";
  // regex_match must cover the whole output, so an extra line, a missing one or a changed order
  // fails here, which regex_search would let through.
  EXPECT_TRUE(std::regex_match(check->out(), std::regex(expected))) << check->out();
  EXPECT_EQ(check->err(), "");
  // The chat server was asked once, as a turn asks it.
  ASSERT_EQ(rig.server()->requests().size(), 1u);
  // The ASSERT above leaves the test unless there is exactly one request, so index 0 exists. The
  // body is searched as raw text, so this also needs JSON written without a blank after the colon.
  EXPECT_NE(rig.server()->requests()[0].body.find("\"content\":\"Ahoj.\""), std::string::npos)
      << rig.server()->requests()[0].body;
}

// Three parts fail for separate reasons while five pass, which shows that a failed part does not
// stop the ones after it.
TEST(TalvaneCheck, TheChatServerPipersServerAndTheStreamMissing) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  VoiceRig rig;
  // Read while the server still runs, because the expected text must name the address after the
  // server is gone.
  const std::string chatUrl = rig.server()->url();
  rig.stopServer();
  const std::string piperUrl = test::closedPortUrl();
  // With no stream the microphone part waits out its 3 s and reports that nothing arrived.
  const auto check = runCheck(rig, settings(chatUrl, piperUrl), false);
  EXPECT_EQ(test::exitCode(check->wait(10s)), 1) << check->out() << check->err();
  // The passing parts are matched by [^\n]+, which holds each to a single line without fixing its
  // wording; the failing ones are spelled out with their advice.
  const std::string expected =
      "Trying each part a turn uses, on vnode:\n"
      "✓ files        [^\n]+\n"
      "✓ recogniser   [^\n]+\n"
      "✗ chat server  " +
      escaped(chatUrl) +
      ": HTTP request failed: Couldn't connect to server → start the language-model server "
      "there, or set TALVANE_LLM_URL to its chat-completions endpoint\n"
      "✗ piper        Piper server not answering at " +
      escaped(piperUrl) +
      ": Couldn't connect to server → start piper's server there \\(sudo systemctl start "
      "piper-server\\), or unset TALVANE_PIPER_URL to use the piper command\n"
      "✓ ffmpeg       [^\n]+\n"
      "✓ interface    [^\n]+\n"
      "✗ microphone   nothing arrived on vnode from 239\\.168\\.123\\.161:5555 in 3 s → make the "
      "robot stream its microphone \\(is it on, and awake\\?\\) \\(the multicast route to vnode "
      "is there\\); purl vnode shows the stream live\n"
      "✓ robot audio  [^\n]+\n"
      "Not ready: 3 of 8 parts \\(chat server, piper, microphone\\)\\.\n";
  EXPECT_TRUE(std::regex_match(check->out(), std::regex(expected))) << check->out();
  EXPECT_EQ(check->err(), "");
}

// Bad settings are lines of their own, and the other parts are still tried.
TEST(TalvaneCheck, BadSettingsAreNamedAndTheRestStillTried) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  VoiceRig rig;
  // The empty piper URL selects the piper command, whose line is looked for below.
  std::map<std::string, std::string> env = settings(rig.server()->url(), "");
  env["TALVANE_REPLY_STREAM"] = "maybe";
  const auto check = runCheck(rig, env, true);
  EXPECT_EQ(test::exitCode(check->wait(10s)), 1) << check->out() << check->err();
  // rfind with position 0 can match only at the very start, so this is a prefix test: the settings
  // line must come directly after the heading. The text is compared literally and needs no regex
  // escapes.
  EXPECT_EQ(check->out().rfind("Trying each part a turn uses, on vnode:\n"
                               "✗ settings     TALVANE_REPLY_STREAM must be on or off, got 'maybe' "
                               "→ correct it in the environment (for the service: "
                               "/etc/default/talvane)\n",
                               0),
            0u)
      << check->out();
  EXPECT_NE(check->out().find("✓ piper        python3 -m piper with the voice " +
                              kDefaultPiperModel + " spoke \"Ahoj.\" in "),
            std::string::npos)
      << check->out();
  // A bad setting is counted apart from the eight parts. All of them are ready here, and the exit
  // status is 1 all the same.
  EXPECT_NE(check->out().find("Not ready: 1 bad setting; all 8 parts ready.\n"), std::string::npos)
      << check->out();
}

// The piper command's parts: its voice where the setting puts it.
TEST(TalvaneCheck, AMissingVoiceNamesItsSetting) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  VoiceRig rig;
  std::map<std::string, std::string> env = settings(rig.server()->url(), "");
  // Only the voice's path is wrong; the piper module itself stays in place, so the problem is the
  // voice file alone.
  env["TALVANE_PIPER_VOICE"] = "/tmp/rig/no-voice.onnx";
  const auto check = runCheck(rig, env, true);
  EXPECT_EQ(test::exitCode(check->wait(10s)), 1) << check->out() << check->err();
  EXPECT_NE(check->out().find("✗ piper        voice not found: /tmp/rig/no-voice.onnx → put the "
                              "voice (its .onnx and .onnx.json) there, or set TALVANE_PIPER_VOICE "
                              "to its path\n"),
            std::string::npos)
      << check->out();
  // One failed part is enough for exit status 1, and the summary names it in brackets.
  EXPECT_NE(check->out().find("Not ready: 1 of 8 parts (piper).\n"), std::string::npos)
      << check->out();
}

// Parts that are there but broken, each broken its own way: a recording
// left at a fixed name by root (the check runs as another user), a
// recogniser that always fails, a voice without its settings and no piper
// to speak it, an interface whose name holds control bytes. Every problem
// is named with its own advice, each line escaped.
TEST(TalvaneCheck, EveryBrokenPartIsNamedWithAdviceThatFits) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  // Only root may switch to another user with setpriv, and the recording must belong to root for
  // the expected message to hold.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another user";
  VoiceRig rig;
  const std::string recording = "/tmp/vesperin_record.wav";
  { std::ofstream(recording) << "an older recording"; }
  // Mode 0644 lets the owner alone write, so user 65534 gets "Permission denied" on the file.
  chmod(recording.c_str(), 0644);
  const std::string cli = test::kRigDir + "/failing-whisper-cli";
  { std::ofstream(cli) << "#!/bin/sh\nexit 1\n"; }
  // The check runs as a user who does not own the script, so the execute bit for others is needed;
  // otherwise the script could not start and would not end with status 1.
  chmod(cli.c_str(), 0755);
  // The voice file exists but has no .json beside it, which takes the check past "voice not found"
  // to the message about the voice's settings.
  const std::string voice = test::kRigDir + "/voice.onnx";
  { std::ofstream(voice) << ""; }
  rig.hidePiper();
  std::map<std::string, std::string> env = settings(rig.server()->url(), "");
  env["TALVANE_WHISPER_CLI"] = cli;
  env["TALVANE_PIPER_VOICE"] = voice;
  // The name holds an escape sequence that clears a terminal and a line break followed by a false
  // "✓" line. Printed raw, it could wipe the report or add a passing part to it. No stream is
  // sent, since without the interface the microphone is not tried.
  auto check = rig.launch({"--check", "r1\x1b[2Jnet\n✓ forged"}, env,
                          {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  // An EXPECT, not an ASSERT, so that the clean-up in the next lines runs even when the exit
  // status is wrong.
  EXPECT_EQ(test::exitCode(check->wait(60s)), 1) << check->out() << check->err();
  rig.restorePiper();
  std::remove(recording.c_str());
  // After the C++ and the regex escapes this matches the visible text r1\x1b[2Jnet ✓ forged: the
  // escape byte is written out as four characters and the line break has become a blank.
  const std::string name = "r1\\\\x1b\\[2Jnet ✓ forged";
  // Seven lines fail but the summary counts six parts, because both piper lines belong to one
  // part. The microphone and the robot audio repeat the interface's reason and advice, as neither
  // can be tried without it.
  const std::string expected =
      "Trying each part a turn uses, on " + name +
      ":\n"
      "✗ files        cannot write /tmp/vesperin_record\\.wav: Permission denied; the file there "
      "belongs to root → remove it as root \\(sudo rm -f /tmp/vesperin_record\\.wav\\), or stop "
      "that user's node, which writes it\n"
      "✗ recogniser   " +
      escaped(cli) +
      " ended with status 1 on a recording of 1 s → run it by hand to see its message: " +
      escaped(cli) + " -m " + escaped(VoiceRig::model()) +
      " -f FILE\\.wav -l cs\n"
      "✓ chat server  [^\n]+\n"
      "✗ piper        the voice's settings not found: " +
      escaped(voice) +
      "\\.json → put the \\.onnx\\.json of the same voice beside it, or set "
      "TALVANE_PIPER_VOICE to its path\n"
      "✗ piper        python3 -m piper: ModuleNotFoundError: No module named 'piper' → install "
      "piper in a virtual environment and put its bin first on PATH \\([^\n]+\\)\n"
      "✓ ffmpeg       [^\n]+\n"
      "✗ interface    " +
      name +
      " is no interface of this computer → name the interface that faces the robot \\(ip -br "
      "addr lists them\\)\n"
      "✗ microphone   not tried: " +
      name +
      " is no interface of this computer → name the interface that faces the robot \\(ip -br "
      "addr lists them\\)\n"
      "✗ robot audio  not tried: " +
      name +
      " is no interface of this computer → name the interface that faces the robot \\(ip -br "
      "addr lists them\\)\n"
      "Not ready: 6 of 8 parts \\(files, recogniser, piper, interface, microphone, robot "
      "audio\\)\\.\n";
  EXPECT_TRUE(std::regex_match(check->out(), std::regex(expected))) << check->out();
  EXPECT_EQ(check->err(), "");
}

// With every server taking the connection and never answering, and ffmpeg
// hanging, each part ends at its own short limit with a line as it starts
// to wait, and the whole check answers (within about 30 s; the harness
// allows 60).
TEST(TalvaneCheck, EveryServerHangingEachPartEndsAtItsOwnLimit) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  // The answer is held back for 60 s, far beyond the 5 s the check allows, so the connection
  // succeeds and only the reply is missing.
  VoiceRig rig({{200, test::ChatServer::completionBody("late"), 60}});
  test::WhisperServer recognition({{200, "{\"text\":\" late\"}", "application/json", 60}});
  test::PiperServer piper;
  piper.arm("sleep");
  rig.arm(test::kFfmpeg, "sleep");
  std::map<std::string, std::string> env = settings(rig.server()->url(), piper.url());
  // A URL in this setting makes the recogniser a server to ask instead of a program to run.
  env["TALVANE_WHISPER_CLI"] = recognition.url();
  const auto began = std::chrono::steady_clock::now();
  // Launched without a stream, so the microphone part uses up its wait too. The limits add up to 6
  // + 5 + 6 + 3 + 3 = 23 s, well within the 60 s allowed below.
  auto check = rig.launch({"--check", test::nodeInterface()}, env);
  EXPECT_EQ(test::exitCode(check->wait(60s)), 1) << check->out() << check->err();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // The time is printed for the reader only; the bound that can fail the test is the 60 s wait
  // above.
  std::cout << "the check took " << seconds << " s\n";
  // Each "…" line must stand directly before the result of its part and name the same limit. The
  // first test, where the parts answer soon, expects no such lines.
  const std::string expected =
      "Trying each part a turn uses, on vnode:\n"
      "✓ files        [^\n]+\n"
      "… recogniser: waiting for " +
      escaped(recognition.url()) +
      " to transcribe 1 s \\(at most 6 s\\)\n"
      "✗ recogniser   " +
      escaped(recognition.url()) +
      " took the connection but gave no transcript of 1 s within 6 s → see why in its log "
      "\\(journalctl -u whisper-server\\)[^\n]+\n"
      "… chat server: waiting for " +
      escaped(rig.server()->url()) +
      " to answer \\(at most 5 s\\)\n"
      "✗ chat server  " +
      escaped(rig.server()->url()) +
      " took the connection but gave no answer within 5 s → see the server's log[^\n]+\n"
      "… piper: waiting for " +
      escaped(piper.url()) +
      " to speak \"Ahoj\\.\" \\(at most 6 s\\)\n"
      "✗ piper        " +
      escaped(piper.url()) +
      " took the connection but gave no speech within 6 s → see why in its log[^\n]+\n"
      "… ffmpeg: waiting for ffmpeg to convert 1 s \\(at most 3 s\\)\n"
      "✗ ffmpeg       ffmpeg did not finish within 3 s converting 1 s of audio → [^\n]+\n"
      "✓ interface    [^\n]+\n"
      "✗ microphone   [^\n]+\n"
      "✓ robot audio  [^\n]+\n"
      "Not ready: 5 of 8 parts \\(recogniser, chat server, piper, ffmpeg, microphone\\)\\.\n";
  EXPECT_TRUE(std::regex_match(check->out(), std::regex(expected))) << check->out();
}

// At its start the node says in one line which server takes no connection
// and starts all the same; a server that does costs nothing, no request is
// sent to it. A value that is no URL stops the start.
TEST(TalvaneCheck, TheStartNamesTheServersNotAnsweringAndGoesOn) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  VoiceRig rig;
  // Both addresses are fixed before anything is stopped, since the expected message further down
  // quotes them.
  const std::string chatUrl = rig.server()->url();
  const std::string piperUrl = test::closedPortUrl();

  // With the piper URL empty and the chat server running, no server is left to complain about, so
  // standard error must stay empty.
  rig.startNode({{"TALVANE_PIPER_URL", ""}});
  rig.node().signal(SIGTERM);
  EXPECT_EQ(test::exitCode(rig.node().wait(10s)), 0);
  EXPECT_EQ(rig.node().err(), "");
  // The start may open a connection to see whether the server is there, but a request would show
  // up here.
  EXPECT_TRUE(rig.server()->requests().empty());

  rig.stopServer();
  // Here the recogniser, the model and the chat URL come as arguments after the interface, not
  // from the environment. Both servers are down, and the node must still get as far as listening.
  const auto node =
      rig.launch({test::nodeInterface(), VoiceRig::recogniser(), VoiceRig::model(), chatUrl},
                 {{"TALVANE_PIPER_URL", piperUrl}});
  ASSERT_TRUE(node->waitForStdout(test::kListening, 20s)) << node->out() << node->err();
  // Compared whole: both servers share one line, each with its own reason, and nothing else may be
  // written to standard error.
  EXPECT_EQ(node->err(), "Not answering yet: the chat server at " + chatUrl +
                             " (Couldn't connect to server); piper's server at " + piperUrl +
                             " (Couldn't connect to server); starting anyway, each turn tries "
                             "again (talvane --check vnode tries every part)\n");

  // Unlike a server that is down, which a later turn may find running, a malformed URL ends the
  // start with status 1.
  const auto refused =
      rig.launch({test::nodeInterface(), VoiceRig::recogniser(), VoiceRig::model(), "notaurl"});
  EXPECT_EQ(test::exitCode(refused->wait(20s)), 1);
  EXPECT_EQ(refused->err(),
            "The chat endpoint is no URL: 'notaurl' (TALVANE_LLM_URL or the fourth argument, "
            "such as http://127.0.0.1:8080/v1/chat/completions)\n"
            "Failed to initialize voice system\n");
}

}  // namespace
}  // namespace vesperin
