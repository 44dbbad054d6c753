// Streamed turns of the real talvane binary in the private robot network:
// the reply spoken sentence by sentence while the chat stand-in still writes
// it, and every way a stream can go wrong, each followed by a good turn.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "piper_server.hpp"
#include "voice_rig.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::kListening;
using test::kPlaybackFinished;
using test::ScriptedAnswer;
using test::streamedAnswer;
using test::VoiceRig;

// Drives the node through scripted chat answers in a VoiceRig with streaming on, then ends it with
// SIGTERM and expects exit code 0. The checks work on text: the spoken lines and message counts
// from standard output, the exact standard error, the requests the chat server got and, in one
// test, the timing log. Output piles up over a node's life, so waits and expectations count from
// its start, and turn numbers must rise by one with each utterance. The stop tests signal in the
// middle of a turn, the others once the node listens again.
const std::map<std::string, std::string> kStreamed = {{"TALVANE_REPLY_STREAM", "on"}};

// The "R1: " lines of `out`, in order.
std::vector<std::string> spokenLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // The match includes the newline before "R1: ", so the words inside another line don't count.
  // Its five characters are what the +5 and -5 below skip: in "\nR1: Ano.\n" the match is at 0,
  // the end at 9, and 9 - 0 - 5 leaves the 4 characters of "Ano.".
  while ((at = out.find("\nR1: ", at)) != std::string::npos) {
    const std::size_t end = out.find('\n', at + 1);
    lines.push_back(out.substr(at + 5, end - at - 5));
    // Resuming on the closing newline, not after it, lets that newline open the next match, so two
    // spoken lines in a row are both found. An unterminated last line gives npos here, which ends
    // the loop.
    at = end;
  }
  return lines;
}

// The assistant messages the chat server received in request `index`.
std::vector<std::string> assistantMessages(VoiceRig& rig, std::size_t index) {
  std::vector<std::string> texts;
  const auto requests = rig.server()->requests();
  if (index >= requests.size()) {
    // A non-fatal failure: the test is marked failed and the caller compares against an empty
    // list, with no read past the end of the requests.
    ADD_FAILURE() << requests.size() << " requests";
    return texts;
  }
  const auto messages = nlohmann::json::parse(requests[index].body)["messages"];
  for (const auto& message : messages) {
    if (message["role"] == "assistant") texts.push_back(message["content"].get<std::string>());
  }
  return texts;
}

class StreamedNode : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  }

  // One turn: an utterance, then the node listening again.
  void turn(VoiceRig& rig, std::size_t turnNumber) {
    rig.utter();
    // The node reports listening once before the first utterance, so the end of turn n is report n
    // + 1. A failed assertion leaves this helper only; the calling test runs on.
    ASSERT_TRUE(rig.waitForOut(kListening, turnNumber + 1, 60s))
        << rig.node().out() << rig.node().err();
  }
};

