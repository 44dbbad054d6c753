#include "llm.hpp"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "chat_request.hpp"
#include "error_line.hpp"
#include "exchange_failure.hpp"
#include "http_exchange.hpp"
#include "json_text.hpp"
#include "reasoning_filter.hpp"
#include "reply_scanner.hpp"
#include "reply_stream.hpp"

namespace vesperin {

namespace {

constexpr long kConnectTimeoutSeconds = 5;
constexpr long kTransferTimeoutSeconds = 120;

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

std::string LLM::escapeJson(const std::string& text) const { return escapeJsonString(text); }

std::string LLM::parseContent(const std::string& response) const { return scanContent(response); }

namespace {

// Performs `exchange`, tells `timing` that the answer is in, and returns the
// answer of a successful exchange; throws the client's messages otherwise.
std::string performChatPost(HttpExchange& exchange, TimingRecorder<ChatPoint>* timing) {
  ExchangeOutcome outcome = exchange.perform();
  if (outcome.verdict != ExchangeVerdict::kCannotSetUp) {
    recordNow(timing, ChatPoint::kResponseReceived);
  }
  if (auto failure = chatExchangeFailure(outcome)) throw std::runtime_error(*failure);
  return std::move(outcome.body);
}

ExchangeLimits chatLimits() {
  return {kConnectTimeoutSeconds, kTransferTimeoutSeconds, kMaxAnswerBytes};
}

}  // namespace

std::string LLM::httpPost(const std::string& body) const {
  HttpExchange exchange(config.url, chatLimits());
  exchange.postJson(body);
  return performChatPost(exchange, timing);
}

std::string LLM::postStreamed(const std::string& body, std::string& reply,
                              const ReplyTextSink& onText) const {
  ReplyStreamReader reader;
  ReasoningFilter filter;
  const auto tell = [&](const std::string& text) {
    if (text.empty()) return;
    reply += text;
    if (onText) onText(text);
  };
  HttpExchange exchange(config.url, chatLimits());
  exchange.postJson(body);
  // An error status comes with a document that is no stream; it is only
  // reported, once the exchange is over.
  exchange.onBody([&](std::string_view piece, long status) {
    if (isSuccessStatus(status)) tell(filter.take(reader.take(piece)));
    return true;
  });
  std::string response = performChatPost(exchange, timing);
  if (reader.isDocument()) {
    tell(removeReasoningBlocks(scanContent(response)));
  } else {
    tell(filter.take(reader.finish()));
    tell(filter.finish());
  }
  return response;
}

std::string LLM::chat(const std::string& userText, const ReplyTextSink& onText) {
  history.add({"user", userText});
  const std::string body = composeChatRequest(config, history.messages());
  recordNow(timing, ChatPoint::kRequestComposed);
  std::string reply;
  std::string response;
  if (config.streamReply) {
    response = postStreamed(body, reply, onText);
  } else {
    response = httpPost(body);
    reply = removeReasoningBlocks(parseContent(response));
  }
  recordNow(timing, ChatPoint::kReplyExtracted);
  if (reply.empty()) {
    // One write, so the message and the answer reach the stream together.
    std::cerr << (kEmptyContentMessage + cutText(response, kMaxEchoedAnswerBytes) + "\n");
    return reply;
  }
  history.add({"assistant", reply});
  return reply;
}

}  // namespace vesperin
