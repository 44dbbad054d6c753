#include "chat/reply_parts.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error_line.hpp"
#include "cancellation.hpp"
#include "chat/sentence_splitter.hpp"
#include "trim.hpp"
#include "work_thread.hpp"

namespace vesperin {
namespace {

constexpr const char* kUnknownFailure = "unknown exception";
// Without its wake-up descriptor, a wait for the next part looks this often.
constexpr int64_t kUnwokenSliceMs = 100;
// How long a streamed reply may be quiet before a sentence it holds back,
// complete but for the white space after it, is spoken.
constexpr int64_t kQuietMs = 700;
// The most bytes of the reply handed to the splitter at once.
constexpr std::size_t kSliceBytes = 4096;

bool startsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// The characters (code points) of UTF-8 `text`.
std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  for (const char byte : text) count += startsCharacter(byte) ? 1 : 0;
  return count;
}

// The first `count` characters of `text`.
std::string firstCharacters(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (startsCharacter(text[i]) && seen++ == count) return text.substr(0, i);
  }
  return text;
}

// Where the slice of `text` that starts at `from` ends: at most kSliceBytes
// on, moved back to the start of a character.
std::size_t sliceEnd(const std::string& text, std::size_t from) {
  if (text.size() - from <= kSliceBytes) return text.size();
  std::size_t end = from + kSliceBytes;
  while (end > from + 1 && !startsCharacter(text[end])) --end;
  return end;
}

// The parts between the reader and the speaker: cut from the reply's text
// on the reader's side, taken in order on the speaker's. The splitter is
// shared, under the lock: the speaker takes a sentence that is complete but
// for the white space after it once the reply goes quiet.
class PartQueue {
 public:
  PartQueue(const TurnStop& turnStop, bool cutSentences, std::size_t maxCharacters,
            PartNotice partAhead, TimingRecorder<ChatPoint>* chatTiming)
      : stop(turnStop),
        sentences(cutSentences),
        maxChars(maxCharacters),
        ahead(std::move(partAhead)),
        timing(chatTiming),
        wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        splitter(SentenceSplitter::Start::kFirstClause) {}
  ~PartQueue() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
  PartQueue(const PartQueue&) = delete;
  PartQueue& operator=(const PartQueue&) = delete;

  // The reader: the next piece of the reply. False when no more is wanted:
  // the turn is to end, the speaker is gone, or the reply reached its bound.
  // A long piece is cut in slices, so a stop is heard between them and the
  // splitter never holds more than a slice and a sentence.
  bool take(const std::string& text) {
    if (stop.requested() || abandoned) return false;
    if (!text.empty() && !textSeen) recordNow(timing, ChatPoint::kFirstText);
    textSeen = textSeen || !text.empty();
    std::string piece = text;
    const std::size_t chars = characterCount(piece);
    const bool cut = maxChars > 0 && taken + chars > maxChars;
    if (cut) piece = firstCharacters(piece, maxChars - taken);
    taken += cut ? maxChars - taken : chars;
    for (std::size_t from = 0; from < piece.size();) {
      if (stop.requested() || abandoned) return false;
      const std::size_t end = sentences ? sliceEnd(piece, from) : piece.size();
      add(std::string_view(piece).substr(from, end - from));
      from = end;
    }
    // A sentence its terminator ends beyond doubt goes at once.
    if (sentences) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (splitter.holdsCertainSentence()) queue(splitter.finish());
      }
      wake();
    }
    if (cut) std::cout << (kReplyCutLine + std::to_string(maxChars) + kReplyCutLineEnd);
    return !cut;
  }

  // The reader: the reply has ended well; the rest is its last part.
  void finish() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (sentences) queue(splitter.finish());
    }
    wake();
  }

  // The reader: the reply failed. What is not yet taken is dropped but for
  // the reply's first part, when the speaker has taken none yet: a failed
  // reply says what is being said, or else the first sentence it completed.
  void fail() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      failed = true;
      if (handed > 0 || parts.empty()) {
        parts.clear();
      } else {
        parts.resize(1);
      }
    }
    wake();
  }

  // The reader: nothing more comes.
  void close() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      closed = true;
    }
    wake();
  }

  // The speaker: the next part; nothing once the queue is closed and empty,
  // the reply failed (see fail), or the turn is to end. When the reply has been quiet
  // for kQuietMs and what it holds back is one complete sentence, that is
  // the next part.
  std::optional<std::string> pop() {
    bool quiet = false;
    for (;;) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stop.requested()) return std::nullopt;
        if (parts.empty() && quiet && !failed) takeQuietSentence();
        if (!parts.empty()) {
          std::string part = std::move(parts.front());
          parts.pop_front();
          ++handed;
          return part;
        }
        if (closed || failed) return std::nullopt;
      }
      // After a quiet spell that gave nothing, the next change is awaited.
      quiet = waitForChange(sentences && !quiet ? kQuietMs : -1) == WaitEnd::kTimedOut;
    }
  }

  // The speaker: no more parts are wanted; the reader ends its exchange.
  void abandon() { abandoned = true; }

 private:
  // The reader: one slice of the reply into parts.
  void add(std::string_view slice) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (sentences) {
        queue(splitter.take(slice));
      } else {
        queue({std::string(slice)});
      }
    }
    wake();
  }

  // REQUIRES: the lock is held.
  void queue(const std::vector<std::string>& cut) {
    for (const std::string& text : cut) {
      std::string part = sentences ? trimmed(text) : text;
      if (part.empty()) continue;
      if (queued++ == 0) recordNow(timing, ChatPoint::kFirstPart);
      if (ahead) ahead(part);
      parts.push_back(std::move(part));
    }
  }

  // The text held back, when it is a complete sentence at its end, as the
  // next part; the splitter starts afresh after it. REQUIRES: the lock.
  void takeQuietSentence() {
    if (!splitter.holdsEndedSentence()) return;
    queue(splitter.finish());
  }

  void wake() {
    if (wakeFd < 0) return;
    const uint64_t one = 1;
    const ssize_t ignored = write(wakeFd, &one, sizeof one);
    (void)ignored;
  }

  // Until a part is pushed, the queue is closed or failed, the turn is to
  // end, or `timeoutMs` have passed (negative: no limit).
  WaitEnd waitForChange(int64_t timeoutMs) {
    if (wakeFd < 0) {
      stop.sleep(kUnwokenSliceMs);
      return WaitEnd::kReady;
    }
    const WaitEnd end = stop.wait(wakeFd, POLLIN, timeoutMs);
    uint64_t count = 0;
    const ssize_t ignored = read(wakeFd, &count, sizeof count);
    (void)ignored;
    return end;
  }

  const TurnStop& stop;
  const bool sentences;
  const std::size_t maxChars;
  const PartNotice ahead;
  TimingRecorder<ChatPoint>* const timing;
  const int wakeFd;       // readable while a change is not yet seen
  std::size_t taken = 0;  // the reader's alone: characters taken
  bool textSeen = false;  // the reader's alone: the reply's first text came
  std::atomic<bool> abandoned{false};
  std::mutex mutex;
  SentenceSplitter splitter;
  std::deque<std::string> parts;
  std::size_t handed = 0;  // parts the speaker took
  std::size_t queued = 0;  // parts cut
  bool failed = false;
  bool closed = false;
};

