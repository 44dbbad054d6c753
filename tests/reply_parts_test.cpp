// The chat part of every turn against the chat server stand-in on
// 127.0.0.1: the reply handed over in parts on the turn's thread while the
// reader thread still reads it, a whole reply as one part, failures, the
// reply bound, a quiet stream, a cancelled turn, a speaker that gives up or
// throws.
#include "chat/reply_parts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cancellation.hpp"
#include "chat/chat_history.hpp"
#include "chat_server.hpp"
#include "tts_support.hpp"
#include "turn/entry.hpp"

namespace vesperin {
namespace {

using test::ChatServer;
using test::ScriptedAnswer;
using test::streamedAnswer;

LlmConfig chatConfig(const std::string& url, bool streamed, int32_t maxChars = kMaxReplyChars) {
  LlmConfig config = makeVoiceNodeConfig({}).llm;
  config.url = url;
  config.streamReply = streamed;
  config.maxReplyChars = maxChars;
  return config;
}

TEST(ReplyParts, EachPartInOrderAndTheFailuresInOneLine) {
  const std::string errorDocument = R"({"error":{"code":400,"message":"bad"}})";
  struct Case {
    const char* name;
    bool streamed;
    ScriptedAnswer answer;
    int32_t maxChars;
    std::size_t sayUntil;  // say returns false on this part (counted from 1); 0: never
    std::vector<std::string> parts;
    bool failed;
    std::string out;
    std::string err;
    std::string history;  // the assistant message kept, empty for none
    // The turn's cancellation is raised this long after the first part is
    // said; negative: never.
    int cancelAfterFirstMs = -1;
  };
  const std::string cut = "Reply longer than 10 characters: the rest is not spoken\n";
  const std::vector<Case> cases = {
      {"a whole reply is one part, as it is",
       false,
       {200, ChatServer::completionBody("  Dobrý den. Jak se máte?")},
       kMaxReplyChars,
       0,
       {"  Dobrý den. Jak se máte?"},
       false,
       "",
       "",
       "  Dobrý den. Jak se máte?"},
      {"a streamed reply sentence by sentence",
       true,
       streamedAnswer({"Dobrý", " den.", " ", " Jak se", " máte?  "}, 0.01),
       kMaxReplyChars,
       0,
       {"Dobrý den.", "Jak se máte?"},
       false,
       "",
       "",
       "Dobrý den.  Jak se máte?  "},
      {"a speaker that gives up takes no more, the reply is read on",
       true,
       streamedAnswer({"Jedna.", " Dva.", " Tři."}, 0.01),
       kMaxReplyChars,
       1,
       {"Jedna."},
       false,
       "",
       "",
       "Jedna. Dva. Tři."},
      {"a stream cut in the middle",
       true,
       streamedAnswer({"První věta.", " Druhá", " věta."}, 0.05, 2),
       kMaxReplyChars,
       0,
       {"První věta."},
       true,
       "",
       "LLM request failed: HTTP request failed: Transferred a partial file\n",
       ""},
      {"an error status",
       true,
       {400, errorDocument},
       kMaxReplyChars,
       0,
       {},
       true,
       "",
       "LLM request failed: LLM HTTP status 400 Response: " + errorDocument + "\n",
       ""},
      {"a whole reply over the bound",
       false,
       {200, ChatServer::completionBody("Čtyři slova. Pět slov.")},
       10,
       0,
       {"Čtyři slov"},
       false,
       cut,
       "",
       "Čtyři slova. Pět slov."},
      // The second sentence waits only for the white space after it, and
      // the stream goes quiet for 3 s: the sentence is said in the quiet,
      // before the turn is cancelled 2.5 s after the first sentence.
      {"a sentence complete when the stream goes quiet",
       true,
       streamedAnswer({"První věta. Druhá věta.", " Třetí."}, 3.0),
       kMaxReplyChars,
       0,
       {"První věta.", "Druhá věta."},
       true,
       "",
       "",
       "",
       2500},
      // A cancellation ends the reply as a stop does, the node running on.
      {"the turn cancelled",
       true,
       streamedAnswer({"Jedna.", " Dva.", " Tři.", " Čtyři."}, 0.5),
       kMaxReplyChars,
       0,
       {"Jedna."},
       true,
       "",
       "",
       "",
       0},
      {"a streamed reply over the bound",
       true,
       streamedAnswer({"Ano.", " Čtyři slova.", " Pět slov."}, 0.01),
       10,
       0,
       {"Ano.", "Čtyři"},
       false,
       cut,
       "",
       "Ano. Čtyři slova."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatServer server({c.answer});
    LLM llm(chatConfig(server.url(), c.streamed, c.maxChars));
    ChatHistory chatHistory;
    const TurnStop stop{};
    Cancellation turn;
    const CancellationScope scope(turn);
    std::vector<std::string> said;
    ChatOutcome outcome;
    std::thread canceller;
    {
      test::CapturedOutput output;
      outcome = chatInParts(llm, chatHistory, "Otázka", stop, [&](const std::string& part) {
        said.push_back(part);
        if (said.size() == 1 && c.cancelAfterFirstMs >= 0) {
          canceller = std::thread([&turn, ms = c.cancelAfterFirstMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            turn.cancel();
          });
        }
        return said.size() != c.sayUntil;
      });
      if (canceller.joinable()) canceller.join();
      EXPECT_EQ(output.out(), c.out);
      EXPECT_EQ(output.err(), c.err);
    }
    EXPECT_EQ(said, c.parts);
    EXPECT_EQ(outcome.failed, c.failed);
    const std::vector<ChatMessage>& history = chatHistory.messages();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().content, "Otázka");
    EXPECT_EQ(history.size(), c.history.empty() ? 1u : 2u);
    EXPECT_EQ(history.size() > 1 ? history.back().content : "", c.history);
  }
}

// The reply's text as a model streams it: one word a token, the white space
// before it.
std::vector<std::string> wordTokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find(' ', from + 1);
    if (end == std::string::npos) end = text.size();
    tokens.push_back(text.substr(from, end - from));
    from = end;
  }
  return tokens;
}