TEST_F(StreamedNode, EverySentenceInOrderUnderOneStreamAndTheSameHistory) {
  // The pieces cut sentences at awkward places: words and full stops arrive apart, and the "1." of
  // the date must not be taken for a sentence end, so nine pieces make four sentences.
  const std::vector<std::string> pieces = {"Dobrý",   " den.",   " Jak",          " se", " máte?",
                                           " Mám se", " dobře!", " Je 1. května", "."};
  VoiceRig rig({streamedAnswer(pieces, 0.1), test::replyWith("Ano.")});
  // mkdtemp writes the name it chose over the six X's, so this has to be a writable array, not a
  // pointer to a literal.
  char traceDir[] = "/tmp/talvane_stream_trace.XXXXXX";
  ASSERT_NE(mkdtemp(traceDir), nullptr);
  const std::string tracePath = std::string(traceDir) + "/trace.log";
  std::map<std::string, std::string> env = kStreamed;
  env["TALVANE_TIMING_LOG"] = tracePath;
  rig.startNode(env);
  turn(rig, 1);
  turn(rig, 2);
  rig.node().signal(SIGTERM);
  EXPECT_EQ(test::exitCode(rig.node().wait(10s)), 0);
  const std::string out = rig.node().out();
  EXPECT_EQ(spokenLines(out), (std::vector<std::string>{"Dobrý den.", "Jak se máte?",
                                                        "Mám se dobře!", "Je 1. května.", "Ano."}));
  // One playback for the whole streamed reply: the chunks numbered on, one
  // final wait.
  const std::string first = out.substr(0, out.find("R1: Ano."));
  // One for each of the two turns; a playback for each sentence would give five.
  EXPECT_EQ(rig.countOut("All TTS chunks submitted\n"), 2u);
  // Chunks are numbered from 0, so four short sentences reach chunk 3 only if the numbering runs
  // on from one sentence to the next.
  EXPECT_NE(first.find("Sending TTS chunk 3: "), std::string::npos) << first;
  // The first and the last find agree only when the text doesn't occur twice.
  EXPECT_EQ(first.find(kPlaybackFinished), first.rfind(kPlaybackFinished));
  EXPECT_NE(first.find("Latency: "), std::string::npos);
  EXPECT_EQ(rig.node().err(), "");
  // The next request carries the whole reply as one assistant message.
  EXPECT_EQ(assistantMessages(rig, 1),
            std::vector<std::string>{"Dobrý den. Jak se máte? Mám se dobře! Je 1. května."});
  // The trace marks every sentence's synthesis and first chunk, and the
  // reply's last chunk.
  std::ifstream traceFile(tracePath);
  // The log holds one line a turn, in turn order.
  std::string firstTrace;
  std::string secondTrace;
  std::getline(traceFile, firstTrace);
  std::getline(traceFile, secondTrace);
  // Starts after the "partN_" of its first mark, which the patterns below put in front for each
  // sentence.
  const std::string part =
      "synthesis_started=[0-9]+ part\\d_synthesis_ended=[0-9]+ "
      "part\\d_first_chunk_accepted=[0-9]+ part\\d_audio_ends=[0-9]+";
  const std::string parts = " last_chunk_sent=[0-9]+ part1_" + part + " part2_" + part + " part3_" +
                            part + " part4_" + part;
  // The end anchor rules out a fifth part after the four sentences.
  EXPECT_TRUE(std::regex_search(firstTrace, std::regex(parts + "$"))) << firstTrace;
  // A reply that came as one whole document is traced in the same form, as a single part.
  EXPECT_TRUE(
      std::regex_search(secondTrace, std::regex(" last_chunk_sent=[0-9]+ part1_" + part + "$")))
      << secondTrace;
  std::remove(tracePath.c_str());
  rmdir(traceDir);
}

TEST_F(StreamedNode, EveryBrokenStreamIsReportedAndTheNextTurnAnswered) {
  const std::string errorDocument = R"({"error":{"code":400,"message":"bad"}})";
  const std::string errorMember = R"({"code":500,"message":"Context size has been exceeded."})";
  // The error event takes the place of the third piece. The two pieces before it hold no sentence
  // end, so nothing is spoken and the words appear only in the error message.
  ScriptedAnswer erring = streamedAnswer({"Začínám", " odpovídat a", " dál."}, 0.05);
  erring.errorAfter = 2;
  erring.errorMember = errorMember;
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::vector<std::string> spoken;
    std::string err;
  };
  // Sentences completed before a failure stay spoken, while an unfinished rest is dropped: the cut
  // stream speaks "První věta." but not "Druhá". The last two cases are no failures: a server that
  // ignores the wish for a stream is still spoken by sentences, and the full stops inside a think
  // block release nothing, even with its tags split over pieces.
  const std::vector<Case> cases = {
      {"cut in the middle",
       streamedAnswer({"První věta.", " Druhá", " věta."}, 0.05, 2),
       {"První věta."},
       "LLM request failed: HTTP request failed: Transferred a partial file\n"},
      {"an error status",
       {400, errorDocument},
       {},
       "LLM request failed: LLM HTTP status 400 Response: " + errorDocument + "\n"},
      {"an error event after the first words",
       erring,
       {},
       "LLM request failed: LLM stream error after \"Začínám odpovídat a\": {\"error\":" +
           errorMember + "}\n"},
      {"a plain document",
       test::replyWith("Celá odpověď. Najednou."),
       {"Celá odpověď.", "Najednou."},
       ""},
      {"a think block split over deltas",
       streamedAnswer({"<th", "ink>Tajné. Úvaha.</th", "ink>", "Veřejné."}, 0.05),
       {"Veřejné."},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceRig rig({c.answer, test::replyWith("Dobře.")});
    rig.startNode(kStreamed);
    turn(rig, 1);
    turn(rig, 2);
    rig.node().signal(SIGTERM);
    EXPECT_EQ(test::exitCode(rig.node().wait(10s)), 0);
    std::vector<std::string> spoken = c.spoken;
    spoken.push_back("Dobře.");
    EXPECT_EQ(spokenLines(rig.node().out()), spoken);
    // Compared whole after both turns, so the failure must be told exactly once and the good turn
    // must add nothing.
    EXPECT_EQ(rig.node().err(), c.err);
  }
}

