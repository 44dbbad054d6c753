// The voice node's client for a language-model server that speaks the
// OpenAI-style chat-completions protocol over HTTP.
//
// An LLM owns its configuration by value (and may be given a timing
// recorder, which it does not own); it holds no conversation. Each chat is
// handed the history it works on, which the caller owns: the history gets
// one "user" message per turn and one "assistant" message per answered turn,
// and each request carries the system prompt and the last 12 messages of it,
// which are all the history keeps (chat_history.hpp). So the turn's work may
// chat on a copy of the conversation's history and hand back the copy only
// when its turn is taken.
//
// Blocking: chat and httpPost block the calling thread for one HTTP exchange
// (at most 5 s to connect, config limitSeconds in all, and about a second after a stop
// request); every request opens a connection of its own. Not thread-safe:
// one chat at a time per client and per history, on whichever thread runs
// it (the reply reader's, see reply_parts.hpp).
//
// Failure style: chat returns an empty string when the answer holds no
// reply, after one message on standard error; transport and HTTP-status
// failures are std::runtime_error exceptions with the messages below.
// Nothing is written to standard output.
//
// The pure cores the client drives live beside it: the request body in
// chat_request.hpp, the reply scanner in reply_scanner.hpp, the reasoning
// blocks in reasoning_filter.hpp; the exchange and the reading of its
// failures in http_exchange.hpp and exchange_failure.hpp.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "base/timing_recorder.hpp"
#include "chat/chat_history.hpp"
#include "chat/chat_message.hpp"
#include "http/http_exchange.hpp"

namespace vesperin {

// The moments of a chat turn that a timing recorder is told of, in order;
// kCount closes the list.
enum class ChatPoint {
  kRequestComposed,   // the request body is ready to be posted
  kResponseReceived,  // the HTTP exchange is complete
  kReplyExtracted,    // the reply text is out of the answer
  kFirstText,         // the reply's first text reached its reader (a stream's first token)
  kFirstPart,         // the reply's first part to speak is certain (reply_parts.hpp)
  kCount
};

// The largest answer the client takes: a reply of a few hundred tokens with
// the server's metadata is a few KiB, so anything near this is not a reply.
inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
// How much of an answer without a reply is echoed to standard error.
inline constexpr std::size_t kMaxEchoedAnswerBytes = 4096;

// The texts the client reports, spelled once. Callers of chat and httpPost
// may match the exception messages by these prefixes.

// Exception messages of the transport.
inline constexpr const char* kCurlInitFailedMessage = "curl_easy_init() failed";
inline constexpr const char* kRequestFailedPrefix = "HTTP request failed: ";  // + libcurl's text
inline constexpr const char* kHttpStatusPrefix = "LLM HTTP status ";          // + the status
inline constexpr const char* kHttpStatusResponseSeparator = "\nResponse:\n";  // + the body
// An answer larger than kMaxAnswerBytes ends the transfer.
inline constexpr const char* kAnswerTooLargeMessage =
    "LLM answer larger than 1048576 bytes (1 MiB)";

// The exception message of a streamed answer that an error event ended:
// kStreamErrorPrefix, then kStreamErrorAfter, the reply told so far and a
// double quote when some was, then kStreamErrorEvent and the event's data,
// each on one bounded line: LLM stream error after "Začínám": {"error":..}
inline constexpr const char* kStreamErrorPrefix = "LLM stream error";
inline constexpr const char* kStreamErrorAfter = " after \"";
inline constexpr const char* kStreamErrorEvent = ": ";
inline constexpr std::size_t kMaxEchoedToldBytes = 160;
inline constexpr std::size_t kMaxEchoedEventBytes = 200;

// Written to standard error once per reply, followed by the first event that
// could not be read (on one bounded line) and a line feed, when events of a
// streamed answer were left out.
inline constexpr const char* kDroppedEventMessage =
    "LLM answer: left out an event that could not be read: ";

// Written to standard error, followed by the raw answer (at most
// kMaxEchoedAnswerBytes of it) and a line feed, when a turn yields no reply.
inline constexpr const char* kEmptyContentMessage = "LLM returned empty content:\n";

// Told each piece of reply text as soon as it is certain, while the answer
// still arrives; the pieces in order are the whole reply. Returns false when
// it wants no more of it: the exchange then ends.
using ReplyTextSink = std::function<bool(const std::string& text)>;

class LLM {
 public:
  // Takes over `llmConfig` and performs libcurl's global initialisation,
  // whose result is not examined (a failure shows in the first transfer).
  explicit LLM(LlmConfig llmConfig);

