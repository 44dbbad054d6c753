/*
 * Makes a synthetic voice, mixes it with a robot's echo and noise into a microphone signal, and
 * plays that signal into a barge-in detector on a simulated clock. A voice from syntheticVoice can
 * serve as the reply or as the person; makeScene passes both through delay and reflections, and
 * playScene gives the detector the clean reply first and then the mix in datagrams. Arrival times
 * are computed, not waited for, so a scene runs as fast as the detector allows. Each function
 * seeds its own generators, so no state is shared between calls.
 */
#include "echo_scene.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "mic_stream.hpp"
#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr double kRate = kPcmSampleRate;
constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kDatagramSamples = 512;

// Rounds to the nearest integer and clips to the 16-bit range: 40000.0 becomes 32767 instead of
// wrapping round to a negative sample.
int16_t saturate(double v) {
  return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

struct Tap {
  std::size_t at;
  double gain;
};

// A direct path and a sparse tail of reflections falling 60 dB over
// `reverbMs`.
std::vector<Tap> reverberation(int reverbMs, unsigned seed) {
  std::vector<Tap> taps{{0, 1.0}};
  if (reverbMs <= 0) return taps;
  std::mt19937 random(seed);
  // The 16 is samples per millisecond, written out for 16 kHz: reflections follow each other by 3
  // to 11 ms, the first at 5 ms. A reverbMs of 5 or less therefore leaves the direct path alone.
  std::uniform_int_distribution<int> step(3 * 16, 11 * 16);
  std::bernoulli_distribution sign(0.5);
  const double end = reverbMs * 16.0;
  for (double at = 5 * 16; at < end; at += step(random)) {
    // An exponent of -3 at the end is a factor of 1000 in amplitude, which is 60 dB. With 300 ms,
    // `end` is 4800 and a tap at 2400 gets 0.5 * 10^-1.5, about 0.016. The random sign keeps the
    // reflections from adding up with one polarity.
    const double gain = 0.5 * std::pow(10.0, -3.0 * at / end);
    taps.push_back({static_cast<std::size_t>(at), sign(random) ? gain : -gain});
  }
  return taps;
}

std::vector<double> convolve(const std::vector<int16_t>& in, const std::vector<Tap>& taps,
                             std::size_t shift, double gain, std::size_t length) {
  std::vector<double> out(length, 0.0);
  for (const Tap& tap : taps) {
    const double g = gain * tap.gain;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const std::size_t at = i + shift + tap.at;
      // `at` grows with i, so the rest of this tap lies past the end too. Sound that would outlast
      // `length` is cut off.
      if (at >= length) break;
      out[at] += g * in[i];
    }
  }
  return out;
}

}  // namespace

