// Transcription by a recognition server: the pure pieces with the answers a
// real whisper-server gave, and whole exchanges of SpeechToText::transcribe
// with the server stand-in on 127.0.0.1.
#include "listen/recognition_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/error_line.hpp"
#include "base/timing_recorder.hpp"
#include "fixture_file.hpp"
#include "listen/stt.hpp"
#include "temp_files.hpp"
#include "wav.hpp"
#include "whisper_server.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::readFixture;
using test::WhisperAnswer;
using test::WhisperServer;

TEST(RecognitionServerUrl, OnlyHttpAndHttpsNameAServer) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8081/inference", true},
      {"https://asr.example/inference", true},
      {"HTTP://127.0.0.1:8081/inference", true},
      {"Https://host/x", true},
      {"/opt/vesperin/whisper.cpp/build/bin/whisper-cli", false},
      {"whisper-cli", false},
      {"", false},
      {"http:/127.0.0.1/inference", false},
      {"httpx://host/", false},
      {"ftp://host/inference", false},
      {"./http://host/", false},
      {" http://host/", false},
  };
  for (const auto& [text, server] : cases) {
    EXPECT_EQ(isRecognitionServerUrl(text), server) << text;
  }
}

TEST(RecognitionServerUrl, RootKeepsSchemeHostAndPort) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8081/inference", "http://127.0.0.1:8081/"},
      {"http://127.0.0.1:8081", "http://127.0.0.1:8081/"},
      {"https://asr.example/a/b/inference?x=1", "https://asr.example/"},
      {"http://[::1]:8081/inference", "http://[::1]:8081/"},
      {"http://host?q", "http://host/"},
      {"HTTP://host#f", "HTTP://host/"},
  };
  for (const auto& [url, root] : cases) EXPECT_EQ(recognitionServerRoot(url), root) << url;
}

// The list is compared in order, and the same three fields are expected in that order behind the
// file part of a real post.
TEST(RecognitionForm, TemperatureZeroJsonAndTheLanguage) {
  SttConfig config;
  config.language = "cs";
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(recognitionFormFields(config),
            (Fields{{"temperature", "0.0"}, {"response_format", "json"}, {"language", "cs"}}));
}

struct AnswerCase {
  const char* name;
  std::string body;
  // No value means the body is not a transcript. An empty string is a valid one, as for { "text" :
  // "" }.
  std::optional<std::string> text;
};

TEST(RecognitionAnswer, TheTextOfAJsonObjectAndNothingElse) {
  const std::vector<AnswerCase> cases = {
      {"a real answer: leading blank, escaped line feed, raw UTF-8",
       readFixture("whisper-server/inference-200-json.json"),
       " passar Krishna\xc3\x83 serio \xd1\x80\xd1\x8f\xd0\xb4\xd0\xbe\xd0\xbc\n"},
      {"escapes and surrogate pairs", R"({"text":" a\"b\\c\u00e1\ud83d\ude00\t\r\n"})",
       " a\"b\\c\xc3\xa1\xf0\x9f\x98\x80\t\r\n"},
      {"other members around it", R"({"task":"transcribe","text":" x","segments":[]})", " x"},
      {"white space around the document", " \n{ \"text\" : \"\" }\n", ""},
      {"the text format answer is not JSON", readFixture("whisper-server/inference-200-text.txt"),
       std::nullopt},
      {"a plain-text error body", readFixture("whisper-server/inference-400-no-file.txt"),
       std::nullopt},
      {"empty", "", std::nullopt},
      {"cut off", R"({"text":" Ahoj)", std::nullopt},
      {"trailing garbage", R"({"text":" a"}x)", std::nullopt},
      {"an array", R"([{"text":" a"}])", std::nullopt},
      {"a bare string", R"(" a")", std::nullopt},
      {"no text member", R"({"error":"busy"})", std::nullopt},
      {"text is null", R"({"text":null})", std::nullopt},
      {"text is a number", R"({"text":3})", std::nullopt},
      {"invalid UTF-8 inside the text", "{\"text\":\" \xc3\x28\"}", std::nullopt},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseRecognitionAnswer(c.body), c.text);
  }
}

struct FailureCase {
  const char* name;
  ExchangeVerdict verdict;
  // Shows up in the message for kTransportFailed alone; the other verdicts word their line without
  // it.
  std::string transferText;
  long status;
  std::string body;
  // No value: the exchange succeeded and there is nothing to report.
  std::optional<std::string> message;
};

