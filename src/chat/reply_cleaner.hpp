// The reply of a language model made text to speak and to print: what a
// terminal would take for a command, or a speech engine would read out as
// noise, is taken out of it before piper or the "R1:" lines see it.
//
// Taken out: escape sequences (ESC and the CSI, OSC, DCS and other sequences
// it starts, also in their one-character forms U+0080..U+009F), and the
// control bytes but tab and line feed, DEL included. A carriage return
// becomes a line feed (a CR LF pair one), a form feed or vertical tab a
// space. A byte that is not part of well-formed UTF-8 becomes U+FFFD. A
// string sequence (OSC, DCS, ...) that is never ended takes at most
// kMaxControlStringBytes with it, so a stray one cannot silence the reply.
//
// A ReplyCleaner is a pure core: all the text it gives out, take after take
// and then finish, is the same however the reply was split, escape and UTF-8
// sequences split over pieces included. Memory is an unfinished UTF-8
// sequence. Not thread-safe; copyable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesperin {

// The most bytes an unended string sequence (OSC, DCS, SOS, PM, APC) takes
// out of a reply.
inline constexpr std::size_t kMaxControlStringBytes = 256;

class ReplyCleaner {
 public:
  // The next piece of the reply; returns its text, cleaned, as far as it is
  // certain.
  std::string take(std::string_view piece);

  // The end of the reply: returns the rest.
  std::string finish();

 private:
  enum class State {
    kText,
    kEscape,        // after ESC
    kIntermediate,  // ESC and intermediate bytes, waiting for the final one
    kCsi,           // a control sequence, up to its final byte
    kString,        // a string sequence, up to its terminator
    kStringEscape,  // ESC inside a string sequence
  };

  // Reads `text` into `out`; returns where a UTF-8 sequence cut off by its
  // end starts (text.size() when none does, or when `atEnd`).
  std::size_t read(std::string_view text, bool atEnd, std::string& out);
  // One character: an ASCII byte as `ascii`, or (ascii < 0) the UTF-8
  // bytes of any other.
  void character(int ascii, std::string_view bytes, std::string& out);

  std::string held;  // the start of a UTF-8 sequence the piece cut off
  State state = State::kText;
  std::size_t stringBytes = 0;
  bool lastWasCr = false;
};

// `reply` cleaned as a whole.
std::string cleanReply(std::string_view reply);

}  // namespace vesperin