  // From now on tells `recorder` of every ChatPoint reached, on the thread
  // that runs chat; null (the default) tells no one. The recorder is not
  // owned and must outlive every later call; copies of the client share it.
  void setTimingRecorder(TimingRecorder<ChatPoint>* recorder) { timing = recorder; }
  // The recorder of setTimingRecorder, or null.
  TimingRecorder<ChatPoint>* timingRecorder() const { return timing; }

  // One conversational turn on `history`. Appends `userText` to it as a "user"
  // message, posts the request, extracts the reply, removes its reasoning
  // blocks and cleans it into text to speak and print (reply_cleaner.hpp:
  // no terminal controls). Returns the reply, which is then also appended as
  // an "assistant" message; or an empty string when there is none (no
  // assistant message, the raw answer written to standard error, cut after
  // kMaxEchoedAnswerBytes).
  // Throws the std::runtime_error of httpPost unchanged; the user message then
  // stays in the history.
  //
  // `onText`, if set, is told the reply on the calling thread as it comes:
  // without config.streamReply all of it at once, once it is extracted (not
  // when it is empty). With config.streamReply the request asks for a stream
  // and the answer is read as it arrives (reply_stream.hpp,
  // reasoning_filter.hpp); `onText` is told the reply piece by piece during
  // the exchange. The reply, the history and the failures are the same as
  // for an ordinary answer of the same text; an answer that is an ordinary
  // JSON document is read as one, and its reply told at the end. Pieces told
  // before a failure stay told. When `onText` returns false, the exchange
  // ends there without a failure: the reply is what was told so far, kept
  // in the history when it is not empty, and an empty one is not reported.
  // An exception of `onText` ends the exchange and passes out of chat.
  // An error event in the stream, first or after some text, is a failure
  // like a failed request: the exchange ends there and a std::runtime_error
  // names the event and the text told before it (kStreamErrorPrefix).
  // Events that cannot be read are left out, with one line on standard
  // error for the reply (kDroppedEventMessage).
  std::string chat(ChatHistory& history, const std::string& userText,
                   const ReplyTextSink& onText = nullptr);

  // POSTs `body` to config.url as "Content-Type: application/json", the one
  // header of the client's own. The body is sent up to its first zero
  // byte; redirects are not followed. Returns the whole response body when
  // the status is 200..299. A URL libcurl cannot use fails like any other
  // transfer. An answer of more than kMaxAnswerBytes ends the transfer, and a
  // stop request (stop_request.hpp) aborts it.
  // Throws std::runtime_error: "curl_easy_init() failed", "HTTP request
  // failed: " + libcurl's text, kAnswerTooLargeMessage, or "LLM HTTP status
  // N\nResponse:\n" + body.
  std::string httpPost(const std::string& body) const;

  const LlmConfig& getConfig() const { return config; }

 private:
  // The exchange of a streamed reply; returns the raw answer and sets
  // `reply`; `ended` is set when `onText` asked for no more. Throws as
  // httpPost does.
  std::string postStreamed(const std::string& body, std::string& reply, const ReplyTextSink& onText,
                           bool& ended) const;

  LlmConfig config;
  TimingRecorder<ChatPoint>* timing = nullptr;
};

// The message of the std::runtime_error that an exchange of the client
// ending in `outcome` raises, or nothing when it succeeded. Checked in the
// verdict's order: "curl_easy_init() failed", kAnswerTooLargeMessage,
// "HTTP request failed: " and libcurl's text (also for a stop), and
// "LLM HTTP status <status>\nResponse:\n" and the whole body as received.
std::optional<std::string> chatExchangeFailure(const ExchangeOutcome& outcome);

}  // namespace vesperin