// The verdict is looked at before the status: a time-out that had already received status 200 is
// still a failed transfer, and an oversized answer with 200 is still too large. With kDone the
// body must parse as well, so 200 alone doesn't make a success.
TEST(RecognitionFailure, OneLinePerCase) {
  const std::string url = "http://127.0.0.1:8081/inference";
  const std::string json = readFixture("whisper-server/inference-200-json.json");
  const std::string page(3000, 'x');
  const std::string ok = "No error";
  const auto done = ExchangeVerdict::kDone;
  const auto badStatus = ExchangeVerdict::kBadStatus;
  const std::vector<FailureCase> cases = {
      {"success", done, ok, 200, json, std::nullopt},
      {"any 2xx status", done, ok, 299, json, std::nullopt},
      {"refused", ExchangeVerdict::kTransportFailed, "Couldn't connect to server", 0, "",
       "Recognition server request failed: Couldn't connect to server (" + url + ")"},
      {"time-out, with part of an answer", ExchangeVerdict::kTransportFailed, "Timeout was reached",
       200, "{\"te", "Recognition server request failed: Timeout was reached (" + url + ")"},
      {"400 with its plain-text body", badStatus, ok, 400,
       readFixture("whisper-server/inference-400-bad-audio.txt"),
       "Recognition server HTTP status 400: Invalid request"},
      {"404 of a wrong path", badStatus, ok, 404,
       readFixture("whisper-server/get-inference-404.txt"),
       "Recognition server HTTP status 404: File Not Found (/inference)"},
      {"a status with a JSON body", badStatus, ok, 500, json,
       "Recognition server HTTP status 500: " + oneLine(json)},
      {"a long body on one bounded line", badStatus, ok, 503, "a\r\nb\n" + page,
       "Recognition server HTTP status 503: " + oneLine("a\r\nb\n" + page)},
      {"200 that is not JSON", done, ok, 200, "<html>\n</html>\n",
       "Recognition server answer is not a transcript: <html> </html> "},
      {"200 empty", done, ok, 200, "", "Recognition server answer is not a transcript: "},
      {"too large, whatever libcurl said", ExchangeVerdict::kTooLarge,
       "Failure writing output to destination", 200, "{",
       "Recognition server answer larger than 1048576 bytes"},
      {"the form could not be made", ExchangeVerdict::kCannotSetUp, "Failed initialization", 0, "",
       "Recognition server request could not be set up"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = recognitionFailure(url, {c.verdict, c.transferText, c.status, c.body});
    EXPECT_EQ(message, c.message);
    if (message) {
      EXPECT_EQ(message->find('\n'), std::string::npos);
      // The body's quote is bounded by kMaxErrorLine; the other 120 bytes leave room for the words
      // before it, such as the 47 of "Recognition server answer is not a transcript: ".
      EXPECT_LE(message->size(), 100 + kMaxErrorLine + 20);
    }
  }
}

// Whole exchanges with the stand-in, as the node makes them.
class ServerTranscription : public testing::Test {
 protected:
  // Also called in the middle of a test to put the recording back. Opening the stream truncates
  // the file, so nothing of what was there before remains.
  void SetUp() override {
    wav = dir.file("vesperin_record.wav");
    // 0.5 s of a quiet ramp: any WAV the recorder could write.
    std::vector<int16_t> samples(8000);
    // Values run from 0 to 199 and start again, well inside int16_t, so the cast loses nothing.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 200);
    std::ofstream out(wav, std::ios::binary);
    writeWavPcm16(out, samples);
  }

  struct Result {
    std::string text;
    std::string out;
    std::string err;
  };

  // Keeps the recogniser's two points, as the conversation's timeline would.
  struct RecognitionTimes : TimingRecorder<SpeechInputPoint> {
    // -1 stands for a point that was never recorded; the test rules it out before it compares the
    // two times.
    int64_t started = -1;
    int64_t ended = -1;
    void record(SpeechInputPoint point, int64_t ns) override {
      if (point == SpeechInputPoint::kRecogniserStarted) started = ns;
      if (point == SpeechInputPoint::kRecogniserEnded) ended = ns;
    }
  };

  // Takes a command's path as well as a URL, since both go into whisperCli. Each call builds its
  // own SpeechToText, so a recording kept by one call can't be joined to the next one's. The
  // recorder in times must live until the call returns.
  Result transcribe(const std::string& url, RecognitionTimes* times = nullptr) {
    SttConfig config;
    config.whisperCli = url;
    config.whisperModel = dir.file("no-such-model.bin");  // not used with a server
    SpeechToText stt(config);
    stt.setTimingRecorder(times);
    // Capturing starts after the set-up, so the strings compared hold what transcribe() itself
    // printed. Each capture has to be ended before the next one of the same stream begins.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Result r;
    r.text = stt.transcribe(wav);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
  }

  test::TempDir dir;
  std::string wav;
};

TEST_F(ServerTranscription, PostsTheRecordingAndPrintsTheTranscript) {
  WhisperServer server;
  RecognitionTimes times;
  const Result r = transcribe(server.url(), &times);
  EXPECT_EQ(r.text, "Ahoj, jak se máš?");
  EXPECT_EQ(r.out, "Transcribing...\nYou: Ahoj, jak se máš?\n");
  EXPECT_EQ(r.err, "");
  ASSERT_NE(times.started, -1);
  ASSERT_NE(times.ended, -1);
  // Equal times are allowed: two readings of a clock may fall on the same tick.
  EXPECT_GE(times.ended, times.started);

  const auto requests = server.requests();
  // An ASSERT, because requests[0] below would read past the end of an empty list.
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/inference");
  ASSERT_TRUE(request.multipart);
  // The file and the three form fields.
  ASSERT_EQ(request.parts.size(), 4u);
  EXPECT_EQ(request.parts[0].name, "file");
  EXPECT_EQ(request.parts[0].filename, "vesperin_record.wav");
  EXPECT_EQ(request.parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(request.parts[0].value, test::readFile(wav));
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"temperature", "0.0"}, {"response_format", "json"}, {"language", "cs"}};
  // Part 0 is the file, so field i is part i + 1. An empty filename shows that it was sent as a
  // plain field and not as a file.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(fields[i].first);
    EXPECT_EQ(request.parts[i + 1].name, fields[i].first);
    EXPECT_EQ(request.parts[i + 1].value, fields[i].second);
    EXPECT_EQ(request.parts[i + 1].filename, "");
  }
  for (const auto& [name, value] : request.headers) {
    EXPECT_NE(name, "Expect") << "a large recording would wait for 100 Continue";
  }
}

