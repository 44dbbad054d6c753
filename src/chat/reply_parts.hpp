// The chat part of every turn: the reply is asked for on a thread of its own
// (the reply reader) and handed, part by part and in order, to the turn's
// thread as soon as each part is certain. A reply that is not streamed is one
// part: the whole reply as LLM::chat returns it, once it is there. A streamed
// reply (config streamReply) is cut into its sentences (sentence_splitter.hpp),
// its first part at the first clause of its first sentence ("Dobrý den,"),
// each handed over without the white space around it, and those of only
// white space not at all. A sentence its terminator ends beyond doubt
// (SentenceSplitter::holdsCertainSentence) is handed over as soon as the
// piece that ends it is in, without waiting for the white space after it.
//
// Each part is also told to `ahead`, when set, the moment it is certain, on
// whichever thread cut it (the reader's, or the speaker's for a quiet
// sentence) and in the order of the parts: so the speaker can prepare the
// next part while it says the current one. A part told ahead may never be
// handed to `say` (a failure drops it, `say` takes no more); every part
// handed to `say` was told ahead first.
//
// Timing: the chat's recorder (LLM::timingRecorder) is told of
// ChatPoint::kFirstText, the first text of the reply that reached the
// reader, and ChatPoint::kFirstPart, the moment the first part was certain.
//
// Ownership: while chatInParts runs, the reader thread alone uses `llm` and
// `history` (the history grows there, as LLM::chat makes it, and the chat
// points reach llm's timing recorder from there); the calling thread alone runs `say`.
// The parts pass between them through a queue that holds at most the reply
// bound below.
//
// The reply bound: a reply longer than config maxReplyChars characters
// (code points; 0: no bound) is cut there with one line on standard output
// (kReplyCutLine, the bound, kReplyCutLineEnd); the rest is neither read nor
// spoken.
//
// A streamed reply that goes quiet for a short while (kQuietMs in the
// source) with a sentence complete but for the white space after it hands
// that sentence over; the end of the reply hands over whatever is left.
//
// Failures: when the chat fails (any exception of LLM::chat), its line
// ("LLM request failed: " and the message on one line) is written at once on
// standard error, and the parts not yet handed over are dropped: nothing is
// spoken beyond the part being said, or, when none was handed over yet, the
// first part complete before the failure. A stop or a cancellation says
// nothing.
//
// Blocking: returns once the reply has ended (or failed) and the reader
// thread is joined, on every way out. Once the turn is to end (`stop`), no
// further part is handed over, the reader asks for no more of the answer and
// the exchange ends; the wait for the next part ends at once on it.
#pragma once

#include <functional>
#include <string>

#include "base/turn_stop.hpp"
#include "chat/llm.hpp"

namespace vesperin {

// "Reply longer than 4000 characters: the rest is not spoken"
inline constexpr const char* kReplyCutLine = "Reply longer than ";
inline constexpr const char* kReplyCutLineEnd = " characters: the rest is not spoken\n";
// Starts the line of a failed chat, followed by its message.
inline constexpr const char* kChatFailedLine = "LLM request failed: ";

// Told each part of the reply in order; returns false when it takes no more
// (later parts are not handed over). May throw.
using PartSink = std::function<bool(const std::string& part)>;
// Told each part the moment it is certain (see above); must not block.
using PartNotice = std::function<void(const std::string& part)>;

struct ChatOutcome {
  std::string reply;    // the whole reply, as LLM::chat returned it
  bool failed = false;  // the chat failed (its line is written unless stopped)
};

// Asks `llm` for the reply to `userText` and tells `say` each of its parts.
// After `say` returned false no further part is handed over, but the reply
// is still read to its end, so the history stays what LLM::chat makes it.
// An exception of `say` ends the reading and passes out once the reader
// thread is joined.
ChatOutcome chatInParts(LLM& llm, ChatHistory& history, const std::string& userText,
                        const TurnStop& stop, const PartSink& say,
                        const PartNotice& ahead = nullptr);

}  // namespace vesperin
