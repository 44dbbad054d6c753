#include "streamed_turn.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "cancellation.hpp"
#include "sentence_splitter.hpp"
#include "stop_request.hpp"

namespace vesperin {
namespace {

// How often a wait for the next sentence looks at the stop request.
constexpr std::chrono::milliseconds kStopPollInterval{100};

// The sentences between the reader and the speaker, and the end of the reply.
class SentenceQueue {
 public:
  void push(std::vector<std::string> sentences) {
    if (sentences.empty()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      for (auto& sentence : sentences) queue.push_back(std::move(sentence));
    }
    changed.notify_one();
  }

  void close() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      closed = true;
    }
    changed.notify_one();
  }

  // The next sentence; nothing once the queue is closed and empty, or a stop
  // was requested.
  std::optional<std::string> pop() {
    std::unique_lock<std::mutex> lock(mutex);
    while (queue.empty() && !closed && !stopRequested()) {
      changed.wait_for(lock, kStopPollInterval);
    }
    if (stopRequested() || queue.empty()) return std::nullopt;
    std::string sentence = std::move(queue.front());
    queue.pop_front();
    return sentence;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  bool closed = false;
};

// Keeps the chat points of the reader thread until the turn's thread takes
// them.
class HeldPoints final : public TimingRecorder<ChatPoint> {
 public:
  void record(ChatPoint point, int64_t ns) override {
    const std::lock_guard<std::mutex> lock(mutex);
    points.emplace_back(point, ns);
  }
  void handTo(TimingRecorder<ChatPoint>* recorder) {
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [point, ns] : points) recordAt(recorder, point, ns);
  }

 private:
  std::mutex mutex;
  std::vector<std::pair<ChatPoint, int64_t>> points;
};

constexpr const char* kWhiteSpace = " \t\r\n\f";

// `text` without the white space around it.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

SentenceByTurn chatSentenceBySentence(LLM& llm, const std::string& userText,
                                      TimingRecorder<ChatPoint>* timing,
                                      const std::function<bool(const std::string&)>& speak) {
  SentenceByTurn result;
  SentenceQueue queue;
  HeldPoints held;
  llm.setTimingRecorder(&held);
  const Cancellation* cancellation = currentCancellation();
  std::thread reader([&] {
    // The reader's exchange is the turn's work as much as the caller's is.
    const CancellationScope inherited(cancellation);
    SentenceSplitter splitter;
    try {
      result.reply =
          llm.chat(userText, [&](const std::string& text) { queue.push(splitter.take(text)); });
      queue.push(splitter.finish());
    } catch (const std::runtime_error& error) {
      result.failure = error.what();
    }
    queue.close();
  });
  bool listening = true;
  // An exception of `speak` (the robot SDK's) passes out only once the
  // reader is joined.
  std::exception_ptr speakError;
  while (const std::optional<std::string> sentence = queue.pop()) {
    const std::string spoken = trimmed(*sentence);
    if (!listening || spoken.empty()) continue;
    try {
      listening = speak(spoken);
    } catch (...) {
      speakError = std::current_exception();
      listening = false;
    }
  }
  reader.join();
  llm.setTimingRecorder(timing);
  held.handTo(timing);
  if (speakError) std::rethrow_exception(speakError);
  return result;
}

}  // namespace vesperin
