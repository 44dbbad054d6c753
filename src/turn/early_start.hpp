// The early start (TALVANE_EARLY_START=MS): the turn's work begins at a
// pause of MS inside the utterance, on the recording so far, while the
// microphone goes on listening; it is taken on when the quiet run confirms
// the end, and dropped when the person speaks again first. The turn engine
// (turn_engine.hpp) runs it as a speculative job; here are its setting and
// its bounds.
//
// Adoption is sound because of what the quiet after a pause holds: speech
// resuming drops the start, so a start still under way at the end of the
// utterance saw a recording that differs from the final one only by the
// quiet datagrams after the pause. The node assumes that the recogniser
// hears a recording and the same recording with quiet audio after it alike.
// Its audio context is fitted to the length the recording was foretold to
// end with; should the final length give another context, the start is
// dropped and the turn recognises the final recording as it would without
// the setting.
#pragma once

#include <cstdint>
#include <string>

#include "base/settings.hpp"

namespace vesperin {

inline constexpr const char* kEarlyStartVariable = "TALVANE_EARLY_START";
// The eager end (TALVANE_EAGER_END=MS, with the early start): on a host
// whose work is quicker than the quiet run, the quiet run itself is the
// wait. When the early start's transcript ends a sentence and MS of quiet
// have passed, the turn is taken as ended there; otherwise the quiet run
// ends it as ever. Read as the early start's pause is (readEarlyStart); it
// must be longer than that pause, or it is left out with a line at start.
inline constexpr const char* kEagerEndVariable = "TALVANE_EAGER_END";

// True when `transcript` ends a sentence: its last character, white space
// aside, is ".", "?", "!" or "…".
bool endsSentence(const std::string& transcript);
// The most starts one utterance gets: a person who pauses often costs a
// dropped request each time.
inline constexpr int kMaxEarlyStartsPerUtterance = 3;
// No start for an utterance that has already gone on this long: long talks
// change the most and cost the most to recognise and answer twice.
inline constexpr int kEarlyStartMaxUtteranceMs = 12000;
// The recording of a start, beside the utterance's own file, so the final
// recording never replaces a file a recogniser may be reading.
inline constexpr const char* kEarlyRecordingPath = "/tmp/vesperin_early.wav";

// The reader of TALVANE_EARLY_START (setting_table.hpp): "off" (in any
// case) gives 0, the setting off; a whole number of milliseconds from 1 to
// below the node's quiet run (kSilenceMs) that number.
std::string readEarlyStart(const std::string& name, const std::string& text, int32_t& pauseMs);

}  // namespace vesperin
