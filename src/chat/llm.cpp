#include "chat/llm.hpp"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "base/error_line.hpp"
#include "chat/chat_request.hpp"
#include "chat/reasoning_filter.hpp"
#include "chat/reply_cleaner.hpp"
#include "chat/reply_scanner.hpp"
#include "chat/reply_stream.hpp"
#include "http/exchange_failure.hpp"
#include "http/http_exchange.hpp"
#include "http/json_text.hpp"

namespace vesperin {

namespace {

constexpr long kConnectTimeoutSeconds = 5;

// How the client words the failures of its exchanges: the error document
// of a bad status as the server sent it.
ExchangeTexts chatExchangeTexts() {
  ExchangeTexts texts;
  texts.cannotSetUp = kCurlInitFailedMessage;
  texts.tooLarge = kAnswerTooLargeMessage;
  texts.transferFailed = kRequestFailedPrefix;
  texts.badStatus = kHttpStatusPrefix;
  texts.beforeBody = kHttpStatusResponseSeparator;
  return texts;
}

}  // namespace

std::optional<std::string> chatExchangeFailure(const ExchangeOutcome& outcome) {
  static const ExchangeTexts texts = chatExchangeTexts();
  return exchangeFailure(outcome, texts);
}

LLM::LLM(LlmConfig llmConfig) : config(std::move(llmConfig)) { prepareHttpExchanges(); }

namespace {

// Performs `exchange` and tells `timing` that the answer is in.
ExchangeOutcome performTimed(HttpExchange& exchange, TimingRecorder<ChatPoint>* timing) {
  ExchangeOutcome outcome = exchange.perform();
  if (outcome.verdict != ExchangeVerdict::kCannotSetUp) {
    recordNow(timing, ChatPoint::kResponseReceived);
  }
  return outcome;
}

// The answer of a successful exchange; throws the client's messages
// otherwise.
std::string answerOf(ExchangeOutcome outcome) {
  if (auto failure = chatExchangeFailure(outcome)) throw std::runtime_error(*failure);
  return std::move(outcome.body);
}

// The message of an error event that ended a stream after `told`.
std::string streamFailure(const std::string& errorEvent, const std::string& told) {
  std::string message = kStreamErrorPrefix;
  if (!told.empty()) message += kStreamErrorAfter + oneLine(told, kMaxEchoedToldBytes) + "\"";
  return message + kStreamErrorEvent + oneLine(errorEvent, kMaxEchoedEventBytes);
}

// The reply of a stream as the client hands it on: cleaned into text to
// speak and print (reply_cleaner.hpp), kept whole in `reply` and told piece
// by piece to `onText`, if set, until it wants no more (`ended`).
class HandedOn {
 public:
  HandedOn(std::string& replyText, const ReplyTextSink* sink, bool& endedFlag)
      : reply(replyText), onText(sink), ended(endedFlag) {}
  void add(std::string_view text) { tell(cleaner.take(text)); }
  void end() { tell(cleaner.finish()); }

 private:
  void tell(const std::string& text) {
    if (text.empty() || ended) return;
    reply += text;
    if (onText != nullptr && *onText && !(*onText)(text)) ended = true;
  }

  std::string& reply;
  const ReplyTextSink* onText;
  bool& ended;
  ReplyCleaner cleaner;
};

ExchangeLimits chatLimits(const LlmConfig& config) {
  return {kConnectTimeoutSeconds,
          config.limitSeconds > 0 ? config.limitSeconds : kChatExchangeLimitSeconds,
          kMaxAnswerBytes};
}

}  // namespace

std::string LLM::httpPost(const std::string& body) const {
  HttpExchange exchange(config.url, chatLimits(config));
  exchange.postJson(body);
  return answerOf(performTimed(exchange, timing));
}

std::string LLM::postStreamed(const std::string& body, std::string& reply,
                              const ReplyTextSink& onText, bool& ended) const {
  ReplyStreamReader reader;
  ReasoningFilter filter;
  HandedOn out(reply, &onText, ended);
  // One line for the events of a reply that could not be read.
  bool droppedTold = false;
  const auto tellDropped = [&] {
    if (reader.droppedEvents() == 0 || droppedTold) return;
    droppedTold = true;
    std::cerr << (kDroppedEventMessage + oneLine(reader.firstDroppedEvent(), kMaxEchoedEventBytes) +
                  "\n");
  };
  HttpExchange exchange(config.url, chatLimits(config));
  exchange.postJson(body);
  // An error status comes with a document that is no stream; it is only
  // reported, once the exchange is over. An error event ends the exchange,
  // and so does a sink that wants no more. What the sink throws passes out
  // of perform once the exchange is over.
  exchange.onBody([&](std::string_view piece, long status) {
    if (!isSuccessStatus(status)) return true;
    out.add(filter.take(reader.take(piece)));
    tellDropped();
    return !ended && !reader.error();
  });
  ExchangeOutcome outcome = performTimed(exchange, timing);
  if (reader.error()) throw std::runtime_error(streamFailure(*reader.error(), reply));
  // The exchange ended because no more was wanted: what came is the reply.
  if (ended) return std::move(outcome.body);
  std::string response = answerOf(std::move(outcome));
  if (reader.isDocument()) {
    out.add(removeReasoningBlocks(scanContent(response)));
  } else {
    out.add(filter.take(reader.finish()));
    out.add(filter.finish());
    tellDropped();
  }
  out.end();
  return response;
}

std::string LLM::chat(ChatHistory& history, const std::string& userText,
                      const ReplyTextSink& onText) {
  history.add({"user", userText});
  const std::string body = composeChatRequest(config, history.messages());
  recordNow(timing, ChatPoint::kRequestComposed);
  std::string reply;
  std::string response;
  bool ended = false;
  if (config.streamReply) {
    response = postStreamed(body, reply, onText, ended);
  } else {
    response = httpPost(body);
    reply = cleanReply(removeReasoningBlocks(scanContent(response)));
  }
  recordNow(timing, ChatPoint::kReplyExtracted);
  if (reply.empty()) {
    if (ended) return reply;
    // One write, so the message and the answer reach the stream together.
    std::cerr << (kEmptyContentMessage + cutText(response, kMaxEchoedAnswerBytes) + "\n");
    return reply;
  }
  history.add({"assistant", reply});
  // A whole reply is handed on as one piece once it is certain.
  if (!config.streamReply && onText) onText(reply);
  return reply;
}

}  // namespace vesperin
