#include "turn/turn_engine.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <iostream>
#include <utility>

#include "listen/audio_context.hpp"
#include "stop_request.hpp"
#include "turn/early_start.hpp"

namespace vesperin {

TurnEngine::TurnEngine(TurnEngineSetup engineSetup)
    : setup(std::move(engineSetup)), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TurnEngine::~TurnEngine() {
  // Every job is joined before the engine goes: a stop ends each at once.
  speculative.reset();
  if (turnJob) turnJob->cancel();
  turnJob.reset();
  dropped.clear();
  if (wakeFd >= 0) ::close(wakeFd);
}

void TurnEngine::handle(Heard&& event) {
  switch (event.kind) {
    case HeardKind::kListening:
      eagerlyEnded = false;
      if (idle()) {
        std::cout << heardLine(event.kind);
      } else {
        listeningLine = true;
      }
      return;
    case HeardKind::kOnset:
      std::cout << heardLine(event.kind);
      return;
    case HeardKind::kNoSpeech:
      eagerlyEnded = false;
      if (idle()) std::cout << heardLine(event.kind);
      dropSpeculative();
      early = EarlyStartTimes();
      return;
    case HeardKind::kPause:
      paused(event);
      return;
    case HeardKind::kResume:
      resumed();
      return;
    case HeardKind::kQuiet:
      quiet(event);
      return;
    case HeardKind::kEnd:
      ended(event);
      return;
    case HeardKind::kPerson:
      personHeard(event.atNs);
      return;
    case HeardKind::kStalled:
      return;
  }
}

void TurnEngine::paused(Heard& event) {
  if (setup.earlyStartMs <= 0 || turnJob) return;
  if (early.starts >= kMaxEarlyStartsPerUtterance) return;
  if (event.speechMs > kEarlyStartMaxUtteranceMs) return;
  dropSpeculative();
  // The start dropped before this pause was cancelled at least a pause ago;
  // its children have ended by now, or end within their grace.
  reapDropped();
  // A recording that cannot be written gets no start; the turn then goes on
  // as it would without one.
  if (!setup.writeRecording(setup.earlyRecordingPath, event.recording, false)) return;
  ++early.starts;
  early.lastStartNs = monotonicNanoseconds();
  speculative = startJob(setup.earlyRecordingPath, event.contextSamples, false);
}

void TurnEngine::quiet(Heard& event) {
  if (!setup.eagerEnd || !speculative || turnJob) return;
  const std::optional<std::string> transcript = speculative->control().transcript();
  if (!transcript || !endsSentence(*transcript)) return;
  // The recording so far is the utterance: the turn is taken as ended here.
  utterance.reset();
  utterance.markAt(TurnMark::kLastLoudDatagram, event.lastLoudNs);
  utterance.markAt(TurnMark::kRecorderClosed, monotonicNanoseconds());
  if (!setup.writeRecording(setup.recordingPath, event.recording, true)) return;
  utterance.markAt(TurnMark::kWavWritten, monotonicNanoseconds());
  eagerlyEnded = true;
  if (setup.thinking) setup.thinking();
  early.adoptedNs = monotonicNanoseconds();
  turnJob = std::move(speculative);
  turnJob->adopt();
  adoptedEarly = true;
  finalSamples = event.recording.size();
  utterance.noteEarlyStarts(early);
  early = EarlyStartTimes();
  carriedWords.clear();
  if (setup.endedEarly) setup.endedEarly();
}

void TurnEngine::resumed() {
  dropSpeculative();
  if (!eagerlyEnded) return;
  // The person spoke on after the turn was taken as ended: the rest of their
  // utterance is still being recorded, with what was answered at its
  // start, so the utterance's own end asks for all of it.
  eagerlyEnded = false;
  if (!turnJob) return;
  spokeOnAfterEager = true;
  personHeard(monotonicNanoseconds());
}

void TurnEngine::ended(Heard& event) {
  // The utterance ended as the eager end foretold: its turn is under way.
  if (eagerlyEnded) {
    eagerlyEnded = false;
    return;
  }
  // Someone spoke while the turn's job ran and nobody confirmed them over
  // the robot: they went on speaking, and are answered once for both.
  if (turnJob && turnJob->ended()) finishTurnJob();
  if (turnJob) {
    personHeard(event.atNs);
    finishTurn();
  }
  utterance.reset();
  utterance.markAt(TurnMark::kLastLoudDatagram, event.lastLoudNs);
  utterance.markAt(TurnMark::kRecorderClosed, monotonicNanoseconds());
  const std::size_t samples = event.recording.size();
  if (!setup.writeRecording(setup.recordingPath, event.recording, true)) {
    dropSpeculative();
    reapDropped();
    early = EarlyStartTimes();
    if (setup.turnEnded) setup.turnEnded({false, utterance.times()});
    return;
  }
  utterance.markAt(TurnMark::kWavWritten, monotonicNanoseconds());
  if (setup.thinking) setup.thinking();
  const bool sameContext =
      speculative && audioContextFor(setup.audioContext, speculative->input().contextSamples) ==
                         audioContextFor(setup.audioContext, samples);
  if (sameContext) {
    early.adoptedNs = monotonicNanoseconds();
    turnJob = std::move(speculative);
    turnJob->adopt();
    adoptedEarly = true;
    finalSamples = samples;
  } else {
    dropSpeculative();
    reapDropped();
    turnJob = startJob(setup.recordingPath, samples, true);
  }
  utterance.noteEarlyStarts(early);
  early = EarlyStartTimes();
  carriedWords.clear();
}

void TurnEngine::personHeard(int64_t atNs) {
  // A job that has ended is over, whatever is heard after it: finished
  // first, as if it had been reaped before this news came.
  if (turnJob && turnJob->ended()) finishTurnJob();
  if (!turnJob || interrupted || spokeOn) return;
  JobControl& control = turnJob->control();
  if (control.sentAudio()) {
    interrupted = true;
    interruptedAt = atNs;
    turnJob->cancel();
    return;
  }
  spokeOn = true;
  interruptedAt = atNs;
  // Their words are kept: a job not yet recognised finishes its recognition
  // first, and asks for no reply.
  if (!control.supersede()) turnJob->cancel();
}

std::unique_ptr<TurnJob> TurnEngine::startJob(const std::string& path, std::size_t contextSamples,
                                              bool adopted) {
  JobInput input;
  input.wavPath = path;
  input.contextSamples = contextSamples;
  input.carried = carriedWords;
  input.history = conversation;
  return std::make_unique<TurnJob>(std::move(input), adopted, setup.work,
                                   [this] { signalEnded(); });
}

void TurnEngine::dropSpeculative() {
  if (!speculative) return;
  speculative->drop();
  ++early.abandoned;
  early.abandonedNs = monotonicNanoseconds();
  dropped.push_back(std::move(speculative));
}

void TurnEngine::reapDropped() { dropped.clear(); }

bool TurnEngine::reap() {
  if (wakeFd >= 0) {
    uint64_t count = 0;
    const ssize_t ignored = ::read(wakeFd, &count, sizeof count);
    (void)ignored;
  }
  for (auto it = dropped.begin(); it != dropped.end();) {
    it = (*it)->ended() ? dropped.erase(it) : it + 1;
  }
  if (turnJob && turnJob->ended()) finishTurnJob();
  return idle();
}

void TurnEngine::finishTurn() {
  // A turn whose early work heard nothing goes on with the final recording.
  while (turnJob) finishTurnJob();
  dropSpeculative();
  reapDropped();
}

void TurnEngine::finishTurnJob() {
  turnJob->join();
  const JobResult& result = turnJob->result();
  const JobControl& control = turnJob->control();
  // The node's stop ends a job on purpose; the person spoke over nothing.
  const bool heardOver = (interrupted || spokeOn) && !stopRequested();
  // Early work that heard nothing (its recogniser failed, or the recording
  // so far held no words) is no answer to the utterance: the turn goes on
  // with the final recording, once, as it would have without the early
  // start.
  const bool heardNothing = !result.chatted && result.text == turnJob->input().carried;
  const bool retry = adoptedEarly && heardNothing && !heardOver && !stopRequested();
  adoptedEarly = false;
  if (retry) {
    carriedWords = turnJob->input().carried;
    turnJob.reset();
    turnJob = startJob(setup.recordingPath, finalSamples, true);
    carriedWords.clear();
    return;
  }
  bool answered = result.spoken;
  if (heardOver && control.sentAudio()) {
    if (result.chatted) conversation = result.history;
    conversation.keepReplyAs(result.heard);
    std::cout << kReplyInterruptedLine;
    utterance.markInterrupted(interruptedAt);
    answered = false;
  } else if (heardOver && spokeOnAfterEager) {
    // Their words are in the recording that goes on: nothing is carried.
    std::cout << kSpokeOnLine;
    answered = false;
  } else if (heardOver) {
    if (!result.text.empty()) {
      std::cout << kSpokeOnLine;
      carriedWords = result.text;
    }
    answered = false;
  } else if (result.chatted) {
    conversation = result.history;
  }
  utterance.takeMarksOf(result.times);
  const TurnReport report{answered, utterance.times()};
  turnJob.reset();
  interrupted = false;
  spokeOn = false;
  spokeOnAfterEager = false;
  interruptedAt = kUnmarked;
  if (setup.turnEnded) setup.turnEnded(report);
  if (listeningLine) std::cout << heardLine(HeardKind::kListening);
  listeningLine = false;
}

void TurnEngine::signalEnded() {
  if (wakeFd < 0) return;
  const uint64_t one = 1;
  const ssize_t ignored = write(wakeFd, &one, sizeof one);
  (void)ignored;
}

}  // namespace vesperin