std::vector<int16_t> syntheticVoice(double seconds, double pitchHz, double levelDb, unsigned seed) {
  std::mt19937 random(seed);
  // All draws come from one generator, so adding or reordering them changes the voice that a seed
  // gives.
  auto uniform = [&random](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  const auto total = static_cast<std::size_t>(seconds * kRate);
  std::vector<double> voice(total, 0.0);
  std::vector<char> voiced(total, 0);
  std::size_t at = static_cast<std::size_t>(uniform(0.0, 0.05) * kRate);
  int syllablesToPause = static_cast<int>(uniform(3, 7));
  // Phases are kept across samples and syllables. The pitch glides and wavers, so each harmonic's
  // phase has to be summed step by step; sin(2 pi f t) with a changing f would bend the tone.
  std::vector<double> phase(64, 0.0);
  while (at < total) {
    const auto length = static_cast<std::size_t>(uniform(0.10, 0.26) * kRate);
    const double f1 = uniform(300, 900), f2 = uniform(900, 2500);
    const double glide = uniform(-0.15, 0.15);
    const double strength = uniform(0.5, 1.0);
    for (std::size_t i = 0; i < length && at + i < total; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(length);
      const double f0 = pitchHz * (1.0 + glide * t + 0.03 * std::sin(kTwoPi * 5.0 * i / kRate));
      // Rises over 20 ms and falls over 40 ms, each a quarter sine, which avoids clicks. The
      // shortest syllable is 100 ms, so both fit and full strength is reached between them.
      const double attack = std::min(1.0, i / (0.02 * kRate));
      const double release = std::min(1.0, (length - i) / (0.04 * kRate));
      const double envelope =
          strength * std::sin(0.5 * M_PI * attack) * std::sin(0.5 * M_PI * release);
      double sample = 0.0;
      for (std::size_t k = 1; k < phase.size() && k * f0 < 7000.0; ++k) {
        const double f = k * f0;
        // Two resonance peaks over a floor of 0.02: a harmonic at f1 gets about 1, one 120 Hz
        // beside it about half.
        const double weight = 1.0 / (1.0 + std::pow((f - f1) / 120.0, 2)) +
                              0.5 / (1.0 + std::pow((f - f2) / 180.0, 2)) + 0.02;
        phase[k] += kTwoPi * f / kRate;
        sample += weight * std::sin(phase[k]);
      }
      voice[at + i] = envelope * sample;
      voiced[at + i] = 1;
    }
    at += length + static_cast<std::size_t>(uniform(0.02, 0.09) * kRate);
    if (--syllablesToPause == 0) {
      at += static_cast<std::size_t>(uniform(0.15, 0.45) * kRate);
      syllablesToPause = static_cast<int>(uniform(3, 7));
    }
  }
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < total; ++i) {
    // Pauses are left out, so levelDb is the level while the voice speaks, however long the pauses
    // are.
    if (!voiced[i]) continue;
    sum += voice[i] * voice[i];
    ++count;
  }
  // With nothing voiced, 1.0 keeps the division below defined and the result is silence. Otherwise
  // a levelDb of -20 scales the voice to an RMS of 3276.8, with peaks beyond full scale clipped.
  const double rms = count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 1.0;
  const double scale = 32768.0 * std::pow(10.0, levelDb / 20.0) / rms;
  std::vector<int16_t> out(total);
  for (std::size_t i = 0; i < total; ++i) out[i] = saturate(voice[i] * scale);
  return out;
}

Scene makeScene(const std::vector<int16_t>& sent, const Room& room,
                const std::vector<int16_t>& person, int personAtMs, int totalMs) {
  Scene scene;
  const auto length = static_cast<std::size_t>(totalMs) * kPcmSamplesPerMs;
  scene.sent = sent;
  // Distortion works on a copy: scene.sent must stay as sent, since it is what the detector gets
  // as its reference.
  std::vector<int16_t> played = sent;
  if (room.speakerDrive > 0.0) {
    for (int16_t& s : played) {
      // Quiet samples pass nearly unchanged, while loud ones flatten: with a drive of 3, full
      // scale comes out at about a third, tanh(3) / 3.
      s = saturate(32768.0 * std::tanh(room.speakerDrive * s / 32768.0) / room.speakerDrive);
    }
  }
  const std::vector<double> echo =
      convolve(played, reverberation(room.reverbMs, room.seed),
               static_cast<std::size_t>(room.delayMs) * kPcmSamplesPerMs,
               std::pow(10.0, room.echoDb / 20.0), length);
  std::vector<double> voice(length, 0.0);
  if (!person.empty()) {
    // Another seed gives the person reflections unlike the robot's, as from another place in the
    // room. The gain of 1.0 leaves the level to the samples passed in.
    voice = convolve(person, reverberation(room.reverbMs, room.seed + 7),
                     static_cast<std::size_t>(personAtMs) * kPcmSamplesPerMs, 1.0, length);
  }
  std::mt19937 random(room.seed + 13);
  // The standard deviation is the noise's RMS: -65 dB gives about 18 of 32768.
  std::normal_distribution<double> gauss(0.0, 32768.0 * std::pow(10.0, room.noiseDb / 20.0));
  scene.echo.resize(length);
  scene.person.resize(length);
  scene.noise.resize(length);
  scene.mic.resize(length);
  for (std::size_t i = 0; i < length; ++i) {
    const double n = gauss(random);
    scene.echo[i] = saturate(echo[i]);
    scene.person[i] = saturate(voice[i]);
    scene.noise[i] = saturate(n);
    // Summed before rounding and clipped once, so it can differ slightly from the sum of the three
    // stored parts.
    scene.mic[i] = saturate(echo[i] + voice[i] + n);
  }
  return scene;
}