// The reader thread's work: the chat, its parts and its failure. Nothing
// leaves it by an exception.
void readReply(LLM& llm, ChatHistory& history, const std::string& userText, const TurnStop& stop,
               PartQueue& queue, ChatOutcome& outcome) noexcept {
  try {
    std::optional<std::string> failure;
    try {
      outcome.reply = llm.chat(history, userText,
                               [&queue](const std::string& text) { return queue.take(text); });
      queue.finish();
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = kUnknownFailure;
    }
    if (failure) {
      outcome.failed = true;
      queue.fail();
      // A stop aborts the transfer on purpose; that is no failure to report.
      if (!stop.requested()) std::cerr << (kChatFailedLine + oneLine(*failure) + "\n");
    }
  } catch (...) {
    outcome.failed = true;
    queue.fail();
  }
  queue.close();
}

// The reader thread, joined on every way out. It works in the turn's
// context (work_thread.hpp): the turn's cancellation reaches its exchange,
// and its lines go where the turn's go. Its own cancellation is raised when
// the caller leaves early (a speaker's exception) or the turn is to end, so
// the join is prompt even while the server sends nothing.
class ReaderThread {
 public:
  ReaderThread(LLM& llm, ChatHistory& history, const std::string& userText, const TurnStop& stop,
               PartQueue& partQueue, ChatOutcome& outcome)
      : queue(partQueue), thread([&llm, &history, &userText, &stop, &partQueue, &outcome] {
          readReply(llm, history, userText, stop, partQueue, outcome);
        }) {}
  ~ReaderThread() { cancel(); }
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;

  // No more of the reply is wanted: the exchange is aborted.
  void cancel() {
    queue.abandon();
    thread.cancel();
  }

  void join() { thread.join(); }

 private:
  PartQueue& queue;
  WorkThread thread;
};

}  // namespace

ChatOutcome chatInParts(LLM& llm, ChatHistory& history, const std::string& userText,
                        const TurnStop& stop, const PartSink& say, const PartNotice& ahead) {
  ChatOutcome outcome;
  const LlmConfig& config = llm.getConfig();
  PartQueue queue(stop, config.streamReply,
                  config.maxReplyChars > 0 ? static_cast<std::size_t>(config.maxReplyChars) : 0,
                  ahead, llm.timingRecorder());
  ReaderThread reader(llm, history, userText, stop, queue, outcome);
  bool taking = true;
  // An exception of `say` (the robot SDK's) passes out only once the reader
  // is joined.
  std::exception_ptr sayError;
  while (const std::optional<std::string> part = queue.pop()) {
    if (!taking) continue;
    try {
      taking = say(*part);
    } catch (...) {
      sayError = std::current_exception();
      break;
    }
  }
  // The turn's stop and cancellation reach the reader's exchange from here.
  if (sayError || stop.requested()) reader.cancel();
  reader.join();
  if (sayError) std::rethrow_exception(sayError);
  return outcome;
}

}  // namespace vesperin
