// A robot and a person in a synthetic room, sample by sample, for the tests
// and the benchmark of the barge-in detector: voice-like sound (syllables of
// a harmonic voice shaped by moving formants, with pauses), the room's
// delay, level, reverberation and noise, and the microphone's datagrams
// with the moments they arrive. Deterministic for a given seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "listen/barge_in_detector.hpp"

namespace vesperin {

// `seconds` of a voice at fundamental `pitchHz`, RMS `levelDb` below full
// scale while it speaks.
std::vector<int16_t> syntheticVoice(double seconds, double pitchHz, double levelDb, unsigned seed);

struct Room {
  int delayMs = 300;       // from the robot accepting audio to the microphone hearing it
  double echoDb = 0.0;     // the robot's voice at the microphone against what it was sent
  int reverbMs = 300;      // the time the reverberation takes to fall 60 dB; 0: none
  double noiseDb = -65.0;  // RMS of the room's noise, below full scale
  unsigned seed = 1;
  // Above 0 the robot's speaker saturates: it plays tanh(drive x) / drive of
  // what it is sent (x of full scale), the same for a quiet voice, its loud
  // syllables flattened and their harmonics no longer those sent.
  double speakerDrive = 0.0;
};

// What one reply looks like at the microphone.
struct Scene {
  std::vector<int16_t> sent;    // the reply as sent, played from sample 0 on
  std::vector<int16_t> echo;    // the robot's voice as the microphone hears it
  std::vector<int16_t> person;  // the person's voice, as the microphone hears it
  std::vector<int16_t> noise;
  std::vector<int16_t> mic;  // all three mixed, saturating
};

// The reply `sent`, heard in `room`, with `person` entering at `personAtMs`
// (none when empty), `totalMs` of microphone in all.
Scene makeScene(const std::vector<int16_t>& sent, const Room& room,
                const std::vector<int16_t>& person, int personAtMs, int totalMs);

// How the microphone's datagrams reach the node: each up to `jitterMs` late
// (drawn with `seed`), every `lostEvery`-th lost on the way (0: none), and
// every `lateEvery`-th read `lateMs` late with those after it read at once
// until they caught up, as a node busy elsewhere reads them (0: never); and
// the datagrams recorded from `heldFromMs` on for `heldMs` held back and
// sent at once at its end, as a sender that stalled (0: none). The sender's
// sample clock runs `clockPpm` millionths faster than ours (negative:
// slower): a datagram's last sample is recorded that much sooner.
struct Delivery {
  int jitterMs = 0;
  int lostEvery = 0;
  unsigned seed = 1;
  int lateEvery = 0;
  int lateMs = 0;
  int heldFromMs = 0;
  int heldMs = 0;
  double clockPpm = 0.0;
};

// Plays a scene into a detector as the node would see it: the reply sent in
// chunks of `chunkMs` as fast as the robot accepts them (all at time
// `startMs`), the microphone in datagrams of 512 samples arriving in real
// time from `startMs` on, as `delivery` has them. Returns the microphone
// sample at which the detector first confirmed a person, or -1.
struct Playout {
  int64_t confirmedAt = -1;  // microphone sample of the datagram that confirmed
  int64_t onset = -1;        // the onset the detector reported then
  double cpuSeconds = 0.0;   // the detector's own CPU time
};
Playout playScene(BargeInDetector& detector, const Scene& scene, int64_t startMs, int chunkMs,
                  const Delivery& delivery = {});

// Mean square of samples [from, to) of `samples`, full scale 1.0.
double meanSquare(const std::vector<int16_t>& samples, std::size_t from, std::size_t to);

}  // namespace vesperin