// The same text gives the same lines as the command form, whose output is
// the same text with a leading blank and a line feed.
TEST_F(ServerTranscription, TheSameTextGivesTheSameLinesAsTheCommand) {
  const std::vector<std::string> texts = {"Ahoj, jak se máš?", "passar Krishnaã serio рядом",
                                          "dva\nřádky", "\ttab uvnitř\t", ""};
  const std::string recogniser = dir.file("whisper-cli");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // dump() escapes line feeds and tabs inside the text, so "dva\nřádky" remains valid JSON.
    const std::string answer = nlohmann::json({{"text", " " + text + "\n"}}).dump();
    WhisperServer server({{200, answer}});
    // The quoted 'EOF' stops the shell from expanding anything in the text. For "dva\nřádky" the
    // script prints " dva\nřádky\n", exactly what the JSON answer decodes to, and for "" both give
    // a blank and a line feed.
    test::writeFile(recogniser, "#!/bin/sh\ncat <<'EOF'\n " + text + "\nEOF\n", 0755);
    const Result fromServer = transcribe(server.url());
    const Result fromCommand = transcribe(recogniser);
    // The two forms are compared with each other, so a change in how the text is trimmed or
    // printed passes here as long as it reaches both.
    EXPECT_EQ(fromServer.text, fromCommand.text);
    EXPECT_EQ(fromServer.out, fromCommand.out);
    EXPECT_EQ(fromServer.err, "");
    EXPECT_EQ(fromCommand.err, "");
  }
}

struct ExchangeCase {
  const char* name;
  std::vector<WhisperAnswer> script;  // empty: the stand-in infers
  // All of standard error, with its closing line feed.
  std::string err;
  std::string recording;  // not empty: the file posted instead of a WAV
};

