/*
 * Converts levels to dBFS, counts them in 0.1 dB bins and words a verdict on the threshold.
 * LevelStats::add puts each level into the histogram of all audio and loud ones also into that of
 * speech; summaryLines then reads percentiles from both and compares them with the threshold.
 * Percentiles come from the bins and so are rounded, while the peak is kept exactly.
 */
#include "level_stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vesperin {
namespace {

// A margin in dB; against digital silence it is beyond measure.
std::string db(double value) {
  if (std::isinf(value)) return "far";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dB", value);
  return text;
}

}  // namespace

double toDbfs(float level) {
  // Written as a negation so that NaN and negative levels also count as silence. For the rest, 0.1
  // gives -20 dBFS.
  if (!(level > 0.0f)) return -HUGE_VAL;
  return 20.0 * std::log10(static_cast<double>(level));
}

std::string formatDbfs(double dbfs) {
  if (std::isinf(dbfs) && dbfs < 0) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", dbfs);
  return text;
}

void LevelHistogram::add(double dbfs) {
  ++counted;
  highestSeen = std::max(highestSeen, dbfs);
  // Each bin holds the levels that round to its tenth of a dB.
  const double step = std::round((dbfs - kLowestDb) * kStepsPerDb);
  // Clamping must come before the cast, since converting minus infinity or a negative number to an
  // index is undefined. -20 dBFS goes to bin 1000; anything above 0 dBFS shares the last bin,
  // 1200.
  const double last = static_cast<double>(bins.size() - 1);
  ++bins[static_cast<std::size_t>(std::clamp(step, 0.0, last))];
}

double LevelHistogram::percentile(double fraction) const {
  // Rounding up picks a whole rank: a tenth of 25 levels is the third quietest.
  const uint64_t wanted = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(counted)));
  uint64_t seen = 0;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    seen += bins[i];
    // At least one level must be seen, or a fraction of 0 would stop at bin 0 even when it is
    // empty.
    if (seen >= std::max<uint64_t>(wanted, 1)) {
      if (i == 0) return -HUGE_VAL;
      return kLowestDb + static_cast<double>(i) / kStepsPerDb;
    }
  }
  return highestSeen;
}

void LevelStats::add(float level, bool loud) {
  const double dbfs = toDbfs(level);
  all.add(dbfs);
  if (loud) speech.add(dbfs);
}

std::vector<std::string> summaryLines(const LevelStats& stats, float threshold) {
  if (stats.datagrams() == 0) return {"Nothing was received.\n"};
  const double limit = toDbfs(threshold);
  const double floor = stats.noiseFloorDbfs();
  std::vector<std::string> lines;
  lines.push_back("Noise floor: " + formatDbfs(floor) + " (a tenth of the audio is quieter)\n");

  const std::string head = "Threshold: " + formatDbfs(limit) + ", ";
  // Tested before the case without loud audio, because the floor is rounded to 0.1 dB: levels of
  // -40.04 give a floor of -40.0, which can reach the threshold though no datagram did. That is
  // also why the speech line is guarded by its own count.
  if (floor >= limit) {
    if (stats.loudDatagrams() > 0) {
      lines.push_back("Loud audio: " + formatDbfs(stats.typicalSpeechDbfs()) + " typical\n");
    }
    lines.push_back(head + db(floor - limit) +
                    " below the noise floor: noise alone passes it, so utterances start "
                    "without speech and run until the listening window is full\n");
    return lines;
  }
  if (stats.loudDatagrams() == 0) {
    lines.push_back("Speech: none reached the threshold (loudest " + formatDbfs(stats.peakDbfs()) +
                    ")\n");
    lines.push_back(head + db(limit - floor) +
                    " above the noise floor, but nothing louder came: speak louder or nearer "
                    "the robot, or raise the microphone's gain\n");
    return lines;
  }
  const double speech = stats.typicalSpeechDbfs();
  lines.push_back("Speech: " + formatDbfs(speech) + " typical, " +
                  formatDbfs(stats.quietSpeechDbfs()) + " in its quieter tenth, peak " +
                  formatDbfs(stats.peakDbfs()) + "\n");
  const double below = limit - floor;
  const double above = speech - limit;
  std::string verdict =
      head + db(below) + " above the noise floor and " + db(above) + " below typical speech: ";
  // A margin of exactly 6 dB is enough. With the floor at -60, the threshold at -40 and speech at
  // -36, the margins are 20 and 4, so only the second worry is raised.
  if (below >= kComfortableMarginDb && above >= kComfortableMarginDb) {
    verdict += "well placed";
  } else {
    std::vector<std::string> worries;
    if (below < kComfortableMarginDb) {
      worries.push_back(
          "too close to the noise floor, so noise may start utterances or keep "
          "them from ending");
    }
    if (above < kComfortableMarginDb) {
      worries.push_back(
          "too close to speech, so quieter syllables fall below it and may end "
          "utterances early");
    }
    // One of the two margins failed to get here, so there is a first entry.
    verdict += worries[0];
    if (worries.size() > 1) verdict += "; " + worries[1];
  }
  lines.push_back(verdict + "\n");
  return lines;
}

}  // namespace vesperin
