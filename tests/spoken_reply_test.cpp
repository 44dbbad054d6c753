// Synthesis and a reply said on the robot (Synthesiser, SpokenReply) with
// the piper stand-in, real ffmpeg and the simulated robot. Runs inside the private robot network,
// whose private /tmp keeps the fixed temporary files of speech output apart from every other test.
#include "speak/spoken_reply.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cancellation.hpp"
#include "child_process.hpp"
#include "piper_server.hpp"
#include "robot_net.hpp"
#include "robot_sim/control.hpp"
#include "speak/playback.hpp"
#include "speak/robot_audio.hpp"
#include "speak/synthesiser.hpp"
#include "tts_support.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;

const std::string kInputFile = "/tmp/r1_tts_input.txt";
const std::string kResampled = "/tmp/r1_tts_16k.wav";
const std::string kStandIns = std::string(VESPERIN_SOURCE_DIR) + "/stand-ins/piper";

struct Wav {
  bool ok = false;
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  std::vector<uint8_t> pcm;
};

Wav readWav(const std::string& path) {
  Wav w;
  test::CapturedOutput quiet;
  w.ok = readWavPcm(path, w.pcm, w.rate, w.channels, w.bits);
  return w;
}

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

void writeScript(const std::string& path, const std::string& body) {
  test::writeFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// Speech output as the node puts it together: a reply of one part said
// through the synthesiser and the robot.
struct Speech {
  explicit Speech(const TtsConfig& config) : synthesiser(config, stop), robot(config) {}
  bool speak(const std::string& text, ReplyObservers observers = {}) {
    SpokenReply reply(synthesiser, robot, stop, std::move(observers));
    if (!reply.say(text)) return false;
    reply.finish();
    return true;
  }
  const TurnStop stop{};
  Synthesiser synthesiser;
  RobotAudio robot;
};

class TtsSpeak : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private /tmp of the robot network";
    setenv("PYTHONPATH", kStandIns.c_str(), 1);
    setenv("R1_SIM_SPEAKER", speaker.c_str(), 1);
    robot_sim::reset();
    mkdir(quotedDir.c_str(), 0755);
    test::writeFile(model, "voice");
    std::remove(kInputFile.c_str());
    std::remove(kResampled.c_str());
  }
  void TearDown() override {
    unsetenv("R1_SIM_SPEAKER");
    robot_sim::reset();
  }

  TtsConfig config(const std::string& launcher = "python3 -m piper") const {
    TtsConfig c;
    c.piperCommand = launcher;
    c.piperModel = model;
    c.wavPath = synthesised;
    c.appName = "example";
    return c;
  }

  // A launcher that records its arguments and standard input beside itself,
  // then starts the piper stand-in with them.
  std::string recordingLauncher() const {
    const std::string path = dir.file("launch");
    writeScript(path,
                "dir=$(dirname \"$0\")\n"
                ": > \"$dir/args\"\n"
                "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$dir/args\"; done\n"
                "cat > \"$dir/stdin\"\n"
                "exec python3 -m piper \"$@\" < \"$dir/stdin\"\n");
    return path;
  }

  static void init(Speech& tts) {
    test::CapturedOutput quiet;
    ASSERT_TRUE(tts.robot.init(test::nodeInterface()));
  }

  test::TempDir dir;
  // Paths holding single quotes and blanks must reach piper and ffmpeg as
  // they are.
  const std::string quotedDir = dir.file("it's a voice");
  const std::string model = quotedDir + "/cs 'medium'.onnx";
  const std::string synthesised = quotedDir + "/r1's reply.wav";
  const std::string speaker = dir.file("speaker.wav");
};

