/*
 * Collects the time points of a turn and turns them into a latency summary and a key=value trace.
 * TurnTimeline gathers the marks, taking in those of a job through takeMarksOf();
 * latencyBreakdown() derives stage lengths from them, which latencyLine() prints in seconds.
 * timingTraceLine() writes the raw nanoseconds instead, and appendTimingTrace() adds such a line
 * to a file. A point not reached stays kUnmarked.
 */
#include "turn/turn_timing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <iterator>

namespace vesperin {
namespace {

// In the order of TurnMark.
constexpr const char* kMarkNames[] = {
    "last_loud_datagram",   "recorder_closed",  "wav_written",       "recogniser_started",
    "recogniser_ended",     "request_composed", "response_received", "reply_extracted",
    "first_text",           "first_part",       "piper_started",     "piper_ended",
    "ffmpeg_started",       "ffmpeg_ended",     "resampled",         "wav_read",
    "first_chunk_accepted", "last_chunk_sent",
};
// Checks the count alone: a name put in the wrong place still compiles and labels the wrong point.
static_assert(std::size(kMarkNames) == kTurnMarkCount, "every point of the turn has a name");

// In the order of SpeechPartPoint.
constexpr const char* kPartPointNames[] = {
    "synthesis_started",
    "synthesis_ended",
    "first_chunk_accepted",
    "audio_ends",
};
static_assert(std::size(kPartPointNames) == kPartPointCount, "every point of a part has a name");

constexpr int64_t kNsPerCentisecond = 10000000;

// From `from` to `to`, or nothing when either is missing or they are in the
// wrong order.
std::optional<int64_t> span(const TurnTimes& times, TurnMark from, TurnMark to) {
  // Equal times give a span of 0, which is a value, not a missing span.
  if (!times.has(from) || !times.has(to) || times.at(to) < times.at(from)) return std::nullopt;
  return times.at(to) - times.at(from);
}

// The span of a stage from `from` to `to`; in a turn whose work started
// early, only what of it came after the recorder closed.
std::optional<int64_t> spanAfterSilence(const TurnTimes& times, TurnMark from, TurnMark to) {
  const auto whole = span(times, from, to);
  const bool startedEarly = times.early.adoptedNs != kUnmarked;
  // With the recorder closed at 2.0 s, recognition from 1.6 to 2.3 s counts as 0.3 s, and from 1.6
  // to 1.9 s as 0: time before the close can already be in the silence span and would count twice.
  if (!whole || !startedEarly || !times.has(TurnMark::kRecorderClosed)) return whole;
  const int64_t closed = times.at(TurnMark::kRecorderClosed);
  if (times.at(from) >= closed) return whole;
  return times.at(to) > closed ? times.at(to) - closed : 0;
}

}  // namespace

const char* turnMarkName(TurnMark mark) { return kMarkNames[static_cast<std::size_t>(mark)]; }

const char* partPointName(SpeechPartPoint point) {
  return kPartPointNames[static_cast<std::size_t>(point)];
}

void TurnTimeline::markPartAt(SpeechPartPoint point, int64_t ns) {
  // A synthesis start opens a new part, and the other points go to the part opened last. Points
  // before the first start or past kMaxMarkedParts are left out; the count still goes on, so that
  // they do not overwrite the last kept part.
  if (point == SpeechPartPoint::kSynthesisStarted) ++partsBegun;
  if (partsBegun == 0 || partsBegun > kMaxMarkedParts) return;
  marks.partCount = partsBegun;
  marks.parts[partsBegun - 1][static_cast<std::size_t>(point)] = ns;
}

void TurnTimeline::takeMarksOf(const TurnTimes& work) {
  for (std::size_t i = 0; i < kTurnMarkCount; ++i) {
    // Only reached points are copied, so marks already set here, such as the recorder's close,
    // survive a job that has none for them.
    if (work.ns[i] != kUnmarked) marks.ns[i] = work.ns[i];
  }
  for (std::size_t part = 0; part < work.partCount; ++part) {
    ++partsBegun;
    if (partsBegun > kMaxMarkedParts) break;
    marks.parts[partsBegun - 1] = work.parts[part];
    marks.partCount = partsBegun;
  }
}

std::optional<LatencyBreakdown> latencyBreakdown(const TurnTimes& times) {
  // Without both ends, for instance when no audio was accepted, there is no breakdown at all; a
  // missing stage below counts as 0 instead.
  const auto total = span(times, TurnMark::kLastLoudDatagram, TurnMark::kFirstChunkAccepted);
  if (!total) return std::nullopt;
  LatencyBreakdown latency;
  latency.total = *total;
  latency.silence = span(times, TurnMark::kLastLoudDatagram, TurnMark::kRecorderClosed).value_or(0);
  latency.recognition =
      spanAfterSilence(times, TurnMark::kRecogniserStarted, TurnMark::kRecogniserEnded).value_or(0);
  latency.languageModel =
      spanAfterSilence(times, TurnMark::kRequestComposed, TurnMark::kResponseReceived).value_or(0);
  // Converted by ffmpeg (the piper command) or in the process (piper's
  // server).
  const TurnMark converted =
      times.has(TurnMark::kFfmpegEnded) ? TurnMark::kFfmpegEnded : TurnMark::kResampled;
  latency.synthesis = spanAfterSilence(times, TurnMark::kPiperStarted, converted).value_or(0);
  const int64_t parts =
      latency.silence + latency.recognition + latency.languageModel + latency.synthesis;
  // What no stage accounts for. Stages that overlap can add up to more than the total, and `node`
  // is then 0 rather than negative.
  latency.node = parts < latency.total ? latency.total - parts : 0;
  latency.lastChunk =
      span(times, TurnMark::kLastLoudDatagram, TurnMark::kLastChunkSent).value_or(0);
  return latency;
}

std::string formatSeconds(int64_t ns) {
  // Adding half a centisecond rounds to the nearest: 1995000000 ns becomes 200 and prints 2.00,
  // while 1050000000 ns gives 105, whose fraction 5 needs the extra zero to print 1.05.
  const int64_t centis = (ns + kNsPerCentisecond / 2) / kNsPerCentisecond;
  const int64_t fraction = centis % 100;
  return std::to_string(centis / 100) + (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
}

std::string latencyLine(const LatencyBreakdown& latency) {
  return "Latency: " + formatSeconds(latency.total) + " s (silence " +
         formatSeconds(latency.silence) + ", recognition " + formatSeconds(latency.recognition) +
         ", language model " + formatSeconds(latency.languageModel) + ", synthesis " +
         formatSeconds(latency.synthesis) + ", node " + formatSeconds(latency.node) +
         ", last chunk " + formatSeconds(latency.lastChunk) + ")\n";
}

std::string timingTraceLine(const TimingRecord& record) {
  std::string line = std::string(kTraceTurnKey) + "=" + std::to_string(record.turn) + " " +
                     kTraceAnsweredKey + "=" + (record.answered ? kTraceYes : kTraceNo);
  // Every mark is written, reached or not, so these keys keep their order on each line; parts,
  // early starts and the interruption appear only when there were any.
  for (std::size_t i = 0; i < kTurnMarkCount; ++i) {
    const auto mark = static_cast<TurnMark>(i);
    line += std::string(" ") + turnMarkName(mark) + "=" +
            (record.times.has(mark) ? std::to_string(record.times.at(mark)) : kTraceNotReached);
  }
  for (std::size_t part = 0; part < record.times.partCount; ++part) {
    for (std::size_t i = 0; i < kPartPointCount; ++i) {
      const int64_t ns = record.times.parts[part][i];
      line += std::string(" ") + kTracePartPrefix + std::to_string(part + 1) + "_" +
              partPointName(static_cast<SpeechPartPoint>(i)) + "=" +
              (ns != kUnmarked ? std::to_string(ns) : kTraceNotReached);
    }
  }
  const EarlyStartTimes& early = record.times.early;
  if (early.starts > 0) {
    const auto at = [](int64_t ns) { return ns >= 0 ? std::to_string(ns) : kTraceNotReached; };
    line += std::string(" ") + kTraceEarlyStartsKey + "=" + std::to_string(early.starts) + " " +
            kTraceEarlyAbandonedKey + "=" + std::to_string(early.abandoned) + " " +
            kTraceEarlyStartedKey + "=" + at(early.lastStartNs) + " " + kTraceEarlyAdoptedKey +
            "=" + at(early.adoptedNs) + " " + kTraceEarlyDroppedKey + "=" + at(early.abandonedNs);
  }
  if (record.times.interruptedNs != kUnmarked) {
    line +=
        std::string(" ") + kTraceInterruptedKey + "=" + std::to_string(record.times.interruptedNs);
  }
  return line + "\n";
}

bool appendTimingTrace(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // One write on an O_APPEND descriptor puts the line at the file's end. A short write is not
  // continued but returns false, and the descriptor is closed in either case.
  const ssize_t written = write(fd, line.data(), line.size());
  const bool closed = close(fd) == 0;
  return written == static_cast<ssize_t>(line.size()) && closed;
}

}  // namespace vesperin
