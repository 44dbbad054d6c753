// What the turn benchmark makes of one turn: the node's timing trace, read
// back line by line, the moment the benchmark sent the last loud datagram
// and the stand-ins' own runs give the end-of-speech latency, the time
// inside outside programs and the node's own overhead by stage. Pure
// functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin_log.hpp"
#include "turn/turn_timing.hpp"

namespace vesperin::bench {

// The record that timingTraceLine wrote, its line feed optional. Names it
// does not know are passed over, and a point it does not find stays
// unmarked, so readers of older or newer traces still get what both know.
// Returns nothing when the line has no turn number or holds a value that is
// not a number (or "-").
std::optional<TimingRecord> parseTimingTraceLine(const std::string& line);

// One turn's figures, in nanoseconds.
struct TurnFigures {
  int64_t endOfSpeech = 0;  // last loud datagram sent -> recorder closed
  int64_t delivery = 0;     // last loud datagram sent -> received by the node

  // The node's own work from the recorder closing to the first chunk
  // accepted, stage by stage; the stages follow each other without a gap,
  // and each one that runs an outside program has that program's own time
  // taken out.
  int64_t writeWav = 0;         // recorder closed -> WAV written
  int64_t startRecogniser = 0;  // -> recogniser waited for, less its run
  int64_t composeAndPost = 0;   // -> reply extracted, less the server's answering
  int64_t startPiper = 0;       // -> piper waited for, less its run
  int64_t startFfmpeg = 0;      // -> ffmpeg waited for, less its run
  int64_t readWav = 0;          // -> converted WAV in memory
  int64_t firstChunk = 0;       // -> first chunk accepted by the robot
  int64_t overhead = 0;         // the sum of the stages

  // Time inside the outside programs, as they logged it.
  int64_t recogniser = 0;
  int64_t chatServer = 0;
  int64_t piper = 0;
  int64_t ffmpeg = 0;

  int64_t perceived = 0;   // the total of the node's latency line
  int64_t lastChunk = 0;   // last loud datagram received -> last chunk sent
  int64_t longestGap = 0;  // the longest silence the node left between two parts
};

// The figures of a turn, or a reason why there are none: a point the turn
// did not reach, or no stand-in run inside the stretch that should hold it.
// Runs are matched to the turn by their start lying between the node's
// marks around the program.
struct TurnAnalysis {
  std::optional<TurnFigures> figures;
  std::string problem;
};
TurnAnalysis analyseTurn(const TurnTimes& times, int64_t lastLoudSent,
                         const std::vector<StandinRun>& runs);

// Median, 90th percentile (nearest rank) and maximum of some values.
struct Summary {
  int64_t median = 0;
  int64_t p90 = 0;
  int64_t max = 0;
};
// REQUIRES: `values` not empty.
Summary summarise(std::vector<int64_t> values);

// The longest silence between two parts of a reply, in ns: a part's first
// chunk accepted after the audio before it should have ended
// (part_audio_ends); 0 when every part came before the robot ran out, or
// the reply had one part.
int64_t longestSilenceBetweenParts(const TurnTimes& times);

// The longest run of quiet in 16 kHz `samples`, in ns: 10 ms frames whose
// RMS is below -50 dB of full scale, one after another.
int64_t longestQuietRun(const std::vector<int16_t>& samples);

}  // namespace vesperin::bench