TEST_F(TtsSpeak, TextReachesPiperOnlyThroughTheInputFile) {
  const std::vector<std::string> texts = {
      "Řekni \"ahoj\"; echo 'x' > /tmp/pwned1; $(touch /tmp/pwned2) `touch /tmp/pwned3`\n"
      "Druhá řádka | cat && touch /tmp/pwned4",
      "",
  };
  Speech tts(config(recordingLauncher()));
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::remove(synthesised.c_str());
    test::CapturedOutput output;
    EXPECT_TRUE(tts.synthesiser.synthesize(text, synthesised));
    EXPECT_EQ(output.out(), "Synthesizing Czech speech...\n");
    EXPECT_EQ(output.err(), "");
    EXPECT_EQ(test::readFile(kInputFile), text);
    EXPECT_EQ(test::readFile(dir.file("stdin")), text);
    EXPECT_EQ(test::readFile(dir.file("args")), std::string("--model\0", 8) + model +
                                                    std::string("\0--output_file\0", 15) +
                                                    synthesised + std::string("\0", 1));
    for (const char* pwned : {"/tmp/pwned1", "/tmp/pwned2", "/tmp/pwned3", "/tmp/pwned4"}) {
      EXPECT_FALSE(exists(pwned)) << pwned;
    }
    // What a piper voice writes: 22050 Hz mono 16-bit.
    const Wav wav = readWav(synthesised);
    EXPECT_TRUE(wav.ok);
    EXPECT_EQ(wav.rate, 22050u);
    EXPECT_EQ(wav.channels, 1u);
    EXPECT_EQ(wav.bits, 16u);
    EXPECT_EQ(wav.pcm.empty(), text.empty());
  }
}

// piper's server is posted the text: the command's input file is not
// written and the command is not run.
TEST_F(TtsSpeak, PipersServerGetsTheTextWithoutTheInputFile) {
  test::PiperServer piper;
  TtsConfig c = config(recordingLauncher());
  c.piperUrl = piper.url();
  Speech tts(c);
  init(tts);
  test::CapturedOutput output;
  EXPECT_TRUE(tts.speak("Dobrý den."));
  EXPECT_EQ(output.err(), "");
  EXPECT_FALSE(exists(kInputFile));
  EXPECT_FALSE(exists(dir.file("args")));
  EXPECT_FALSE(robot_sim::calls().chunks.empty());
}

TEST_F(TtsSpeak, PiperStandInRefusesAMissingModel) {
  test::ChildProcess piper({"python3", "-m", "piper", "--model", dir.file("none.onnx"),
                            "--output_file", dir.file("out.wav")},
                           {{"PYTHONPATH", kStandIns}});
  EXPECT_EQ(test::exitCode(piper.wait(30s)), 1);
  EXPECT_EQ(piper.err(), "piper: model file not found: " + dir.file("none.onnx") + "\n");
  EXPECT_FALSE(exists(dir.file("out.wav")));
}