Playout playScene(BargeInDetector& detector, const Scene& scene, int64_t startMs, int chunkMs,
                  const Delivery& delivery) {
  std::mt19937 random(delivery.seed);
  std::uniform_int_distribution<int> late(0, std::max(delivery.jitterMs, 0));
  std::size_t datagrams = 0;
  int64_t readFrom = 0;
  Playout result;
  // The detector may have been fed before, and its onset counts from its own start. Subtracting
  // this base gives a place in the scene.
  const int64_t base = detector.samplesFed();
  timespec begin{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
  detector.beginReply();
  const std::size_t chunk = static_cast<std::size_t>(chunkMs) * kPcmSamplesPerMs;
  // The whole reply is handed over before the first microphone datagram. chunkMs must be above 0,
  // or `at` would not advance.
  for (std::size_t at = 0; at < scene.sent.size(); at += chunk) {
    const std::size_t n = std::min(chunk, scene.sent.size() - at);
    detector.addReference(scene.sent.data() + at, n * kPcmBytesPerSample, startMs);
  }
  for (std::size_t at = 0; at + kDatagramSamples <= scene.mic.size(); at += kDatagramSamples) {
    // Lost datagrams are counted too: a lostEvery of 10 drops the 10th, the 20th and so on. A tail
    // shorter than 512 samples is not played.
    ++datagrams;
    if (delivery.lostEvery > 0 && datagrams % static_cast<std::size_t>(delivery.lostEvery) == 0)
      continue;
    // A faster sender clock fills a datagram sooner: at 100 ppm, the one ending at 60 s of samples
    // is complete about 6 ms early.
    const double recordedAtMs = static_cast<double>(at + kDatagramSamples) / kPcmSamplesPerMs /
                                (1.0 + delivery.clockPpm * 1e-6);
    auto arrival = startMs + static_cast<int64_t>(std::floor(recordedAtMs)) + late(random);
    if (delivery.lateEvery > 0 && datagrams % static_cast<std::size_t>(delivery.lateEvery) == 0) {
      // Datagrams due before readFrom are raised to it, which makes the burst after a stall. With
      // a lateMs of 100 and no jitter, one due at t is read at t + 100 together with those due at
      // t + 32, t + 64 and t + 96; the next is on time.
      readFrom = arrival + delivery.lateMs;
    }
    arrival = std::max(arrival, readFrom);
    const int64_t recordedMs = static_cast<int64_t>((at + kDatagramSamples) / kPcmSamplesPerMs);
    if (delivery.heldMs > 0 && recordedMs >= delivery.heldFromMs &&
        recordedMs < delivery.heldFromMs + delivery.heldMs)
      arrival = std::max(arrival, startMs + delivery.heldFromMs + delivery.heldMs);
    const bool confirmed =
        detector.feed(scene.mic.data() + at,
                      static_cast<ssize_t>(kDatagramSamples * kPcmBytesPerSample), arrival);
    // The first confirmation is kept, but feeding goes on to the end, so cpuSeconds covers the
    // whole scene.
    if (confirmed && result.confirmedAt < 0) {
      result.confirmedAt = static_cast<int64_t>(at + kDatagramSamples);
      result.onset = detector.onsetSample() - base;
    }
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  result.cpuSeconds = static_cast<double>(end.tv_sec - begin.tv_sec) +
                      static_cast<double>(end.tv_nsec - begin.tv_nsec) * 1e-9;
  return result;
}

double meanSquare(const std::vector<int16_t>& samples, std::size_t from, std::size_t to) {
  // Clipping `to` allows a range past the end, and an empty range gives 0. A constant 16384 gives
  // 0.25.
  to = std::min(to, samples.size());
  if (to <= from) return 0.0;
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return sum / static_cast<double>(to - from) / (32768.0 * 32768.0);
}

}  // namespace vesperin
