// Recording and listening end to end, inside the private robot network: the
// recorder joins the real multicast group on vnode while datagrams cross the
// veth pair from the robot's side, sent either by the test itself or by the
// rillet sender playing speech made by espeak-ng.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_process.hpp"
#include "listen/audio_context.hpp"
#include "listen/mic_loop.hpp"
#include "listen/stt.hpp"
#include "robot_net.hpp"
#include "temp_files.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using test::readFile;

using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Whether any socket of the namespace is a member of the microphone group
// (239.168.123.161, listed by the kernel as little-endian hex).
bool groupJoined() { return readFile("/proc/net/igmp").find("A17BA8EF") != std::string::npos; }

// Whether port 5555 can be bound without SO_REUSEADDR, which is so only when
// no other socket holds it: shows that the recorder closed its socket.
bool micPortFree() {
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(5555);
  const bool bound = bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  close(sock);
  return bound;
}

struct Outcome {
  std::string out;
  std::string err;
};

// Runs `call` on this thread with its output captured, while `send` runs on
// another thread once the microphone group has been joined. Should the call
// still be listening 10 s after `send` is done, quiet datagrams fill its
// listening window, so no fault can hang the test.
Outcome whileStreaming(const std::function<void()>& call, const std::function<void()>& send) {
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    if (!waitUntil([&] { return done || groupJoined(); }, 5s) || done) return;
    send();
    if (waitUntil([&] { return done.load(); }, 10s)) return;
    ADD_FAILURE() << "the recorder did not end by itself";
    test::MicSender filler;
    const std::vector<uint8_t> quiet(5120, 0);
    for (int i = 0; i < 2000 && !done; ++i) {
      filler.send(quiet);
      std::this_thread::sleep_for(1ms);
    }
  });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  call();
  Outcome o;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  done = true;
  feeder.join();
  return o;
}

Outcome captured(const std::function<void()>& call) {
  return whileStreaming(call, [] {});
}

std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples) {
  const auto* p = reinterpret_cast<const uint8_t*>(samples.data());
  return std::vector<uint8_t>(p, p + samples.size() * 2);
}

std::string wavFile(const std::vector<int16_t>& samples) {
  std::ostringstream out;
  writeWavPcm16(out, samples);
  return out.str();
}

class Recorder : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  }
  // The records' defaults, joining the stream on the node's interface of the
  // private network.
  static SttConfig onNodeInterface() {
    SttConfig config;
    config.interfaceName = test::nodeInterface();
    return config;
  }
};

// A stream made datagram by datagram, each filled with its own value, so the
// file shows exactly which audio it holds: 30 quiet datagrams, 20 loud ones
// (one of 6000 bytes, which the receive cuts to 5120) and 40 quiet ones, of
// 1030 bytes (515 samples, 32.19 ms) each.
struct CraftedStream {
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<int16_t> expected;  // pre-roll, utterance and the quiet run that ends it

  CraftedStream() {
    std::vector<int16_t> beforeOnset;
    auto add = [&](std::size_t samples, int16_t value) {
      datagrams.push_back(bytesOf(std::vector<int16_t>(samples, value)));
    };
    for (int i = 0; i < 30; ++i) {
      add(515, static_cast<int16_t>(10 + i));
      beforeOnset.insert(beforeOnset.end(), 515, static_cast<int16_t>(10 + i));
    }
    for (int i = 0; i < 20; ++i) add(i == 5 ? 3000 : 515, static_cast<int16_t>(3000 + i));
    for (int i = 0; i < 40; ++i) add(515, static_cast<int16_t>(-10 - i));

    // 800 ms of pre-roll ending with the onset datagram, then the rest of the
    // loud datagrams, then the 28 quiet ones whose 14420 samples make
    // 901.25 ms >= 900 ms.
    beforeOnset.insert(beforeOnset.end(), 515, 3000);
    expected.assign(beforeOnset.end() - 12800, beforeOnset.end());
    for (int i = 1; i < 20; ++i) expected.insert(expected.end(), i == 5 ? 2560 : 515, 3000 + i);
    for (int i = 0; i < 28; ++i)
      expected.insert(expected.end(), 515, static_cast<int16_t>(-10 - i));
  }