TEST_F(TtsSpeak, FailingPiperStopsTheSpeech) {
  const std::string exitsOne = dir.file("exits-one");
  writeScript(exitsOne, "python3 -m piper \"$@\"\nexit 1\n");
  struct Case {
    const char* name;
    std::string launcher;
    bool removeModel;
    bool wroteWav;
  };
  const std::vector<Case> cases = {
      {"model missing", "python3 -m piper", true, false},
      {"exits 1 after writing the WAV", exitsOne, false, true},
      {"launcher missing", dir.file("no-such-piper"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    robot_sim::reset();
    if (c.removeModel) std::remove(model.c_str());
    Speech tts(config(c.launcher));
    init(tts);
    test::CapturedOutput output;
    EXPECT_FALSE(tts.speak("Dobrý den."));
    EXPECT_EQ(output.out(), "R1: Dobrý den.\nSynthesizing Czech speech...\n");
    EXPECT_EQ(output.err(), "Piper failed\n");
    EXPECT_FALSE(exists(kResampled));  // ffmpeg did not run
    EXPECT_TRUE(robot_sim::calls().chunks.empty());
    EXPECT_EQ(readWav(synthesised).ok, c.wroteWav);
    test::writeFile(model, "voice");
  }
}

// A cancelled reply ends piper at once, says nothing and sends nothing.
TEST_F(TtsSpeak, ACancelledSynthesisEndsPiperSilently) {
  const std::string pidFile = dir.file("piper.pid");
  const std::string hangs = dir.file("hangs");
  writeScript(hangs, "echo $$ > '" + pidFile + "'\nexec sleep 30\n");
  Speech tts(config(hangs));
  init(tts);
  Cancellation cancellation;
  std::thread canceller([&] {
    for (int i = 0; i < 500 && !exists(pidFile); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancellation.cancel();
  });
  test::CapturedOutput output;
  {
    const CancellationScope scope(cancellation);
    EXPECT_FALSE(tts.speak("Dobrý den."));
  }
  canceller.join();
  EXPECT_EQ(output.err(), "");
  EXPECT_TRUE(robot_sim::calls().chunks.empty());
  // Ended: gone, or a zombie left to the namespace's first process to reap.
  // The signal reached it with the rest of piper's group; a busy machine may
  // take a moment to run it to its end.
  std::string pid = test::readFile(pidFile);
  pid = pid.substr(0, pid.find('\n'));
  const auto ended = [&](const std::string& stat) {
    const std::size_t state = stat.rfind(") ");
    return stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
  };
  std::string stat = test::readFile("/proc/" + pid + "/stat");
  for (int i = 0; i < 200 && !ended(stat); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stat = test::readFile("/proc/" + pid + "/stat");
  }
  EXPECT_TRUE(ended(stat)) << stat;
}

TEST_F(TtsSpeak, UncreatableInputFileStopsBeforePiper) {
  mkdir(kInputFile.c_str(), 0755);  // a folder in its place cannot be opened for writing
  Speech tts(config(recordingLauncher()));
  test::CapturedOutput output;
  EXPECT_FALSE(tts.synthesiser.synthesize("Ahoj.", synthesised));
  rmdir(kInputFile.c_str());
  EXPECT_EQ(output.out(), "");
  EXPECT_EQ(output.err(), "Cannot create /tmp/r1_tts_input.txt\n");
  EXPECT_FALSE(exists(dir.file("args")));  // piper was not started
}

TEST_F(TtsSpeak, ResampledFileMustBeReadableMono16kHz16Bit) {
  const std::string fakes = dir.file("bin");
  mkdir(fakes.c_str(), 0755);
  std::string realFfmpeg;
  {
    FILE* which = popen("command -v ffmpeg", "r");
    char line[4096] = {};
    if (fgets(line, sizeof line, which)) realFfmpeg = line;
    pclose(which);
    realFfmpeg.erase(realFfmpeg.find_last_not_of('\n') + 1);
  }
  ASSERT_FALSE(realFfmpeg.empty());
  // An ffmpeg that converts to another format than it was asked for.
  const auto ffmpegMaking = [&](const std::string& options) {
    return "for out; do :; done\nexec '" + realFfmpeg + "' -y -loglevel error -i \"$5\" " +
           options + " \"$out\" >/dev/null 2>&1\n";
  };
  const std::string notAudio = dir.file("not-audio");
  writeScript(notAudio, "printf 'not audio' > \"$4\"\n");
  // Programs that end well but write nothing: the files of an earlier reply
  // must not be played as this one.
  const std::string silentPiper = dir.file("silent-piper");
  writeScript(silentPiper, "exit 0\n");

  struct Case {
    const char* name;
    std::string launcher;
    std::string fakeFfmpeg;  // the script of an ffmpeg first on PATH; empty: the real one
    std::string outTail;     // after the synthesis line
    std::string err;
  };
  const std::vector<Case> cases = {
      {"ffmpeg fails", notAudio, "", "", "ffmpeg resampling failed\n"},
      {"8000 Hz", "python3 -m piper", ffmpegMaking("-ar 8000 -ac 1 -c:a pcm_s16le"),
       "TTS WAV: 8000 Hz, 1 channel, 16 bit, ", "Resampled WAV has unexpected format\n"},
      {"stereo", "python3 -m piper", ffmpegMaking("-ar 16000 -ac 2 -c:a pcm_s16le"), "",
       "WAV must be mono, got 2\n"},
      {"8 bit", "python3 -m piper", ffmpegMaking("-ar 16000 -ac 1 -c:a pcm_u8"), "",
       "WAV must be 16-bit PCM, got 8\n"},
      {"piper writes nothing", silentPiper, "", "", "ffmpeg resampling failed\n"},
      {"ffmpeg writes nothing", "python3 -m piper", "exit 0\n", "",
       "Cannot open WAV: " + kResampled + "\n"},
  };
  const std::string path = getenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    robot_sim::reset();
    // The files of an earlier reply, which must not be played again.
    for (const std::string& earlier : {synthesised, kResampled}) {
      std::ofstream out(earlier, std::ios::binary);
      writeWavPcm16(out, std::vector<int16_t>(800, 1000));
    }
    if (!c.fakeFfmpeg.empty()) {
      writeScript(fakes + "/ffmpeg", c.fakeFfmpeg);
      setenv("PATH", (fakes + ":" + path).c_str(), 1);
    }
    Speech tts(config(c.launcher));
    init(tts);
    test::CapturedOutput output;
    const bool ok = tts.speak("Ahoj.");
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(ok);
    std::string tail = c.outTail;
    if (!tail.empty()) tail += std::to_string(readWav(kResampled).pcm.size()) + " PCM bytes\n";
    EXPECT_EQ(output.out(), "R1: Ahoj.\nSynthesizing Czech speech...\n" + tail);
    EXPECT_EQ(output.err(), c.err);
    EXPECT_TRUE(robot_sim::calls().chunks.empty());
  }
}

TEST_F(TtsSpeak, SpokenReplyReachesTheSpeakerAsConvertedPcm) {
  Speech tts(config());
  init(tts);
  test::CapturedOutput output;
  EXPECT_TRUE(tts.speak("Dobrý den."));
  EXPECT_EQ(output.err(), "");

  const Wav piper = readWav(synthesised);
  EXPECT_EQ(piper.rate, 22050u);
  const Wav converted = readWav(kResampled);
  ASSERT_TRUE(converted.ok);
  EXPECT_EQ(converted.rate, 16000u);
  const std::size_t bytes = converted.pcm.size();
  ASSERT_GT(bytes, 0u);

  std::string expected = "R1: Dobrý den.\nSynthesizing Czech speech...\n";
  expected += "TTS WAV: 16000 Hz, 1 channel, 16 bit, " + std::to_string(bytes) + " PCM bytes\n";
  const std::vector<std::size_t> sizes = chunkSizes(bytes);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    expected += "Sending TTS chunk " + std::to_string(i) + ": " + std::to_string(sizes[i]) +
                " bytes\nPlayStream returned 0\n";
  }
  expected += "All TTS chunks submitted\nWaiting ";
  const std::string out = output.out();
  ASSERT_EQ(out.substr(0, expected.size()), expected);
  std::smatch wait;
  const std::string rest = out.substr(expected.size());
  ASSERT_TRUE(std::regex_match(
      rest, wait, std::regex("([0-9]+) ms for R1 playback to finish\nTTS playback finished\n")))
      << rest;
  EXPECT_GE(std::stoll(wait[1]), kPlaybackMarginMs);
  EXPECT_LE(std::stoll(wait[1]), audioLengthMs(bytes) + kPlaybackMarginMs);

  EXPECT_EQ(readWav(speaker).pcm, converted.pcm);
  ASSERT_EQ(robot_sim::calls().chunks.size(), sizes.size());
  for (const robot_sim::PlayedChunk& chunk : robot_sim::calls().chunks) {
    EXPECT_EQ(chunk.appName, "example");
    EXPECT_EQ(chunk.streamId, robot_sim::calls().chunks[0].streamId);
  }
}

TEST_F(TtsSpeak, PlaybackDecidesTheResult) {
  Speech tts(config());
  init(tts);
  robot_sim::failWithCode(robot_sim::Call::kPlayStream, 9);
  {
    test::CapturedOutput output;
    EXPECT_FALSE(tts.speak("Ahoj."));
    EXPECT_EQ(output.err(), "PlayStream failed on chunk 0\n");
    const std::string last = "PlayStream returned 9\n";
    ASSERT_GE(output.out().size(), last.size());
    EXPECT_EQ(output.out().substr(output.out().size() - last.size()), last);
  }
  robot_sim::failWithException(robot_sim::Call::kPlayStream, "link down");
  test::CapturedOutput output;
  EXPECT_THROW(tts.speak("Ahoj."), std::runtime_error);
}

// Work that may not be the turn's asks before its first audio reaches the
// robot: refused, the reply is synthesised but nothing of it is sent.
TEST_F(TtsSpeak, AReplyNotYetTheTurnsSendsNothingUntilAllowed) {
  Speech tts(config());
  init(tts);
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    robot_sim::reset();
    int asked = 0;
    ReplyObservers observers;
    observers.mayPlay = [&] {
      ++asked;
      EXPECT_TRUE(robot_sim::calls().chunks.empty());
      return allowed;
    };
    test::CapturedOutput output;
    EXPECT_EQ(tts.speak("Ahoj.", std::move(observers)), allowed);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(robot_sim::calls().chunks.empty(), !allowed);
    EXPECT_EQ(output.err(), "");
  }
}