// A stop while the stream still arrives, and one during a sentence's
// synthesis: the node ends within the bound a stop has.
TEST_F(StreamedNode, AStopInTheMiddleOfAStreamEndsTheNode) {
  for (const bool duringSynthesis : {false, true}) {
    SCOPED_TRACE(duringSynthesis ? "during synthesis" : "while the stream arrives");
    VoiceRig rig({streamedAnswer({"Jedna.", " Dva.", " Tři.", " Čtyři."}, 2.0)});
    rig.startNode(kStreamed);
    // Armed before the utterance, so that the turn's first synthesis already hangs.
    if (duringSynthesis) rig.arm("piper", "sleep");
    rig.utter();
    if (duringSynthesis) {
      ASSERT_TRUE(rig.waitUntilRunning("piper", 30s)) << rig.node().out();
    } else {
      // The first sentence's chunk has been accepted while later sentences are still to come.
      ASSERT_TRUE(rig.waitForOut("PlayStream returned 0\n", 1, 30s)) << rig.node().out();
    }
    rig.node().signal(SIGTERM);
    EXPECT_EQ(test::exitCode(rig.node().wait(5s)), 0) << rig.node().out();
    // The line is printed before its synthesis ends, so the first sentence counts in both cases,
    // even when it never reached the speaker.
    EXPECT_EQ(spokenLines(rig.node().out()).size(), 1u);
  }
}

using test::PiperServer;

TEST_F(StreamedNode, PipersServerSpeaksAndEachOfItsFailuresEndsOnlyTheTurn) {
  // Declared before the rig and so destroyed after it: the server outlives the node that calls it.
  PiperServer piper;
  const ScriptedAnswer answer = streamedAnswer({"Jedna věta.", " Druhá věta."}, 0.05);
  VoiceRig rig({answer});
  rig.startNode({{"TALVANE_REPLY_STREAM", "on"}, {"TALVANE_PIPER_URL", piper.url()}});
  turn(rig, 1);
  const std::string notSpoken = "The reply was not spoken\n";
  struct Case {
    const char* mode;
    std::string err;
  };
  // The last message is taken from libcurl itself, so it follows the wording of the library in
  // use.
  const std::vector<Case> cases = {
      {"status",
       "Piper server HTTP status 500: <!doctype html> <html lang=en> <title>500 Internal Server "
       "Error</title> <h1>Internal Server Error</h1> \n"},
      {"notwav", "Piper server answer is not a WAV file: <html><body>not a voice</body></html>\n"},
      {"close", "Piper server not answering at " + piper.url() + ": " +
                    curl_easy_strerror(CURLE_GOT_NOTHING) + "\n"},
  };
  std::string err;
  std::size_t turns = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The mode holds for one synthesis: the failed turn uses it up on its first sentence, and the
    // next turn speaks again without a reset.
    piper.arm(c.mode);
    turn(rig, ++turns);
    // Standard error is never cleared, so the expected text grows with each failure; the same text
    // after the good turn shows that it added nothing.
    err += c.err + notSpoken;
    EXPECT_EQ(rig.node().err(), err);
    turn(rig, ++turns);
    EXPECT_EQ(rig.node().err(), err);
  }
  rig.node().signal(SIGTERM);
  EXPECT_EQ(test::exitCode(rig.node().wait(10s)), 0);
  // Good turns speak both sentences; a failed one only tries the first.
  const std::vector<std::string> spoken = spokenLines(rig.node().out());
  // Turn 1 and the one after each of the three failures are good: 4 turns of 2 lines, plus 3
  // failed turns of 1 line, make 11.
  EXPECT_EQ(spoken.size(), 2u * 4 + 3);
  EXPECT_EQ(rig.countOut("TTS playback finished\n"), 4u);
}

// A stop while the reader still works on one delta of 900,000 characters
// without a sentence end ends the node within the bound a stop has.
TEST_F(StreamedNode, AStopWhileTheReaderCutsAHugeDeltaEndsTheNode) {
  VoiceRig rig({streamedAnswer({std::string(900000, 'x')})});
  rig.startNode(kStreamed);
  rig.utter();
  ASSERT_TRUE(rig.waitForOut("You: ", 1, 30s)) << rig.node().out();
  rig.node().signal(SIGTERM);
  EXPECT_EQ(test::exitCode(rig.node().wait(5s)), 0) << rig.node().out();
  // The signal races with the reader, so the stop may come before or after a first piece is handed
  // on to be spoken; both are accepted.
  EXPECT_LE(spokenLines(rig.node().out()).size(), 1u);
}

}  // namespace
}  // namespace vesperin
