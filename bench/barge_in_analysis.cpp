/*
 * Turns a round's room events and placed recordings into the figures the benchmark reports. locate
 * finds a recording's sample offset in the microphone stream, and analyseInterruption compares
 * such offsets with the person's onset and the stops of one reply. The resulting values go through
 * spread, which printSpread formats as a row. Nothing is kept between calls.
 */
#include "barge_in_analysis.hpp"

#include <algorithm>
#include <cstdio>

#include "pcm_format.hpp"

namespace vesperin::bench {
namespace {

constexpr int64_t kSamplesPerMs = kPcmSamplesPerMs;

}  // namespace

std::string ms(int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", static_cast<double>(ns) / 1e6);
  return text;
}

void printSpread(const char* name, const std::vector<int64_t>& values, int64_t unitNs) {
  const Spread s = spread(values);
  if (s.count == 0) {
    std::printf("    %-44s %8s %8s %8s  (none)\n", name, "-", "-", "-");
    return;
  }
  std::printf("    %-44s %8s %8s %8s  ms (%zu)\n", name, ms(s.median * unitNs).c_str(),
              ms(s.p95 * unitNs).c_str(), ms(s.max * unitNs).c_str(), s.count);
}

Spread spread(std::vector<int64_t> values) {
  Spread s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  // Nearest rank: adding 0.999999 before truncating rounds up, yet a product a hair above a whole
  // number stays there. With 50 values, q 0.95 gives 47.5, so rank 48 and index 47. The clamp
  // keeps the rank within 1 and the size.
  const auto rank = [&values](double q) {
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size()) + 0.999999);
    return values[std::min(values.size(), std::max<std::size_t>(at, 1)) - 1];
  };
  s.median = rank(0.5);
  s.p95 = rank(0.95);
  s.max = values.back();
  return s;
}

std::optional<int64_t> locate(const std::vector<int16_t>& stream,
                              const std::vector<int16_t>& recording, int64_t from) {
  // The bounds are checked before `from` moves the iterator, since going past the end would be
  // undefined.
  if (recording.empty() || from < 0 || static_cast<std::size_t>(from) >= stream.size()) {
    return std::nullopt;
  }
  const auto found =
      std::search(stream.begin() + from, stream.end(), recording.begin(), recording.end());
  if (found == stream.end()) return std::nullopt;
  return static_cast<int64_t>(found - stream.begin());
}

Interruption analyseInterruption(const robot_sim::RoomEvent& voice, int reply,
                                 const std::vector<robot_sim::RoomEvent>& events,
                                 const std::vector<RecordingSpan>& recordings) {
  Interruption result;
  const int64_t onsetNs = voice.integer("onset_ns");
  const int64_t onset = voice.integer("onset_offset");
  const int64_t end = voice.integer("end_offset");
  int64_t echoEnd = -1;
  int64_t stoppedAt = -1;
  int64_t firstStopNs = -1;
  for (const robot_sim::RoomEvent& event : events) {
    if (event.integer("reply") != reply) continue;
    // Takes the first qualifying stop in event order; one before the onset is passed over and a
    // later one can still count.
    if (event.kind == robot_sim::kRoomEventStop && !result.detected) {
      const int64_t at = event.integer("at_ns");
      if (at >= onsetNs && at - onsetNs <= kDetectionWindowNs) {
        result.detected = true;
        result.latencyNs = at - onsetNs;
      }
    }
    if (event.kind == robot_sim::kRoomEventEnded) {
      echoEnd = std::max(echoEnd, event.integer("echo_end_offset"));
    }
    // A stop ends the direct echo where it says; the chunks it dropped still
    // end, empty, where they would have begun.
    const int64_t stopEnd = event.integer("echo_end_offset");
    if (event.kind == robot_sim::kRoomEventStop && stopEnd >= 0) {
      stoppedAt = stoppedAt < 0 ? stopEnd : std::min(stoppedAt, stopEnd);
      const int64_t at = event.integer("at_ns");
      firstStopNs = firstStopNs < 0 ? at : std::min(firstStopNs, at);
    }
  }
  // A stop can only shorten the echo. Without an ended event echoEnd stays -1, which gives 0 ms of
  // robot voice below.
  if (stoppedAt >= 0 && echoEnd > stoppedAt) echoEnd = stoppedAt;
  for (const RecordingSpan& recording : recordings) {
    // Both spans are half-open, so a recording that merely touches the onset or the end does not
    // overlap.
    if (recording.offset + recording.samples <= onset || recording.offset >= end) continue;
    result.recorded = true;
    result.missingOnsetMs = std::max<int64_t>(recording.offset - onset, 0) / kSamplesPerMs;
    const int64_t robotEnd = std::min(echoEnd, recording.offset + recording.samples);
    result.robotVoiceMs = std::max<int64_t>(robotEnd - recording.offset, 0) / kSamplesPerMs;
    if (firstStopNs >= 0) {
      // The stream's sample at the stop, counted from the onset's.
      const int64_t stopSample = onset + (firstStopNs - onsetNs) / kPcmNsPerSample;
      // A stop before the recording began counts from the recording's start, so afterStopMs never
      // exceeds robotVoiceMs.
      const int64_t from = std::max(stopSample, recording.offset);
      result.afterStopMs = std::max<int64_t>(robotEnd - from, 0) / kSamplesPerMs;
    }
    break;
  }
  return result;
}

}  // namespace vesperin::bench
