#include "speak/spoken_reply.hpp"

#include <iostream>
#include <utility>
#include <vector>

namespace vesperin {
namespace {

constexpr const char* kNotInitialized = "TTS is not initialized\n";
constexpr const char* kReplyPrefix = "R1: ";

}  // namespace

SpokenReply::SpokenReply(Synthesiser& replySynthesiser, RobotAudio& replyRobot,
                         const TurnStop& replyStop, ReplyObservers replyObservers)
    : synthesiser(replySynthesiser),
      robot(replyRobot),
      stop(replyStop),
      observers(std::move(replyObservers)) {}

bool SpokenReply::say(const std::string& part) {
  if (!robot.ready()) {
    std::cerr << kNotInitialized;
    return false;
  }
  if (part.empty()) return true;
  if (stop.requested()) return false;
  // One write, so the line stays whole beside the reply reader's lines.
  std::cout << (kReplyPrefix + part + "\n");
  const bool first = parts++ == 0;
  recordNow(observers.partTiming, SpeechPartPoint::kSynthesisStarted);
  std::vector<uint8_t> pcm;
  if (!synthesiser.toPcm(part, pcm, first ? observers.turnTiming : nullptr,
                         first ? observers.speaking : nullptr)) {
    return false;
  }
  recordNow(observers.partTiming, SpeechPartPoint::kSynthesisEnded);
  if (!playback && observers.mayPlay && !observers.mayPlay()) return false;
  if (!playback) {
    PlaybackIo io = robot.replyIo(stop);
    io.accepted = [this](const std::vector<uint8_t>& chunk, bool firstOfPart) {
      const int64_t now = monotonicNanoseconds();
      if (observers.chunkAccepted) observers.chunkAccepted(chunk, now / 1000000);
      if (!anyAccepted) recordAt(observers.turnTiming, SpeechOutputPoint::kFirstChunkAccepted, now);
      anyAccepted = true;
      partAccepted = true;
      recordAt(observers.turnTiming, SpeechOutputPoint::kLastChunkSent, now);
      if (firstOfPart) recordAt(observers.partTiming, SpeechPartPoint::kFirstChunkAccepted, now);
    };
    playback.emplace(std::move(io));
  }
  partAccepted = false;
  const bool played = playback->play(pcm);
  if (partAccepted && observers.partSent) observers.partSent(part);
  return played;
}

void SpokenReply::finish() {
  if (playback) playback->finish();
}

}  // namespace vesperin
