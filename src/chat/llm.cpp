#include "llm.hpp"

#include <curl/curl.h>

#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "chat_request.hpp"
#include "error_line.hpp"
#include "http_exchange.hpp"
#include "reasoning_filter.hpp"
#include "reply_scanner.hpp"
#include "reply_stream.hpp"

namespace vesperin {

namespace {

constexpr long kConnectTimeoutSeconds = 5;
constexpr long kTransferTimeoutSeconds = 120;

constexpr const char* kOpenTag = "<think>";
constexpr const char* kCloseTag = "</think>";
constexpr std::string::size_type kCloseTagLength = std::char_traits<char>::length(kCloseTag);

}  // namespace

LLM::LLM(LlmConfig llmConfig) : config(std::move(llmConfig)) { curl_global_init(CURL_GLOBAL_ALL); }

namespace {

// The exchange of one chat request, set up as every one is.
void setUpChatPost(HttpExchange& exchange, const std::string& body) {
  exchange.addHeader(kJsonContentTypeHeader);
  exchange.postText(body);
}

// Performs `exchange`, tells `timing` that the answer is in, and returns the
// answer of a successful exchange; throws the client's messages otherwise.
std::string performChatPost(HttpExchange& exchange, TimingRecorder<ChatPoint>* timing) {
  ExchangeOutcome outcome = exchange.perform();
  if (outcome.verdict == ExchangeVerdict::kCannotSetUp) {
    throw std::runtime_error(kCurlInitFailedMessage);
  }
  recordNow(timing, ChatPoint::kResponseReceived);
  if (outcome.verdict == ExchangeVerdict::kTooLarge) {
    throw std::runtime_error(kAnswerTooLargeMessage);
  }
  if (auto failure = transferFailure(outcome.result, outcome.status, outcome.body)) {
    throw std::runtime_error(*failure);
  }
  return std::move(outcome.body);
}

ExchangeLimits chatLimits() {
  return {kConnectTimeoutSeconds, kTransferTimeoutSeconds, kMaxAnswerBytes};
}

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string LLM::httpPost(const std::string& body) const {
  HttpExchange exchange(config.url, chatLimits());
  setUpChatPost(exchange, body);
  return performChatPost(exchange, timing);
}

std::string LLM::postStreamed(const std::string& body, std::string& reply,
                              const ReplyTextSink& onText, bool& ended) const {
  ReplyStreamReader reader;
  ReasoningFilter filter;
  const auto tell = [&](const std::string& text) {
    if (text.empty() || ended) return;
    reply += text;
    if (onText && !onText(text)) ended = true;
  };
  HttpExchange exchange(config.url, chatLimits());
  setUpChatPost(exchange, body);
  // Nothing thrown may cross libcurl, which calls the sink: an exception of
  // the reading ends the exchange and is thrown again once it is over.
  std::exception_ptr sinkError;
  // An error status comes with a document that is no stream; it is only
  // reported, once the exchange is over.
  exchange.onBody([&](std::string_view piece, long status) {
    try {
      if (isSuccessStatus(status)) tell(filter.take(reader.take(piece)));
      return !ended;
    } catch (...) {
      sinkError = std::current_exception();
      return false;
    }
  });
  std::string response;
  try {
    response = performChatPost(exchange, timing);
  } catch (...) {
    if (sinkError) std::rethrow_exception(sinkError);
    // The exchange ended because no more was wanted: what came is the reply.
    if (!ended) throw;
  }
  if (sinkError) std::rethrow_exception(sinkError);
  if (ended) return response;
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
  bool ended = false;
  if (config.streamReply) {
    response = postStreamed(body, reply, onText, ended);
  } else {
    response = httpPost(body);
    reply = removeReasoningBlocks(scanContent(response));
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

std::string removeReasoningBlocks(std::string reply) {
  for (;;) {
    const auto open = reply.find(kOpenTag);
    if (open == std::string::npos) return reply;
    const auto close = reply.find(kCloseTag, open);
    if (close == std::string::npos) {
      reply.erase(open);
      return reply;
    }
    reply.erase(open, close - open + kCloseTagLength);
  }
}

std::optional<std::string> transferFailure(CURLcode result, long status,
                                           const std::string& response) {
  if (result != CURLE_OK) {
    // Whatever part of an answer had arrived is of no use after a failed
    // transfer, so only libcurl's reason is reported.
    return std::string(kRequestFailedPrefix) + curl_easy_strerror(result);
  }
  if (status < 200 || status > 299) {
    return kHttpStatusPrefix + std::to_string(status) + kHttpStatusResponseSeparator + response;
  }
  return std::nullopt;
}

}  // namespace vesperin