  void send() const {
    test::MicSender sender;
    for (const auto& d : datagrams) {
      sender.send(d);
      std::this_thread::sleep_for(300us);
    }
  }
};

TEST_F(Recorder, WritesPreRollUtteranceAndTheQuietRunOverAnExistingFile) {
  const std::string path = "/tmp/utterance.wav";
  std::ofstream(path) << std::string(200000, 'x');
  const CraftedStream stream;
  SpeechToText stt{onNodeInterface()};
  bool result = false;
  const Outcome o = whileStreaming([&] { result = stt.recordToWav(path); }, [&] { stream.send(); });
  EXPECT_TRUE(result);
  // 39050 samples are 2.440625 s, printed with six significant digits.
  EXPECT_EQ(o.out, "\nListening...\nSpeech detected\nRecorded 2.44062 seconds\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(stream.expected.size(), 39050u);
  EXPECT_EQ(readFile(path), wavFile(stream.expected));
  EXPECT_FALSE(groupJoined());
  EXPECT_TRUE(micPortFree());
}

// The microphone loop tells of the pause in the quiet run, with the
// recording as it stood then, and ends with the same recording as
// recordToWav writes.
TEST_F(Recorder, TellsOfAPauseAndEndsWithTheSameRecording) {
  const CraftedStream stream;
  MicLoop mic(onNodeInterface(), nullptr, 300);
  std::vector<std::size_t> pausedAt;
  std::size_t foretold = 0;
  int resumed = 0;
  std::vector<int16_t> recording;
  std::string lines;
  bool result = false;
  const Outcome o = whileStreaming(
      [&] {
        result = mic.record(nullptr, [&](Heard&& event) {
          lines += heardLine(event.kind);
          if (event.kind == HeardKind::kPause) {
            pausedAt.push_back(event.recording.size());
            foretold = event.contextSamples;
          }
          if (event.kind == HeardKind::kResume) ++resumed;
          if (event.kind == HeardKind::kEnd) recording = event.recording;
        });
      },
      [&] { stream.send(); });
  EXPECT_TRUE(result);
  EXPECT_EQ(lines, "\nListening...\nSpeech detected\n");
  EXPECT_EQ(recording, stream.expected);
  // Ten quiet datagrams of 515 samples make the first run of 300 ms.
  EXPECT_EQ(pausedAt, std::vector<std::size_t>{stream.expected.size() - 18 * 515});
  EXPECT_EQ(resumed, 0);
  EXPECT_EQ(foretold, stream.expected.size());
}

TEST_F(Recorder, AFileThatCannotBeOpenedIsReportedAfterLeavingTheStream) {
  const CraftedStream stream;
  SpeechToText stt{onNodeInterface()};
  bool result = true;
  const Outcome o = whileStreaming([&] { result = stt.recordToWav("/tmp/no-such-dir/u.wav"); },
                                   [&] { stream.send(); });
  EXPECT_FALSE(result);
  EXPECT_EQ(o.out, "\nListening...\nSpeech detected\n");
  EXPECT_EQ(o.err,
            "WAV write failed: Cannot open WAV file: /tmp/no-such-dir/u.wav: No such file or "
            "directory\n");
  EXPECT_FALSE(groupJoined());
  EXPECT_TRUE(micPortFree());
}

TEST_F(Recorder, AZeroWindowReadsNothing) {
  SttConfig config = onNodeInterface();
  config.maxRecordMs = 0;
  SpeechToText stt(config);
  bool result = true;
  const Outcome o = captured([&] { result = stt.recordToWav("/tmp/u.wav"); });
  EXPECT_FALSE(result);
  EXPECT_EQ(o.out, "\nListening...\nNo speech detected.\n");
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(micPortFree());
}

TEST_F(Recorder, ANegativeWindowThrowsAfterLeavingTheStream) {
  SttConfig config = onNodeInterface();
  config.maxRecordMs = -1;
  SpeechToText stt(config);
  testing::internal::CaptureStdout();
  EXPECT_THROW(stt.recordToWav("/tmp/u.wav"), std::length_error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(groupJoined());
  EXPECT_TRUE(micPortFree());
}

TEST_F(Recorder, SetUpFailuresCloseTheSocketAndSayWhy) {
  struct Case {
    const char* value;  // the interface named
    std::string err;
  };
  // No interface named: neither the command line nor R1_NETWORK_INTERFACE
  // gave one.
  const std::vector<Case> cases = {
      {"", "R1_NETWORK_INTERFACE is not set\nExample:\n  export R1_NETWORK_INTERFACE=enp3s0\n"},
      {"no-such-if0", "Could not find IPv4 address for no-such-if0\n"},
      {"vsix", "Could not find IPv4 address for vsix\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SttConfig config;
    config.interfaceName = c.value;
    SpeechToText stt(config);
    bool result = true;
    const Outcome o = captured([&] { result = stt.recordToWav("/tmp/u.wav"); });
    EXPECT_FALSE(result);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    EXPECT_TRUE(micPortFree());
  }
}

TEST_F(Recorder, ABindFailureIsReportedBeforeTheMissingVariable) {
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(5555);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  SpeechToText stt{SttConfig{}};
  bool result = true;
  const Outcome o = captured([&] { result = stt.recordToWav("/tmp/u.wav"); });
  close(holder);
  EXPECT_FALSE(result);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "bind() failed: Address already in use\n");
}

// Level of one datagram's samples as defined for the detector.
double level(const int16_t* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
  return std::sqrt(sum / static_cast<double>(count));
}

class Listen : public Recorder {
 protected:
  void SetUp() override {
    Recorder::SetUp();
    if (IsSkipped()) return;
    std::ofstream(model) << "model";
    config = onNodeInterface();
    config.whisperCli = std::string(VESPERIN_SOURCE_DIR) + "/stand-ins/whisper-cli";
    config.whisperModel = model;
  }
  int run(const std::vector<std::string>& argv) {
    test::ChildProcess child(argv);
    const int status = child.wait(30s);
    EXPECT_EQ(test::exitCode(status), 0) << argv[0] << ": " << child.err();
    return status;
  }

  // Writes /tmp/stream.wav: one second of silence and the spoken question,
  // the stream a robot would send when someone asks something. Returns its
  // samples.
  std::vector<int16_t> writeQuestionStream() {
    run({"espeak-ng", "-v", "cs", "-w", "/tmp/speech22k.wav", "Ahoj, jak se máš?"});
    run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", "/tmp/speech22k.wav", "-f",
         "s16le", "-acodec", "pcm_s16le", "-ac", "1", "-ar", "16000", "/tmp/speech.raw"});
    const std::string speech = readFile("/tmp/speech.raw");
    EXPECT_GT(speech.size(), 16000u);
    std::vector<int16_t> sent(16000, 0);
    const std::size_t speechSamples = speech.size() / 2;
    sent.resize(16000 + speechSamples);
    std::memcpy(sent.data() + 16000, speech.data(), speechSamples * 2);
    std::ofstream out("/tmp/stream.wav", std::ios::binary);
    writeWavPcm16(out, sent);
    return sent;
  }

  // `call` while rillet sends /tmp/stream.wav and then 1.5 s of silence.
  Outcome whileTheQuestionStreams(const std::function<void()>& call) {
    return whileStreaming(call, [&] {
      run({VESPERIN_RILLET, "--speed", "0", "--silence", "1.5", "vrobot", "/tmp/stream.wav"});
    });
  }

  const std::string model = "/tmp/model.bin";
  SttConfig config;
};