// Each failure is one line on standard error and an empty transcript; the
// next exchange with the same server then works.
TEST_F(ServerTranscription, FailuresAreOneLineAndTheNextExchangeWorks) {
  // The string is never closed. Its line feed turns into a blank in the report, hence "Ahoj "
  // before the line's own end.
  const std::string invalidJson = "{\"text\": \" Ahoj\n";
  const std::vector<ExchangeCase> cases = {
      {"400 with a plain-text body",
       {{400, readFixture("whisper-server/inference-400-no-file.txt"), "text/plain"}},
       "Recognition server HTTP status 400: Invalid request\n",
       ""},
      {"the stand-in's own 400 for a file that is not audio",
       {},
       "Recognition server HTTP status 400: Invalid request\n",
       "not a WAV file"},
      {"invalid JSON",
       {{200, invalidJson}},
       "Recognition server answer is not a transcript: {\"text\": \" Ahoj \n",
       ""},
      {"the text format instead of JSON",
       {{200, readFixture("whisper-server/inference-200-text.txt"), "text/html; charset=utf-8"}},
       "Recognition server answer is not a transcript: " +
           oneLine(readFixture("whisper-server/inference-200-text.txt")) + "\n",
       ""},
      {"an answer beyond the size limit",
       {{200, std::string(kMaxRecognitionAnswerBytes + 1, ' ')}},
       "Recognition server answer larger than 1048576 bytes\n",
       ""},
  };
  // One server for all the cases, so every good exchange follows a failed one on the same address.
  WhisperServer server;
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.setScript(c.script);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // transcribe() reads it.
    if (!c.recording.empty()) std::ofstream(wav, std::ios::binary | std::ios::trunc) << c.recording;
    const Result failed = transcribe(server.url());
    EXPECT_EQ(failed.text, "");
    EXPECT_EQ(failed.out, "Transcribing...\n");
    EXPECT_EQ(failed.err, c.err);

    SetUp();  // the recording again
    server.setScript({});
    // Counted after the failed call, so before + 1 proves that the good exchange took a single
    // post.
    const std::size_t before = server.requests().size();
    const Result next = transcribe(server.url());
    EXPECT_EQ(next.out, "Transcribing...\nYou: Ahoj, jak se máš?\n");
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(server.requests().size(), before + 1);
  }
}

TEST_F(ServerTranscription, AClosedPortIsRefusedAtOnce) {
  const std::string url = test::closedPortUrl();
  const auto start = std::chrono::steady_clock::now();
  const Result r = transcribe(url);
  // Far below any recognition limit: a refusal must come back at once and not be waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.out, "Transcribing...\n");
  EXPECT_EQ(r.err, "Recognition server request failed: Couldn't connect to server (" + url + ")\n");
}

TEST_F(ServerTranscription, AnAnswerThatNeverEndsTimesOut) {
  WhisperServer server({{200, "{\"text\":", "application/json", 0, true}});
  SttConfig config;
  config.whisperCli = server.url();
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  // Called directly to give the limit of 1 s as an argument. At this level a time-out is reported
  // as a failed transfer; the line about a kept recording comes from transcribe().
  const auto text = recogniseOnServer(config, wav, 1);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(text);
  // The lower bound sits a little under the limit to allow for timer rounding; the upper one is
  // wide so that a loaded machine still passes.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(err, "Recognition server request failed: Timeout was reached (" + server.url() + ")\n");

  // The server is still there for the next utterance.
  server.setScript({});
  testing::internal::CaptureStderr();
  // The raw text, with the blank and line feed that transcribe() would remove.
  EXPECT_EQ(recogniseOnServer(config, wav, 1), " Ahoj, jak se máš?\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The check sends a GET to the root and not a post to /inference, so it needs no recording and
// starts no recognition.
TEST(RecognitionServerCheck, AServerAnswersAndAClosedPortSaysWhatToStart) {
  WhisperServer server;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(recognitionServerAnswers(server.url()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/");

  const std::string url = test::closedPortUrl();
  // The message names the root, the address that was really asked, and not the full URL as a
  // failed post does.
  const std::string root = recognitionServerRoot(url);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(recognitionServerAnswers(url));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Recognition server not answering at " + root +
                ": Couldn't connect to server\n"
                "  Start whisper-server there (sudo systemctl start whisper-server), or give the "
                "path of whisper-cli as the second argument (for the service: "
                "TALVANE_WHISPER_CLI in /etc/default/talvane).\n");
}

}  // namespace
}  // namespace vesperin
