// What the turn's listener keeps of a person who interrupts: their
// utterance from a little before its onset, however long they go on and
// however they pause, and nothing when nobody spoke.
#include "listen/turn_listener.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "echo_scene.hpp"
#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr int64_t kStartMs = 500000;
constexpr std::size_t kDatagramSamples = 512;

// Feeds `mic` to the listener as the recording does, datagram by datagram,
// each arriving when its audio ends.
void feedAll(TurnListener& listener, const std::vector<int16_t>& mic) {
  for (std::size_t at = 0; at + kDatagramSamples <= mic.size(); at += kDatagramSamples) {
    const auto arrivalMs =
        kStartMs + static_cast<int64_t>((at + kDatagramSamples) / kPcmSamplesPerMs);
    listener.feed(mic.data() + at, kDatagramSamples * kPcmBytesPerSample, arrivalMs);
  }
}

std::size_t samplesIn(const std::vector<std::vector<uint8_t>>& datagrams) {
  std::size_t samples = 0;
  for (const auto& datagram : datagrams) samples += datagram.size() / kPcmBytesPerSample;
  return samples;
}

TEST(TurnListener, APersonsUtteranceIsKeptFromItsOnsetThroughTheirPauses) {
  Room room;
  room.delayMs = 0;
  room.noiseDb = -70.0;
  SttConfig config;
  config.preRollMs = 800;
  for (const double seconds : {1.0, 4.0, 8.0}) {
    SCOPED_TRACE(seconds);
    // Several seconds of syllables and pauses: the detector's runs end and
    // start again while the person speaks on.
    const auto person = syntheticVoice(seconds, 220.0, -26.0, 7);
    const int personAtMs = 1500;
    const Scene scene = makeScene({}, room, person, personAtMs,
                                  personAtMs + static_cast<int>(seconds * 1000) + 500);
    TurnListener listener(config, BargeInConfig{});
    feedAll(listener, scene.mic);
    ASSERT_TRUE(listener.interrupted());
    std::size_t first = 0;
    while (person[first] == 0) ++first;
    const std::size_t onset = static_cast<std::size_t>(personAtMs) * kPcmSamplesPerMs + first;
    const std::size_t fed = scene.mic.size() / kDatagramSamples * kDatagramSamples;
    const std::size_t kept = samplesIn(listener.takeUtterance());
    // From at most the lead of 300 ms (and a datagram) before the onset.
    EXPECT_GE(fed - kept, onset > 400 * kPcmSamplesPerMs ? onset - 400 * kPcmSamplesPerMs : 0);
    EXPECT_LE(fed - kept, onset + 50 * kPcmSamplesPerMs);
    EXPECT_FALSE(listener.interrupted());
    EXPECT_TRUE(listener.takeUtterance().empty());
  }
}

TEST(TurnListener, NothingIsKeptWhenNobodySpoke) {
  Room room;
  room.noiseDb = -70.0;
  const Scene scene = makeScene({}, room, {}, 0, 5000);
  TurnListener listener(SttConfig{}, BargeInConfig{});
  feedAll(listener, scene.mic);
  EXPECT_FALSE(listener.interrupted());
  EXPECT_TRUE(listener.takeUtterance().empty());
}

}  // namespace
}  // namespace vesperin