TEST_F(Listen, CzechSpeechStreamedByRilletIsRecordedAndTranscribed) {
  // The question, then rillet's 1.5 s of silence.
  std::vector<int16_t> sent = writeQuestionStream();
  const std::size_t audioSamples = sent.size();
  sent.resize(audioSamples + 24000, 0);

  SpeechToText stt(config);
  std::string text;
  const Outcome o = whileTheQuestionStreams([&] { text = stt.listen(); });
  EXPECT_EQ(text, "Ahoj, jak se máš?");
  EXPECT_EQ(o.err, "");

  // rillet sends the audio in 1024-byte datagrams (the last one shorter) and
  // then the silence in datagrams of its own.
  std::vector<std::pair<std::size_t, std::size_t>> datagrams;  // first sample, count
  for (std::size_t at = 0; at < audioSamples; at += 512) {
    datagrams.push_back({at, std::min<std::size_t>(512, audioSamples - at)});
  }
  for (std::size_t at = audioSamples; at < sent.size(); at += 512) datagrams.push_back({at, 512});
  std::size_t onset = 0;
  while (level(sent.data() + datagrams[onset].first, datagrams[onset].second) < 0.01) ++onset;
  ASSERT_GT(onset, 25u) << "the leading second of silence is quiet";
  // The utterance ends with the first run of quiet datagrams that lasts 900 ms.
  std::size_t end = onset + 1;
  for (int quietMs = 0; quietMs < 900; ++end) {
    const bool loud = level(sent.data() + datagrams[end].first, datagrams[end].second) >= 0.01;
    quietMs = loud ? 0 : quietMs + static_cast<int>(datagrams[end].second / 16);
  }
  const std::size_t onsetEnd = datagrams[onset].first + datagrams[onset].second;
  const std::vector<int16_t> expected(
      sent.begin() + static_cast<std::ptrdiff_t>(onsetEnd - 12800),
      sent.begin() +
          static_cast<std::ptrdiff_t>(datagrams[end - 1].first + datagrams[end - 1].second));
  EXPECT_EQ(readFile(kRecordingPath), wavFile(expected));

  std::ostringstream seconds;
  seconds << static_cast<double>(expected.size()) / 16000.0;
  EXPECT_EQ(o.out, "\nListening...\nSpeech detected\nRecorded " + seconds.str() +
                       " seconds\nTranscribing...\nYou: Ahoj, jak se máš?\n");
}

