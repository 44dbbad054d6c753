// The lines purl prints: the live meter line, one line per utterance, and
// the description of the detector it follows. Pure functions of numbers, so
// the wording and the bar can be checked without a stream.
#pragma once

#include <cstddef>
#include <string>

#include "base/config.hpp"
#include "utterance_watch.hpp"

namespace vesperin {

// The level bar: kMeterColumns columns from kMeterLowestDbfs to 0 dBFS.
inline constexpr int kMeterColumns = 40;
inline constexpr double kMeterLowestDbfs = -80.0;

// What the meter line shows at one moment.
struct MeterReading {
  double streamSeconds = 0;  // stream time so far
  bool audio = false;        // anything arrived yet
  float level = 0.0f;        // the loudest datagram since the last line (full scale 1.0)
  double floorDbfs = 0;      // noise floor so far
  double peakDbfs = 0;       // loudest datagram so far
  DetectorState state = DetectorState::kQuiet;
  int msToEnd = 0;  // in kEnding
};

// "[#####...|....]": the level filled in with '#', the threshold marked by
// '|' (also where the level passes it).
std::string levelBar(float level, float threshold);

// The state as the node would see it: "quiet", "speech" or "ending in 0.4 s".
std::string stateText(DetectorState state, int msToEnd);

// One meter line, without line end: stream time, bar, level, floor, peak
// and state; "waiting for audio" before anything arrived.
std::string meterLine(const MeterReading& reading, float threshold);

// "Utterance 2: 1.23 s to 3.70 s, 2.47 s long, peak -12.3 dBFS, mean -20.1
// dBFS, ended by 0.9 s of quiet\n"; `number` counts from 1.
std::string utteranceLine(std::size_t number, const Utterance& u, const SttConfig& config);

// The detector's settings in one line, with its line feed.
std::string detectorLine(const SttConfig& config);

}  // namespace vesperin
