// Reading a chat-completions answer that arrives as server-sent events
// ("stream": true): each event a line "data: {json}", a blank line after it,
// and "data: [DONE]" at the end.
//
// A ReplyStreamReader is a pure core: it is handed the bytes of the answer
// body in whatever pieces they arrive and gives back the reply text they
// complete, the choices[0].delta.content strings of the events in order.
// Other deltas (reasoning_content, a role, a null content) add nothing. An
// event whose strings hold bytes that are not UTF-8 or a lone surrogate
// escape is read with each of them as U+FFFD, as the reply scanner reads an
// ordinary answer; an event whose data is still not valid JSON (an event cut
// off by the end of the connection) adds nothing and is counted as dropped.
// An event with an "error" member (a server that fails after it began to
// stream) ends the stream as failed. Lines may end with "\n", "\r\n" or
// "\r"; lines starting with ":" and fields other than "data" are skipped;
// several data lines of one event are joined with "\n". Once "data: [DONE]"
// or an error has come, later bytes are ignored.
//
// An answer whose first byte other than white space is "{" is an ordinary
// JSON document, not a stream (a server that does not stream): the reader
// then gives no text and says so, and the caller reads the document whole.
//
// Memory is the incomplete line and the event's data so far. Not
// thread-safe; copyable.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesperin {

// How much of the first event that could not be read is kept to be shown.
inline constexpr std::size_t kMaxDroppedEventEcho = 1024;

class ReplyStreamReader {
 public:
  // The next bytes of the body; returns the reply text of the events they
  // complete (often empty).
  std::string take(std::string_view bytes);

  // The end of the body: an event the body ended without a blank line after
  // counts as complete (its data still has to be valid JSON). Returns its
  // text. Later calls return nothing.
  std::string finish();

  // True once "data: [DONE]" has been read.
  bool ended() const { return done; }

  // True when the body is an ordinary JSON document rather than a stream.
  bool isDocument() const { return document; }

  // The data of the error event that ended the stream, if one did.
  const std::optional<std::string>& error() const { return errorEvent; }

  // How many events could not be read, and the start of the first of them
  // (at most kMaxDroppedEventEcho bytes).
  std::size_t droppedEvents() const { return dropped; }
  const std::string& firstDroppedEvent() const { return firstDropped; }

 private:
  void endLine(std::string& text);
  void dispatch(std::string& text);
  // Reads the event whose data is `event`; false when it is not valid JSON.
  bool read(const std::string& event, std::string& text);

  std::string line;
  std::string data;
  bool hasData = false;
  bool lastWasCr = false;
  bool started = false;  // a byte other than white space has come
  bool document = false;
  bool done = false;
  std::optional<std::string> errorEvent;
  std::size_t dropped = 0;
  std::string firstDropped;
};

}  // namespace vesperin
