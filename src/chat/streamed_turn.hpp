// The chat part of a turn whose reply is spoken while it is still being
// written: the reply is read on a thread of its own and cut into sentences
// (sentence_splitter.hpp), and each sentence is handed, in order, to the
// caller's thread as soon as it is complete.
//
// Ownership: while chatSentenceBySentence runs, the reader thread alone uses
// `llm` (its history grows there, as LLM::chat does it); the calling thread
// alone runs `speak`. The sentences pass between them through a queue that
// holds at most what the answer limit lets in (kMaxAnswerBytes). The chat
// points the LLM notes during the turn are handed to `timing` on the calling
// thread once the reader has ended, so the recorder is never shared.
//
// Blocking: returns once the reply has ended (or failed) and the reader
// thread is joined. A stop request hands over no further sentence; the
// exchange then aborts within about a second.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "llm.hpp"
#include "timing_recorder.hpp"

namespace vesperin {

struct SentenceByTurn {
  std::string reply;                   // the whole reply, as LLM::chat returns it
  std::optional<std::string> failure;  // the message of the exception LLM::chat threw
};

// Asks `llm` for the reply to `userText` and calls `speak` with each of its
// sentences that holds more than white space, without the white space
// around it. After `speak` returned false
// no further sentence is handed over, but the reply is still read to its
// end, so the history stays what LLM::chat makes it. Sentences complete
// before a failure are still handed over. An exception of `speak` passes
// out once the reader thread is joined.
// REQUIRES: llm.getConfig().streamReply.
SentenceByTurn chatSentenceBySentence(LLM& llm, const std::string& userText,
                                      TimingRecorder<ChatPoint>* timing,
                                      const std::function<bool(const std::string&)>& speak);

}  // namespace vesperin
