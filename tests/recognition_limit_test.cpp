// A recogniser that is slow to answer, as one shared by several robots is:
// the line said while the node waits, the line of a recognition that ran
// into its limit, and the recording kept and heard with the next one, for
// the command and for a recognition server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "listen/busy_notice.hpp"
#include "listen/stt.hpp"
#include "listen/unheard_recording.hpp"
#include "pcm_format.hpp"
#include "temp_files.hpp"
#include "wav.hpp"
#include "whisper_server.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::WhisperAnswer;
using test::WhisperServer;

std::vector<int16_t> tone(std::size_t samples, int16_t value) {
  return std::vector<int16_t>(samples, value);
}

std::string wavBytes(const std::vector<int16_t>& samples) {
  std::ostringstream out(std::ios::binary);
  writeWavPcm16(out, samples);
  return out.str();
}

TEST(UnheardRecording, KeepsTheNewestAudioAndLetsGoOfItsOwnGeneration) {
  UnheardRecording unheard;
  EXPECT_FALSE(unheard.peek());
  const std::size_t most = static_cast<std::size_t>(kMaxKeptMs) * kPcmSamplesPerMs;
  std::vector<int16_t> long_ = tone(most + 100, 1);
  long_.back() = 7;
  unheard.keep(long_);
  const auto kept = unheard.peek();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->samples.size(), most);
  EXPECT_EQ(kept->samples.back(), 7);

  // A newer keep is not let go of by the older generation.
  unheard.keep(tone(10, 2));
  unheard.release(kept->generation);
  ASSERT_TRUE(unheard.peek());
  unheard.release(unheard.peek()->generation);
  EXPECT_FALSE(unheard.peek());
}

TEST(UnheardRecording, TheJoinedRecordingAndItsPath) {
  const auto joined = joinedRecording(tone(3, 1), tone(2, 2));
  std::vector<int16_t> expected = tone(3, 1);
  expected.insert(expected.end(), static_cast<std::size_t>(kJoinGapMs) * kPcmSamplesPerMs, 0);
  expected.insert(expected.end(), 2, 2);
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(joinedRecordingPath("/tmp/vesperin_record.wav"), "/tmp/vesperin_record_joined.wav");
  EXPECT_EQ(joinedRecordingPath("/tmp/rec"), "/tmp/rec_joined");
}

TEST(BusyNotice, SaysItsLineOnceAfterItsTimeAndNotBefore) {
  testing::internal::CaptureStdout();
  { const BusyNotice quick(2s, "busy\n"); }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  {
    const BusyNotice slow(50ms, "busy\n");
    std::this_thread::sleep_for(400ms);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "busy\n");
}

// One recogniser, the command or a server, slow on demand; what it was
// given, each time, as the bytes of a WAV file.
class SlowRecogniser {
 public:
  virtual ~SlowRecogniser() = default;
  virtual std::string url() const = 0;
  // The next recognition answers after `seconds`, or never (< 0).
  virtual void next(double seconds) = 0;
  virtual std::vector<std::string> heard() const = 0;
};

class ServerRecogniser : public SlowRecogniser {
 public:
  std::string url() const override { return server.url(); }
  void next(double seconds) override {
    WhisperAnswer inferred;
    inferred.infer = true;
    std::vector<WhisperAnswer> script(server.requests().size(), inferred);
    WhisperAnswer answer;
    answer.body = seconds < 0 ? "{\"text\":" : "{\"text\":\" Ahoj, jak se máš?\\n\"}";
    answer.neverEnds = seconds < 0;
    answer.delaySeconds = seconds < 0 ? 0 : seconds;
    script.push_back(answer);
    script.push_back(inferred);
    server.setScript(script);
  }
  std::vector<std::string> heard() const override {
    std::vector<std::string> files;
    for (const auto& request : server.requests()) files.push_back(request.parts.at(0).value);
    return files;
  }

 private:
  WhisperServer server;
};

class CommandRecogniser : public SlowRecogniser {
 public:
  CommandRecogniser() {
    test::writeFile(dir.file("whisper-cli"),
                    "#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = -f ] && f=$2; shift; done\n"
                    "n=$(ls '" +
                        dir.file("heard") + "' | wc -l)\ncp \"$f\" '" + dir.file("heard") +
                        "'/$(printf %03d \"$n\").wav\n"
                        "if [ -e '" +
                        dir.file("delay") + "' ]; then d=$(cat '" + dir.file("delay") + "'); rm '" +
                        dir.file("delay") + "'; sleep \"$d\"; fi\necho ' Ahoj, jak se máš?'\n",
                    0755);
    ::mkdir(dir.file("heard").c_str(), 0700);
  }
  std::string url() const override { return dir.file("whisper-cli"); }
  void next(double seconds) override {
    test::writeFile(dir.file("delay"), seconds < 0 ? "30" : std::to_string(seconds));
  }
  std::vector<std::string> heard() const override {
    std::vector<std::string> files;
    for (int n = 0;; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "%03d.wav", n);
      std::ifstream in(dir.file("heard/") + name, std::ios::binary);
      if (!in) return files;
      files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }

 private:
  test::TempDir dir;
};

struct Heard {
  std::string text;
  std::string out;
  std::string err;
};

Heard transcribeOnce(SpeechToText& stt, const std::string& wav) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Heard h;
  h.text = stt.transcribe(wav);
  h.out = testing::internal::GetCapturedStdout();
  h.err = testing::internal::GetCapturedStderr();
  return h;
}

struct RecogniserCase {
  const char* name;
  bool server;
};

const std::vector<RecogniserCase> kRecognisers = {{"a recognition server", true},
                                                  {"whisper-cli", false}};

