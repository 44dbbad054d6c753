// Fuzz target: arbitrary configurations and datagram sequences through the
// UtteranceDetector, fed the way the recorder feeds it: one receive result
// after another while it is listening, then finish().
//
// Input record (fuzz_input.hpp): u16 vadThreshold in 1/50000 (0 to 1.31),
// u16 silenceMs, u16 minSpeechMs and u16 maxRecordMs (each modulo 20001),
// u16 preRollMs (modulo 2001); then receive results until the input ends,
// each a u16 whose low 13 bits give the length (modulo 5121) and whose top
// two bits the kind: 0 or 1, that many bytes of the input as they are; 2, a
// u16 sample repeated over the length; 3, a failed receive.
//
// Checked after every receive, besides the sanitizers' own checks: no more
// samples recorded than were received in accepted datagrams; the pre-roll
// never above preRollMs x 16 samples; the listening time the accepted
// datagrams' samples in whole milliseconds, however small each datagram; listening stops at the
// first datagram that brings that time to maxRecordMs or past it, and before then only by the stop
// test on a datagram after the onset; an ignored receive changes nothing. At the end: the recording
// is the pre-roll up to the onset and everything after it, and the result says whether it is
// non-empty.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "listen/utterance_detector.hpp"
#include "mic_stream.hpp"

namespace {

constexpr std::size_t kSamplesPerMs = 16;
constexpr unsigned kConstant = 2;
constexpr unsigned kFailed = 3;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Fills `buffer` with the next receive result of `input` and returns what
// the receive returned.
ssize_t nextReceive(vesperin::fuzz::FuzzInput& input, unsigned char* buffer) {
  const uint16_t header = input.u16();
  const std::size_t length = (header & 0x1FFFu) % (vesperin::kMicReceiveBytes + 1);
  const unsigned kind = header >> 14;
  if (kind == kFailed) return -1;
  if (kind == kConstant) {
    const uint16_t sample = input.u16();
    for (std::size_t i = 0; i < length; ++i) {
      buffer[i] = static_cast<unsigned char>(i % 2 == 0 ? sample & 0xFF : sample >> 8);
    }
    return static_cast<ssize_t>(length);
  }
  // Kinds 0 and 1: the bytes as the input holds them.
  const std::string bytes = input.bytes(length);
  std::memcpy(buffer, bytes.data(), bytes.size());
  return static_cast<ssize_t>(bytes.size());
}

std::vector<int16_t> samplesOf(const unsigned char* buffer, std::size_t bytes) {
  std::vector<int16_t> samples(bytes / 2);
  std::memcpy(samples.data(), buffer, samples.size() * sizeof(int16_t));
  return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vesperin::fuzz::FuzzInput input(data, size);
  vesperin::SttConfig config;
  config.vadThreshold = static_cast<float>(input.u16()) / 50000.0f;
  config.silenceMs = input.u16() % 20001;
  config.minSpeechMs = input.u16() % 20001;
  config.maxRecordMs = input.u16() % 20001;
  config.preRollMs = input.u16() % 2001;
  const std::size_t preRollSamples = static_cast<std::size_t>(config.preRollMs) * kSamplesPerMs;

  std::ostringstream progress;
  vesperin::UtteranceDetector detector(config, progress);
  if (detector.listening() != (config.maxRecordMs > 0)) fail("listening at the start is wrong");

  // Every sample of the accepted datagrams, and how many of them had come
  // when the onset datagram was taken.
  std::vector<int16_t> stream;
  std::size_t onsetEnd = 0;
  std::size_t listenedSamples = 0;
  alignas(int16_t) unsigned char buffer[vesperin::kMicReceiveBytes];
  while (detector.listening() && !input.empty()) {
    const ssize_t received = nextReceive(input, buffer);
    const bool accepted = received >= 1 && received % 2 == 0;
    const bool wasSpeaking = detector.speaking();
    detector.feed(buffer, received);

    if (!accepted) {
      if (!detector.listening() || detector.speaking() != wasSpeaking) {
        fail("an ignored receive changed the state");
      }
      continue;
    }
    const std::vector<int16_t> samples = samplesOf(buffer, static_cast<std::size_t>(received));
    stream.insert(stream.end(), samples.begin(), samples.end());
    listenedSamples += static_cast<std::size_t>(received) / 2;
    const int listeningMs = static_cast<int>(listenedSamples / kSamplesPerMs);
    if (detector.speaking() && !wasSpeaking) onsetEnd = stream.size();

    if (detector.recording().size() > stream.size()) fail("more recorded than received");
    if (detector.preRoll().size() > preRollSamples) fail("the pre-roll is longer than preRollMs");
    if (detector.listeningMs() != listeningMs) {
      fail("the listening time differs from the datagrams'");
    }
    if (listeningMs >= config.maxRecordMs && detector.listening()) {
      fail("listening goes on past the window");
    }
    const bool stopTest = wasSpeaking && detector.speechMs() >= config.minSpeechMs &&
                          detector.silenceRunMs() >= config.silenceMs;
    if (!detector.listening() && listeningMs < config.maxRecordMs && !stopTest) {
      fail("listening stopped inside the window without the stop test");
    }
  }

  std::vector<int16_t> expected;
  if (detector.speaking()) {
    const std::size_t kept = std::min(preRollSamples, onsetEnd);
    expected.assign(stream.begin() + static_cast<std::ptrdiff_t>(onsetEnd - kept), stream.end());
  }
  if (detector.recording() != expected) fail("the recording is not pre-roll and speech");

  const bool speaking = detector.speaking();
  const bool result = detector.finish();
  if (result != (speaking && !detector.recording().empty())) {
    fail("the result disagrees with the recording");
  }
  const std::string printed =
      std::string(speaking ? "Speech detected\n" : "") + (result ? "" : "No speech detected.\n");
  if (progress.str() != printed) fail("the progress lines differ");
  return 0;
}