// A streamed reply is said as its first clause, then whole sentences: every
// word of it said once, in order, nothing added; each part told ahead before
// it is said, in the same order; the history keeps the whole reply.
TEST(ReplyParts, TheFirstClauseThenWholeSentencesEachSaidOnce) {
  struct Case {
    std::string text;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"Dobrý den, mám se výborně. Jak se máte?",
       {"Dobrý den,", "mám se výborně.", "Jak se máte?"}},
      {"Ano, rozumím. Hned to bude, počkejte.", {"Ano, rozumím.", "Hned to bude, počkejte."}},
      {"Je 3,5 stupně, venku prší.", {"Je 3,5 stupně,", "venku prší."}},
      {"Dobrý den – rád vás vidím. A vy?", {"Dobrý den –", "rád vás vidím.", "A vy?"}},
      {"Zítra v 10:30 přijdu; počkejte. Děkuji, nashledanou.",
       {"Zítra v 10:30 přijdu;", "počkejte.", "Děkuji, nashledanou."}},
      {"Nevím. Snad ano, snad ne.", {"Nevím.", "Snad ano, snad ne."}},
      {"Narodil se 1. května, tj. v létě. Ano.", {"Narodil se 1. května,", "tj. v létě.", "Ano."}},
      {"Řekl: „Ano.“ Pak odešel.", {"Řekl: „Ano.“", "Pak odešel."}},
      {"Dobrý den", {"Dobrý den"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ChatServer server({streamedAnswer(wordTokens(c.text), 0.005)});
    LLM llm(chatConfig(server.url(), true));
    ChatHistory chatHistory;
    const TurnStop stop{};
    std::mutex aheadLock;
    std::vector<std::string> ahead;
    std::vector<std::string> said;
    std::vector<std::size_t> toldAheadWhenSaid;
    const ChatOutcome outcome = chatInParts(
        llm, chatHistory, "Otázka", stop,
        [&](const std::string& part) {
          const std::lock_guard<std::mutex> guard(aheadLock);
          said.push_back(part);
          toldAheadWhenSaid.push_back(ahead.size());
          return true;
        },
        [&](const std::string& part) {
          const std::lock_guard<std::mutex> guard(aheadLock);
          ahead.push_back(part);
        });
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(said, c.parts);
    EXPECT_EQ(ahead, c.parts);
    for (std::size_t i = 0; i < said.size(); ++i) EXPECT_GT(toldAheadWhenSaid[i], i);
    std::string joined;
    for (const std::string& part : said) joined += (joined.empty() ? "" : " ") + part;
    EXPECT_EQ(joined, c.text);
    EXPECT_EQ(outcome.reply, c.text);
    ASSERT_EQ(chatHistory.messages().size(), 2u);
    EXPECT_EQ(chatHistory.messages().back().content, c.text);
  }
}

// The first clause is said as soon as its mark arrives, and a sentence that
// its point ends beyond doubt as soon as the point does: neither waits for
// the next token, a second later.
TEST(ReplyParts, APartIsSaidAsSoonAsItsLastTokenArrives) {
  ChatServer server(
      {streamedAnswer({"Dobrý den,", " mám se výborně.", " Jak se máte?", " Dobře."}, 1.0)});
  LLM llm(chatConfig(server.url(), true));
  ChatHistory chatHistory;
  const TurnStop stop{};
  std::vector<std::chrono::steady_clock::time_point> saidAt;
  std::vector<std::string> said;
  chatInParts(llm, chatHistory, "Otázka", stop, [&](const std::string& part) {
    said.push_back(part);
    saidAt.push_back(std::chrono::steady_clock::now());
    return true;
  });
  ASSERT_EQ(said,
            (std::vector<std::string>{"Dobrý den,", "mám se výborně.", "Jak se máte?", "Dobře."}));
  // A token a second: each part a second after the one before, not two.
  for (std::size_t i = 1; i < saidAt.size(); ++i) {
    const auto apart = saidAt[i] - saidAt[i - 1];
    EXPECT_GT(apart, std::chrono::milliseconds(700)) << i;
    EXPECT_LT(apart, std::chrono::milliseconds(1500)) << i;
  }
}

// Standard error while it lives, safe to read while another thread writes.
class SharedErr : public std::streambuf {
 public:
  SharedErr() : old(std::cerr.rdbuf(this)) {}
  ~SharedErr() override { std::cerr.rdbuf(old); }
  SharedErr(const SharedErr&) = delete;
  SharedErr& operator=(const SharedErr&) = delete;

  std::string text() {
    const std::lock_guard<std::mutex> lock(mutex);
    return written;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return c;
    const std::lock_guard<std::mutex> lock(mutex);
    written += static_cast<char>(c);
    return c;
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    const std::lock_guard<std::mutex> lock(mutex);
    written.append(bytes, static_cast<std::size_t>(count));
    return count;
  }

 private:
  std::mutex mutex;
  std::string written;
  std::streambuf* old;
};

// An endless reply without a sentence end: once the answer has failed at its
// limit (reported while the first part is still being said), nothing is said
// beyond that part, though far more had been read; with the bound, the reply
// is cut long before that.
TEST(ReplyParts, ARunawayReplySaysNoMoreThanItsBound) {
  const std::vector<std::string> pieces(6000, std::string(203, 'x'));
  const std::string failed = std::string("LLM request failed: ") + kAnswerTooLargeMessage + "\n";
  for (const int32_t maxChars : {0, kMaxReplyChars}) {
    SCOPED_TRACE(maxChars);
    ChatServer server({streamedAnswer(pieces)});
    LLM llm(chatConfig(server.url(), true, maxChars));
    ChatHistory chatHistory;
    const TurnStop stop{};
    std::size_t saidChars = 0;
    std::size_t parts = 0;
    test::CapturedOutput output;
    SharedErr err;
    const ChatOutcome outcome =
        chatInParts(llm, chatHistory, "Otázka", stop, [&](const std::string& part) {
          // Without the bound, the first part is said until the failure is told.
          for (int i = 0; maxChars == 0 && parts == 0 && err.text().empty() && i < 3000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          saidChars += part.size();
          ++parts;
          return true;
        });
    if (maxChars == 0) {
      EXPECT_TRUE(outcome.failed);
      EXPECT_EQ(parts, 1u);
      EXPECT_EQ(err.text(), failed);
    } else {
      EXPECT_FALSE(outcome.failed);
      EXPECT_EQ(saidChars, static_cast<std::size_t>(kMaxReplyChars));
      EXPECT_EQ(output.out(), "Reply longer than 4000 characters: the rest is not spoken\n");
      EXPECT_EQ(err.text(), "");
    }
  }
}

// An exception of the speaker passes out once the reader is joined; the
// reader's exchange is aborted, also while the server sends nothing (here
// for a minute after the first sentence).
TEST(ReplyParts, AnExceptionOfTheSpeakerPassesOutAfterTheReader) {
  ScriptedAnswer quiet = streamedAnswer({"Jedna. ", " Dva."}, 60.0);
  quiet.firstUnpaced = true;
  for (const ScriptedAnswer& answer :
       {streamedAnswer({"Jedna.", " Dva.", " Tři.", " Čtyři."}, 0.05), quiet}) {
    ChatServer server({answer});
    LLM llm(chatConfig(server.url(), true));
    ChatHistory chatHistory;
    const TurnStop stop{};
    test::CapturedOutput output;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(chatInParts(llm, chatHistory, "Otázka", stop,
                             [](const std::string&) -> bool { throw std::runtime_error("lost"); }),
                 std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(output.err(), "");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace vesperin
