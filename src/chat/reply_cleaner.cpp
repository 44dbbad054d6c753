/*
 * Turns reply bytes into plain text with a state machine that carries over from one piece to the
 * next. take and finish both feed read, which splits the bytes into characters; character then
 * swallows each as part of a sequence or writes it out. held keeps the bytes of a character still
 * incomplete. finish must close each reply, or those bytes are lost and an open sequence runs on.
 */
#include "chat/reply_cleaner.hpp"

#include "http/json_text.hpp"

namespace vesperin {
namespace {

constexpr int kEscape = 0x1B;
constexpr int kBell = 0x07;
constexpr int kDelete = 0x7F;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

bool isIntermediate(int c) { return c >= 0x20 && c <= 0x2F; }
bool isCsiParameter(int c) { return c >= 0x30 && c <= 0x3F; }
bool isEscapeFinal(int c) { return c >= 0x30 && c <= 0x7E; }
bool isCsiFinal(int c) { return c >= 0x40 && c <= 0x7E; }
// ESC and one of these starts a string sequence: OSC, DCS, SOS, PM, APC.
bool opensString(int c) { return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_'; }
// A printable ASCII byte.
bool isPlain(unsigned char byte) { return byte >= 0x20 && byte < kDelete; }

}  // namespace

void ReplyCleaner::character(int ascii, std::string_view bytes, std::string& out) {
  switch (state) {
    case State::kText:
      break;
    case State::kEscape:
      state = State::kText;
      // The bracket and the string openers also lie in the range of isEscapeFinal, so they must be
      // tested before it.
      if (ascii == '[') {
        state = State::kCsi;
      } else if (opensString(ascii)) {
        state = State::kString;
        stringBytes = 0;
      } else if (isIntermediate(ascii)) {
        state = State::kIntermediate;
      } else if (!isEscapeFinal(ascii)) {
        break;  // not a sequence: the ESC goes, the character is text
      }
      return;
    case State::kIntermediate:
      if (isIntermediate(ascii)) return;
      state = State::kText;
      if (isEscapeFinal(ascii)) return;
      break;
    case State::kCsi:
      // A non-ASCII character comes as -1, which fails these range tests: it ends the sequence and
      // is kept as text.
      if (isCsiParameter(ascii) || isIntermediate(ascii)) return;
      state = State::kText;
      if (isCsiFinal(ascii)) return;
      break;
    case State::kString:
      if (ascii == kBell) {
        state = State::kText;
        return;
      }
      if (ascii == kEscape) {
        state = State::kStringEscape;
        return;
      }
      stringBytes += bytes.size();
      // Up to 256 bytes are dropped; the character that passes the limit is text again.
      if (stringBytes <= kMaxControlStringBytes) return;
      state = State::kText;
      break;
    case State::kStringEscape:
      // ESC \ ends the string; ESC and anything else starts a new sequence.
      state = State::kEscape;
      if (ascii == '\\') {
        state = State::kText;
        return;
      }
      // With the state now kEscape, this character is read as the one after a fresh ESC.
      character(ascii, bytes, out);
      return;
  }

  // A line feed right after a carriage return matches no branch below, so CR LF gives one line
  // feed even when split over two pieces.
  const bool carriageReturn = ascii == '\r';
  if (ascii == kEscape) {
    state = State::kEscape;
  } else if (carriageReturn || (ascii == '\n' && !lastWasCr)) {
    out += '\n';
  } else if (ascii == '\t') {
    out += '\t';
  } else if (ascii == '\f' || ascii == '\v') {
    out += ' ';
  } else if (ascii < 0) {
    out.append(bytes.data(), bytes.size());
  } else if (ascii >= 0x20 && ascii != kDelete) {
    out += static_cast<char>(ascii);
  }
  lastWasCr = carriageReturn;
}

std::size_t ReplyCleaner::read(std::string_view text, bool atEnd, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // In the other states a printable byte may belong to a sequence, so only kText takes this
    // shortcut.
    if (state == State::kText && isPlain(byte)) {
      // Most of a reply: a run of printable ASCII goes over as it is.
      std::size_t end = i + 1;
      while (end < text.size() && isPlain(static_cast<unsigned char>(text[end]))) ++end;
      out.append(text.data() + i, end - i);
      lastWasCr = false;
      i = end;
      continue;
    }
    if (byte < 0x80) {
      character(byte, text.substr(i, 1), out);
      ++i;
      continue;
    }
    if (!atEnd && isCutOffUtf8(text, i)) return i;
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      character(-1, kReplacementCharacter, out);
      // Skipping a single byte lets a valid character right behind it still be read.
      ++i;
      continue;
    }
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (byte == 0xC2 && second <= 0x9F) {
      // U+0080..U+009F, the one-character forms of ESC and @ to _.
      character(kEscape, text.substr(i, 1), out);
      // C2 9B becomes ESC [ (0x9B - 0x40 = 0x5B), and C2 9C becomes ESC \, which ends a string
      // sequence.
      character(second - 0x40, text.substr(i + 1, 1), out);
    } else {
      character(-1, text.substr(i, length), out);
    }
    i += length;
  }
  return text.size();
}

std::string ReplyCleaner::take(std::string_view piece) {
  std::string out;
  if (held.empty()) {
    held.assign(piece.substr(read(piece, false, out)));
    return out;
  }
  // The held bytes go in front so that the new piece can complete their character.
  const std::string text = held + std::string(piece);
  held.assign(text, read(text, false, out), std::string::npos);
  return out;
}

std::string ReplyCleaner::finish() {
  std::string out;
  read(held, true, out);
  held.clear();
  state = State::kText;
  stringBytes = 0;
  lastWasCr = false;
  return out;
}

std::string cleanReply(std::string_view reply) {
  ReplyCleaner cleaner;
  std::string text = cleaner.take(reply);
  return text + cleaner.finish();
}

}  // namespace vesperin
