// The pure pieces of synthesis by piper's HTTP server: the request body, the
// WAV check and one line per way an exchange fails. Whole exchanges with the
// server stand-in are in talvane_stream_test.
#include "speak/speech_server.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesperin {
namespace {

TEST(SpeechServer, TheBodyIsJsonAndTheAnswerAWavFile) {
  EXPECT_EQ(speechRequestBody("Ahoj \"R1\"\n\xff"),
            "{\"text\":\"Ahoj \\\"R1\\\"\\n\xEF\xBF\xBD\"}");
  EXPECT_TRUE(looksLikeWav(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)));
  EXPECT_FALSE(looksLikeWav("RIFF"));
  EXPECT_FALSE(looksLikeWav("<html>not a voice</html>"));
}

TEST(SpeechServerFailure, OneLinePerVerdictAndNoneForAStop) {
  const std::string url = "http://user:secret@127.0.0.1:5000/";
  const std::string shownUrl = "http://user:***@127.0.0.1:5000/";
  const std::string wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
  const std::string page = "<!doctype html>\n<title>500</title>\n" + std::string(300, 'x');
  struct Case {
    const char* name;
    ExchangeOutcome outcome;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"a WAV file", {ExchangeVerdict::kDone, "No error", 200, wav}, std::nullopt},
      {"a stop", {ExchangeVerdict::kStopped, "Operation was aborted", 0, ""}, std::nullopt},
      {"a cancellation",
       {ExchangeVerdict::kCancelled, "Operation was aborted", 0, ""},
       std::nullopt},
      {"refused",
       {ExchangeVerdict::kTransportFailed, "Couldn't connect to server", 0, ""},
       "Piper server not answering at " + shownUrl + ": Couldn't connect to server"},
      {"a status with its page on one line",
       {ExchangeVerdict::kBadStatus, "No error", 500, page},
       "Piper server HTTP status 500: <!doctype html> <title>500</title> " + std::string(165, 'x') +
           " [135 more bytes]"},
      {"not a WAV file",
       {ExchangeVerdict::kDone, "No error", 200, "<html>\x1b[2J</html>"},
       "Piper server answer is not a WAV file: <html>\\x1b[2J</html>"},
      {"too large",
       {ExchangeVerdict::kTooLarge, "Failure writing output to destination", 200, ""},
       "Piper server answer larger than 67108864 bytes"},
      {"could not be set up",
       {ExchangeVerdict::kCannotSetUp, "Failed initialization", 0, ""},
       "Piper server request could not be set up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(speechServerFailure(url, c.outcome), c.message);
  }
}

}  // namespace
}  // namespace vesperin
