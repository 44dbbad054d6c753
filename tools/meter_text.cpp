/*
 * Formats the detector's settings, the live meter and finished utterances as text, keeping no
 * state between calls. meterLine joins the stream time, levelBar and stateText into a line without
 * a line end, so the caller can redraw it in place; utteranceLine and detectorLine end their own
 * lines. Levels pass through toDbfs before they are placed on the bar or printed.
 */
#include "meter_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "level_stats.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

std::string fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Seconds with as many decimals as a setting needs (0.9, 0.25, 10).
std::string settingSeconds(int ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", ms / 1000.0);
  return text;
}

// A level in a field of fixed width, so the meter line does not jump.
std::string padded(double dbfs) {
  // Eleven characters hold "-120.0 dBFS"; shorter texts such as "-inf dBFS" are filled with spaces
  // on the left.
  char text[32];
  std::snprintf(text, sizeof text, " %11s", formatDbfs(dbfs).c_str());
  return text;
}

// Each column spans 2 dB, so -20 dBFS gives 60 / 80 * 40 = 30. Silence gives 0, and 0 dBFS or more
// gives 40, one past the last index of the bar.
int column(double dbfs) {
  const double c = (dbfs - kMeterLowestDbfs) / -kMeterLowestDbfs * kMeterColumns;
  if (!(c > 0)) return 0;
  return static_cast<int>(std::min<double>(std::floor(c), kMeterColumns));
}

}  // namespace

std::string levelBar(float level, float threshold) {
  const int filled = column(toDbfs(level));
  // Capped at the last column, since a threshold at full scale would otherwise be written past the
  // end of the bar.
  const int mark = std::min(column(toDbfs(threshold)), kMeterColumns - 1);
  std::string bar(kMeterColumns, '.');
  std::fill(bar.begin(), bar.begin() + filled, '#');
  // Set after the fill so the mark stays visible when the level passes it.
  bar[static_cast<std::size_t>(mark)] = '|';
  return "[" + bar + "]";
}

std::string stateText(DetectorState state, int msToEnd) {
  // Without a default label, compilers can warn when a new state is not handled here.
  switch (state) {
    case DetectorState::kSpeech:
      return "speech";
    case DetectorState::kEnding:
      return "ending in " + fixed(msToEnd / 1000.0, 1) + " s";
    case DetectorState::kQuiet:
      break;
  }
  return "quiet";
}

std::string meterLine(const MeterReading& reading, float threshold) {
  const std::string at = fixed(reading.streamSeconds, 1) + " s ";
  // Before any audio there is no floor or peak to show, so the line stops after an empty bar that
  // still marks the threshold.
  if (!reading.audio) return at + levelBar(0.0f, threshold) + " waiting for audio";
  return at + levelBar(reading.level, threshold) + padded(toDbfs(reading.level)) + "  floor" +
         padded(reading.floorDbfs) + "  peak" + padded(reading.peakDbfs) + "  " +
         stateText(reading.state, reading.msToEnd);
}

std::string utteranceLine(std::size_t number, const Utterance& u, const SttConfig& config) {
  const double start = static_cast<double>(u.startSample) / kPcmSampleRate;
  const double length = static_cast<double>(u.sampleCount) / kPcmSampleRate;
  // Each time is rounded on its own, so the printed length can differ by 0.01 from end minus
  // start: 1.004 s to 2.008 s prints as 1.00, 2.01 and 1.00 long.
  std::string line = "Utterance " + std::to_string(number) + ": " + fixed(start, 2) + " s to " +
                     fixed(start + length, 2) + " s, " + fixed(length, 2) + " s long, peak " +
                     formatDbfs(toDbfs(u.peakLevel)) + ", mean " + formatDbfs(toDbfs(u.meanLevel)) +
                     ", ";
  // The durations named here are the configured limits, not measured times.
  switch (u.end) {
    case UtteranceEnd::kQuiet:
      line += "ended by " + settingSeconds(config.silenceMs) + " s of quiet";
      break;
    case UtteranceEnd::kWindowFull:
      line += "cut where the " + settingSeconds(config.maxRecordMs) + " s listening window filled";
      break;
    case UtteranceEnd::kStreamEnd:
      line += "still going when the audio ended";
      break;
  }
  return line + "\n";
}

std::string detectorLine(const SttConfig& config) {
  char rms[32];
  // Six significant digits hide the float's rounding error, so a threshold set as 0.01 prints as
  // 0.01.
  std::snprintf(rms, sizeof rms, "%g", static_cast<double>(config.vadThreshold));
  return "The voice node's detector: threshold " + formatDbfs(toDbfs(config.vadThreshold)) +
         " (RMS " + rms + "), " + settingSeconds(config.silenceMs) +
         " s of quiet ends an utterance, " + settingSeconds(config.preRollMs) +
         " s of pre-roll, listening windows of " + settingSeconds(config.maxRecordMs) + " s\n";
}

}  // namespace vesperin