// A part foreseen is synthesised while the robot plays the one before it:
// with piper taking 0.6 s more, the second part is ready when it is said,
// while one not foreseen waits its synthesis out. Both reach the speaker in
// order under the reply's one stream. (Its lines are not compared here: the
// synthesis thread writes them as it goes without the node's output holding;
// the end-to-end tests compare the node's.)
TEST_F(TtsSpeak, TheNextPartIsSynthesisedWhileTheRobotPlaysTheCurrent) {
  const std::string slow = dir.file("slow-piper");
  writeScript(slow, "sleep 0.6\nexec python3 -m piper \"$@\"\n");
  Speech tts(config(slow));
  init(tts);
  using Clock = std::chrono::steady_clock;
  for (const bool foreseen : {true, false}) {
    SCOPED_TRACE(foreseen);
    robot_sim::reset();
    SpokenReply reply(tts.synthesiser, tts.robot, tts.stop);
    if (foreseen) {
      reply.foresee("Dobrý den,");
      reply.foresee("mám se výborně.");
    }
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(reply.say("Dobrý den,"));
    const Clock::duration first = Clock::now() - start;
    std::this_thread::sleep_for(1200ms);  // the robot plays the first part
    const Clock::time_point second = Clock::now();
    ASSERT_TRUE(reply.say("mám se výborně."));
    const Clock::duration secondTook = Clock::now() - second;
    reply.finish();
    EXPECT_GT(first, 600ms);
    if (foreseen) {
      EXPECT_LT(secondTook, 400ms);
    } else {
      EXPECT_GT(secondTook, 600ms);
    }
    ASSERT_EQ(robot_sim::calls().chunks.size(), 2u);
    EXPECT_EQ(robot_sim::calls().chunks[0].streamId, robot_sim::calls().chunks[1].streamId);
  }
}

