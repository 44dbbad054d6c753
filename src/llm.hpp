// The voice node's client for a language-model server that speaks the
// OpenAI-style chat-completions protocol over HTTP.
//
// An LLM owns its configuration and the whole chat history by value (and
// may be given a timing recorder, which it does not own); the history only
// grows (one "user" message per turn, one "assistant" message per answered
// turn) and each request carries the system prompt and the last 12 messages
// of it. Copies are independent conversations.
//
// Blocking: chat and httpPost block the calling thread for one HTTP exchange
// (at most 5 s to connect, 120 s in all, and about a second after a stop
// request); every request opens a connection of its own. Not thread-safe:
// one turn at a time.
//
// Failure style: chat returns an empty string when the answer holds no
// reply, after one message on standard error; transport and HTTP-status
// failures are std::runtime_error exceptions with the messages of
// llm_messages.hpp. Nothing is written to standard output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "chat_message.hpp"
#include "config.hpp"
#include "timing_recorder.hpp"

namespace vesperin {

// The moments of a chat turn that a timing recorder is told of, in order.
enum class ChatPoint {
  kRequestComposed,   // the request body is ready to be posted
  kResponseReceived,  // the HTTP exchange is complete
  kReplyExtracted,    // the reply text is out of the answer
};

// The largest answer the client takes: a reply of a few hundred tokens with
// the server's metadata is a few KiB, so anything near this is not a reply.
inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
// How much of an answer without a reply is echoed to standard error.
inline constexpr std::size_t kMaxEchoedAnswerBytes = 4096;

class LLM {
 public:
  // Takes over `llmConfig` and performs libcurl's global initialisation,
  // whose result is not examined (a failure shows in the first transfer).
  explicit LLM(LlmConfig llmConfig);

  // From now on tells `recorder` of every ChatPoint reached; null (the
  // default) tells no one. The recorder is not owned and must outlive every
  // later call; copies of the client share it.
  void setTimingRecorder(TimingRecorder<ChatPoint>* recorder) { timing = recorder; }

  // One conversational turn. Appends `userText` to the history as a "user"
  // message, posts the request, extracts the reply and removes its reasoning
  // blocks. Returns the reply, which is then also appended as an "assistant"
  // message; or an empty string when there is none (no assistant message, the
  // raw answer written to standard error, cut after kMaxEchoedAnswerBytes).
  // Throws the std::runtime_error of httpPost unchanged; the user message then
  // stays in the history.
  std::string chat(const std::string& userText);

  // `text` escaped for use between the quotes of a JSON string (see
  // escapeJsonString in chat_request.hpp).
  std::string escapeJson(const std::string& text) const;

  // POSTs `body` to config.url with the one header
  // "Content-Type: application/json". The body is sent up to its first zero
  // byte; redirects are not followed. Returns the whole response body when
  // the status is 200..299. A URL libcurl cannot use fails like any other
  // transfer. An answer of more than kMaxAnswerBytes ends the transfer, and a
  // stop request (stop_request.hpp) aborts it.
  // Throws std::runtime_error: "curl_easy_init() failed", "HTTP request
  // failed: " + libcurl's text, kAnswerTooLargeMessage, or "LLM HTTP status
  // N\nResponse:\n" + body.
  std::string httpPost(const std::string& body) const;

  // The reply text of a chat-completions answer (see scanContent in
  // reply_scanner.hpp); empty when there is none. Never fails.
  std::string parseContent(const std::string& response) const;

  const LlmConfig& getConfig() const { return config; }
  const std::vector<ChatMessage>& getHistory() const { return history; }

 private:
  LlmConfig config;
  std::vector<ChatMessage> history;
  TimingRecorder<ChatPoint>* timing = nullptr;
};

}  // namespace vesperin
