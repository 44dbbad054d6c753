#include "llm.hpp"

#include <curl/curl.h>

#include <iostream>
#include <stdexcept>
#include <utility>

#include "chat_request.hpp"
#include "curl_handles.hpp"
#include "curl_stop.hpp"
#include "error_line.hpp"
#include "reply_scanner.hpp"

namespace vesperin {

namespace {

// The response body as it arrives, and whether it outgrew kMaxAnswerBytes.
struct Answer {
  std::string body;
  bool tooLarge = false;
};

// libcurl's write function: collects the response body in the Answer that
// `userData` points to. Taking every byte keeps the transfer going; refusing
// the bytes past the limit ends it.
size_t writeCallback(char* data, size_t size, size_t count, void* userData) {
  Answer& answer = *static_cast<Answer*>(userData);
  const size_t bytes = size * count;
  if (bytes > kMaxAnswerBytes - answer.body.size()) {
    answer.tooLarge = true;
    return 0;
  }
  answer.body.append(data, bytes);
  return bytes;
}

constexpr long kConnectTimeoutSeconds = 5;
constexpr long kTransferTimeoutSeconds = 120;

constexpr const char* kOpenTag = "<think>";
constexpr const char* kCloseTag = "</think>";
constexpr std::string::size_type kCloseTagLength = std::char_traits<char>::length(kCloseTag);

}  // namespace

LLM::LLM(LlmConfig llmConfig) : config(std::move(llmConfig)) { curl_global_init(CURL_GLOBAL_ALL); }

std::string LLM::escapeJson(const std::string& text) const { return escapeJsonString(text); }

std::string LLM::parseContent(const std::string& response) const { return scanContent(response); }

std::string LLM::httpPost(const std::string& body) const {
  const CurlEasy handle(curl_easy_init());
  if (!handle) throw std::runtime_error(kCurlInitFailedMessage);
  CURL* curl = handle.get();

  Answer answer;
  const CurlHeaders headers(curl_slist_append(nullptr, kJsonContentTypeHeader));
  curl_easy_setopt(curl, CURLOPT_URL, config.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // No length is set: libcurl sends the body up to its first zero byte.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  abortTransferOnStop(curl);
  const CURLcode result = curl_easy_perform(curl);
  recordNow(timing, ChatPoint::kResponseReceived);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

  if (answer.tooLarge) throw std::runtime_error(kAnswerTooLargeMessage);
  if (auto failure = transferFailure(result, status, answer.body)) {
    throw std::runtime_error(*failure);
  }
  return std::move(answer.body);
}

std::string LLM::chat(const std::string& userText) {
  history.push_back({"user", userText});
  const std::string body = composeChatRequest(config, history);
  recordNow(timing, ChatPoint::kRequestComposed);
  const std::string response = httpPost(body);
  std::string reply = removeReasoningBlocks(parseContent(response));
  recordNow(timing, ChatPoint::kReplyExtracted);
  if (reply.empty()) {
    // One write, so the message and the answer reach the stream together.
    std::cerr << (kEmptyContentMessage + cutText(response, kMaxEchoedAnswerBytes) + "\n");
    return reply;
  }
  history.push_back({"assistant", reply});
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