std::unique_ptr<SlowRecogniser> makeRecogniser(const RecogniserCase& c) {
  if (c.server) return std::make_unique<ServerRecogniser>();
  return std::make_unique<CommandRecogniser>();
}

SttConfig slowConfig(const std::string& url, const std::string& model) {
  SttConfig config;
  config.whisperCli = url;
  config.whisperModel = model;
  config.recogniserLimitSeconds = 1;
  config.serverLimitSeconds = 1;
  config.busyAfterMs = 300;
  return config;
}

std::string limitLine(const RecogniserCase& c, const std::string& url) {
  return (c.server ? "Recognition server " + url : std::string("whisper-cli")) +
         " gave no transcript within 1 s (" +
         (c.server ? "TALVANE_WHISPER_SERVER_LIMIT" : "TALVANE_WHISPER_LIMIT") +
         "); the recording is kept and heard with the next utterance\n";
}

// A slow answer is waited for with one line; a quick one says nothing more;
// one that never comes says the busy line once, then the limit's.
TEST(SlowRecognition, TheBusyLineComesOncePerRecognition) {
  for (const RecogniserCase& r : kRecognisers) {
    SCOPED_TRACE(r.name);
    test::TempDir dir;
    const std::string wav = test::writeFile(dir.file("rec.wav"), wavBytes(tone(8000, 300)));
    const auto recogniser = makeRecogniser(r);
    const std::string url = recogniser->url();
    SpeechToText stt(slowConfig(url, wav));
    const std::string busy = std::string("Still waiting for the recogniser after 0.3 s (") +
                             (r.server ? url : "whisper-cli") + "): it is busy or slow\n";

    recogniser->next(0);
    Heard h = transcribeOnce(stt, wav);
    EXPECT_EQ(h.out, "Transcribing...\nYou: Ahoj, jak se máš?\n");

    recogniser->next(0.8);
    h = transcribeOnce(stt, wav);
    EXPECT_EQ(h.out, "Transcribing...\n" + busy + "You: Ahoj, jak se máš?\n");
    EXPECT_EQ(h.err, "");

    recogniser->next(-1);
    h = transcribeOnce(stt, wav);
    EXPECT_EQ(h.text, "");
    EXPECT_EQ(h.out, "Transcribing...\n" + busy);
    EXPECT_EQ(h.err, limitLine(r, url));
  }
}

// A recording whose recognition ran into the limit is heard with the next
// one (the kept audio, a short quiet, the new recording, as one file); a
// second limit keeps both; once the words are taken, the next recording is
// heard alone.
TEST(SlowRecognition, TheRecordingIsKeptAndHeardWithTheNextOne) {
  for (const RecogniserCase& r : kRecognisers) {
    SCOPED_TRACE(r.name);
    test::TempDir dir;
    const std::string wav = dir.file("rec.wav");
    const auto recogniser = makeRecogniser(r);
    const std::string url = recogniser->url();
    SpeechToText stt(slowConfig(url, wav));
    const std::vector<int16_t> a = tone(8000, 100);  // 0.5 s
    const std::vector<int16_t> b = tone(4000, 200);  // 0.25 s
    const std::vector<int16_t> c = tone(1600, 300);  // 0.1 s

    test::writeFile(wav, wavBytes(a));
    recogniser->next(-1);
    Heard h = transcribeOnce(stt, wav);
    EXPECT_EQ(h.text, "");
    EXPECT_EQ(h.err, limitLine(r, url));
    EXPECT_TRUE(stt.keepsRecording());

    test::writeFile(wav, wavBytes(b));
    recogniser->next(-1);
    h = transcribeOnce(stt, wav);
    EXPECT_EQ(h.out.rfind("With 0.5 s kept from before\nTranscribing...\n", 0), 0u) << h.out;
    EXPECT_EQ(h.err, limitLine(r, url));

    test::writeFile(wav, wavBytes(c));
    recogniser->next(0);
    h = transcribeOnce(stt, wav);
    EXPECT_EQ(h.text, "Ahoj, jak se máš?");
    EXPECT_EQ(h.out, "With 1.25 s kept from before\nTranscribing...\nYou: Ahoj, jak se máš?\n");
    EXPECT_EQ(h.err, "");
    // Not let go of until the words are the turn's.
    EXPECT_TRUE(stt.keepsRecording());
    stt.settleKept();
    EXPECT_FALSE(stt.keepsRecording());

    h = transcribeOnce(stt, wav);
    EXPECT_EQ(h.out, "Transcribing...\nYou: Ahoj, jak se máš?\n");

    const std::vector<std::string> expected = {wavBytes(a), wavBytes(joinedRecording(a, b)),
                                               wavBytes(joinedRecording(joinedRecording(a, b), c)),
                                               wavBytes(c)};
    const std::vector<std::string> heard = recogniser->heard();
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
      EXPECT_TRUE(heard[i] == expected[i])
          << "recognition " << i << ": " << heard[i].size() << " bytes, not " << expected[i].size();
    }
  }
}

// Copies of a SpeechToText (one per job of a turn) share what is kept.
TEST(SlowRecognition, CopiesShareTheKeptRecording) {
  test::TempDir dir;
  const std::string wav = test::writeFile(dir.file("rec.wav"), wavBytes(tone(1600, 5)));
  ServerRecogniser recogniser;
  SpeechToText original(slowConfig(recogniser.url(), wav));
  recogniser.next(-1);
  SpeechToText first = original;
  transcribeOnce(first, wav);
  SpeechToText second = original;
  EXPECT_TRUE(second.keepsRecording());
  recogniser.next(0);
  EXPECT_EQ(transcribeOnce(second, wav).text, "Ahoj, jak se máš?");
  second.settleKept();
  EXPECT_FALSE(original.keepsRecording());
}

}  // namespace
}  // namespace vesperin