// The audio context fitted to the recording counts the samples the node
// recorded; the file is not read back for it. `recorded` is told between the
// recording and its recognition: here it puts a second of silence in the
// recording's place, which the context does not follow.
TEST_F(Listen, TheFittedContextCountsTheSamplesRecorded) {
  writeQuestionStream();
  config.audioContext = kAudioContextAuto;
  SpeechToText stt(config);
  std::size_t recordedSamples = 0;
  int told = 0;
  std::string text;
  const Outcome o = whileTheQuestionStreams([&] {
    text = stt.listen([&] {
      ++told;
      std::vector<uint8_t> pcm;
      uint32_t rate = 0;
      uint16_t channels = 0;
      uint16_t bits = 0;
      EXPECT_TRUE(readWavPcm(kRecordingPath, pcm, rate, channels, bits));
      recordedSamples = pcm.size() / 2;
      std::ofstream out(kRecordingPath, std::ios::binary | std::ios::trunc);
      writeWavPcm16(out, std::vector<int16_t>(16000, 0));
    });
  });
  EXPECT_EQ(told, 1);
  ASSERT_GT(recordedSamples, 16000u);
  EXPECT_NE(fittedAudioContext(recordedSamples), fittedAudioContext(16000));
  EXPECT_NE(o.out.find(audioContextLine(fittedAudioContext(recordedSamples))), std::string::npos)
      << o.out;
  EXPECT_EQ(text, "Ahoj, jak se máš?");
}

TEST_F(Listen, NoSpeechRunsNoRecogniser) {
  config.maxRecordMs = 0;
  config.whisperCli = "/tmp/no-such-recogniser";
  SpeechToText stt(config);
  std::string text = "unset";
  const Outcome o = captured([&] { text = stt.listen(); });
  EXPECT_EQ(text, "");
  EXPECT_EQ(o.out, "\nListening...\nNo speech detected.\n");
  EXPECT_EQ(o.err, "");
}

}  // namespace
}  // namespace vesperin