// A part foreseen and never said leaves nothing: the reply ends its
// synthesis and nothing of it reaches the robot.
TEST_F(TtsSpeak, APartForeseenButNeverSaidIsDropped) {
  const std::string slow = dir.file("slow-piper");
  writeScript(slow, "sleep 0.4\nexec python3 -m piper \"$@\"\n");
  Speech tts(config(slow));
  init(tts);
  {
    SpokenReply reply(tts.synthesiser, tts.robot, tts.stop);
    reply.foresee("Dobrý den,");
    reply.foresee("tohle se neřekne.");
    ASSERT_TRUE(reply.say("Dobrý den,"));
    reply.finish();
  }
  EXPECT_EQ(robot_sim::calls().chunks.size(), 1u);
}

TEST_F(TtsSpeak, EmptyTextAndMissingInit) {
  Speech fresh(config());
  for (const std::string text : {"", "Ahoj."}) {
    test::CapturedOutput output;
    EXPECT_FALSE(fresh.speak(text));
    EXPECT_EQ(output.out(), "");
    EXPECT_EQ(output.err(), "TTS is not initialized\n");
  }
  Speech tts(config());
  init(tts);
  test::CapturedOutput output;
  EXPECT_TRUE(tts.speak(""));
  EXPECT_EQ(output.out() + output.err(), "");
  EXPECT_FALSE(exists(kInputFile));
  EXPECT_TRUE(robot_sim::calls().chunks.empty());
}

}  // namespace
}  // namespace vesperin
