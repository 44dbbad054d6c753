// Levels of a microphone stream gathered for a verdict on the detector's
// threshold: the noise floor of all the audio, the levels of the speech the
// detector heard, and whether the threshold sits well between them.
//
// Levels are kept as counts in 0.1 dB steps, so a stream of any length takes
// the same small memory. Plain value type; nothing blocks.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vesperin {

// Level on a scale where full scale is 1.0, in dB relative to full scale.
// Digital silence gives minus infinity.
double toDbfs(float level);

// A level in dBFS with one decimal, "-inf" for digital silence.
std::string formatDbfs(double dbfs);

// The distance in dB that counts as a comfortable margin on either side of
// the threshold.
inline constexpr double kComfortableMarginDb = 6.0;

class LevelHistogram {
 public:
  void add(double dbfs);
  uint64_t count() const { return counted; }
  // The level below which `fraction` (0 to 1) of the added levels lie, to
  // 0.1 dB; minus infinity when that is digital silence (anything at or
  // below -120 dBFS, quieter than one least significant bit in a datagram).
  // REQUIRES: count() > 0.
  double percentile(double fraction) const;
  double highest() const { return highestSeen; }

 private:
  static constexpr int kLowestDb = -120;
  static constexpr int kStepsPerDb = 10;
  // Bin 0 holds everything at or below kLowestDb (digital silence included).
  std::array<uint64_t, -kLowestDb * kStepsPerDb + 1> bins{};
  uint64_t counted = 0;
  double highestSeen = -HUGE_VAL;
};

class LevelStats {
 public:
  // One accepted datagram's level; `loud` when the detector took it as
  // speech (at or above the threshold).
  void add(float level, bool loud);

  uint64_t datagrams() const { return all.count(); }
  uint64_t loudDatagrams() const { return speech.count(); }
  // The level that a tenth of the audio stays below: the room's noise, even
  // while people talk now and then. REQUIRES: datagrams() > 0.
  double noiseFloorDbfs() const { return all.percentile(0.1); }
  double peakDbfs() const { return all.highest(); }
  // Levels of the loud datagrams. REQUIRES: loudDatagrams() > 0.
  double typicalSpeechDbfs() const { return speech.percentile(0.5); }
  double quietSpeechDbfs() const { return speech.percentile(0.1); }

 private:
  LevelHistogram all;
  LevelHistogram speech;
};

// The summary lines (each ending in a line feed): noise floor, speech
// levels, and where the threshold `threshold` (full scale 1.0) sits between
// them with the margins in dB, or what is wrong with it.
std::vector<std::string> summaryLines(const LevelStats& stats, float threshold);

}  // namespace vesperin
