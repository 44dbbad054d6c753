// The barge-in detector on synthetic rooms: how often the robot's own voice
// is taken for a person, how often and how fast a person who interrupts is
// found, how much of the echo the canceller removes, and what it all costs.
//
//   barge_in_detector_bench [REPLIES] [--no-canceller] [--cuts FROM-TO] [--each]
//                           [--room plain|babble|tv|fan|quiet|absent|burst|backchannel|stop]
//                           [--canceller speex|webrtc|webrtc-mobile]
//
// --canceller chooses the echo canceller: speexdsp's (the default) or
// webrtc-audio-processing's, its full AEC or its mobile AECM.
//
// The rooms beside the plain one: babble (four other voices 20 dB below the
// person, all the time), a television (one voice and its music 20 dB below
// the person, all the time), a fan (steady noise 12 dB below the person, all
// the time), a quiet person (12 dB below the robot's voice instead of 0 and
// 6), an absent echo (none of the robot's voice comes back; the person at
// -30 dB FS), a burst (1.5 s of datagrams held back 2 s into the echo, then
// sent at once), backchannels (the person says only a short "mhm", "jo" or
// "aha", 0.25-0.35 s, 10 dB below the robot's voice, which should stop
// nothing) and a lone short word, 6 dB over the robot's voice, then nothing
// ("Stop!", 100 ms, in the first row; "Ne!", 150 ms, in the second).
//
// Each reply is 6 s of a synthetic voice sent to the robot at once, heard
// with a delay drawn from 50 ms to 1.5 s, 6 dB louder than the person, with
// 300 ms of reverberation and noise 45 dB below it, and listened to for 3 s
// after it ends. Interruptions start 1.5 to 4 s after the echo does, with the
// person at 0 dB and at -6 dB against the robot's voice. Audio time, not
// wall time: the figures are the same on every machine but the CPU.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "echo_scene.hpp"
#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr double kPersonDb = -26.0;  // the person's RMS at the microphone
constexpr double kEchoOverPersonDb = 6.0;
constexpr int kReplyMs = 6000;
constexpr int kAfterMs = 3000;

struct Figures {
  int replies = 0;
  int confirmed = 0;
  std::vector<double> latencyMs;  // onset to confirmation
  std::vector<double> missingMs;  // onset reported after the true onset
  double echoPower = 0, residualPower = 0;
  double cpuSeconds = 0, audioSeconds = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::max(0.0, std::ceil(p * values.size()) - 1));
  return values[std::min(rank, values.size() - 1)];
}

struct Options {
  int replies = 100;
  bool cancelEcho = true;
  int cutFromMs = 1500;  // the person cuts in this long after the echo starts ...
  int cutToMs = 4000;    // ... at the latest this long
  bool each = false;     // one line per interruption
  std::string room = "plain";
  EchoCancellerKind canceller = EchoCancellerKind::kSpeex;
  std::string cancellerName = "speex";
};

struct CancellerName {
  const char* name;
  EchoCancellerKind kind;
};
constexpr CancellerName kCancellers[] = {{"speex", EchoCancellerKind::kSpeex},
                                         {"webrtc", EchoCancellerKind::kWebrtc},
                                         {"webrtc-mobile", EchoCancellerKind::kWebrtcMobile}};

// Another sound in the room, all the time: `voices` voices of other pitches
// 20 dB under the person, with `music` a chord of sines, and with `steady`
// white noise 12 dB under the person.
std::vector<int16_t> background(std::size_t length, int voices, bool music, bool steady,
                                unsigned seed) {
  std::vector<double> mix(length, 0.0);
  if (steady) {
    std::mt19937 random(seed + 77);
    std::normal_distribution<double> gauss(0.0,
                                           32768.0 * std::pow(10.0, (kPersonDb - 12.0) / 20.0));
    for (double& m : mix) m += gauss(random);
  }
  const double level = kPersonDb - 20.0 - 10.0 * std::log10(std::max(voices, 1));
  for (int v = 0; v < voices; ++v) {
    const auto voice = syntheticVoice(static_cast<double>(length) / kPcmSampleRate + 0.1,
                                      150.0 + 37.0 * v, level, seed * 7 + static_cast<unsigned>(v));
    for (std::size_t i = 0; i < length; ++i) mix[i] += voice[i];
  }
  if (music) {
    const double amplitude = 32768.0 * std::pow(10.0, (kPersonDb - 26.0) / 20.0);
    for (std::size_t i = 0; i < length; ++i) {
      const double t = static_cast<double>(i) / kPcmSampleRate;
      mix[i] += amplitude *
                (std::sin(6.2832 * 220.0 * t) + std::sin(6.2832 * 277.2 * t) +
                 std::sin(6.2832 * 329.6 * t)) *
                (0.6 + 0.4 * std::sin(6.2832 * 0.5 * t));
    }
  }
  std::vector<int16_t> out(length);
  for (std::size_t i = 0; i < length; ++i)
    out[i] = static_cast<int16_t>(std::clamp(std::lround(mix[i]), -32768L, 32767L));
  return out;
}

// A short word of voiced stretches `segments` seconds long with `gaps`
// seconds between them, each stretch at `levelDb` while it sounds.
std::vector<int16_t> shortWord(std::initializer_list<double> segments, double gap, double pitchHz,
                               double levelDb, unsigned seed) {
  std::vector<int16_t> out;
  for (double seconds : segments) {
    if (!out.empty()) out.resize(out.size() + static_cast<std::size_t>(gap * kPcmSampleRate), 0);
    const auto part = syntheticVoice(seconds, pitchHz, levelDb, seed++);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// What the person says in the rooms of short words: a backchannel ("mhm",
// "jo", "aha" by turns) or a word that stops the robot ("Stop!" or "Ne!").
std::vector<int16_t> shortWordOf(const std::string& room, bool second, double pitchHz,
                                 double levelDb, unsigned seed) {
  if (room == "stop") {
    return second ? shortWord({0.15}, 0.0, pitchHz, levelDb, seed)
                  : shortWord({0.10}, 0.0, pitchHz, levelDb, seed);
  }
  switch (seed % 3) {
    case 0:
      return shortWord({0.12, 0.15}, 0.05, pitchHz, levelDb, seed);  // "mhm"
    case 1:
      return shortWord({0.25}, 0.0, pitchHz, levelDb, seed);  // "jo"
    default:
      return shortWord({0.10, 0.20}, 0.06, pitchHz, levelDb, seed);  // "aha"
  }
}

void addInto(std::vector<int16_t>& into, const std::vector<int16_t>& what) {
  for (std::size_t i = 0; i < into.size() && i < what.size(); ++i)
    into[i] = static_cast<int16_t>(std::clamp(int32_t{into[i]} + what[i], -32768, 32767));
}

// One reply; `personDb` against the robot's voice, or no person when NaN.
void runReply(Figures& figures, unsigned seed, bool withPerson, double personDb,
              const Options& options) {
  const bool cancelEcho = options.cancelEcho;
  std::mt19937 random(seed);
  Room room;
  room.delayMs = std::uniform_int_distribution<int>(50, 1500)(random);
  room.echoDb = options.room == "absent" ? -200.0 : 0.0;
  room.reverbMs = 300;
  room.noiseDb = kPersonDb + kEchoOverPersonDb - 45.0;
  room.seed = seed;
  const double echoDb = kPersonDb + kEchoOverPersonDb;
  const auto sent = syntheticVoice(kReplyMs / 1000.0, 110.0 + (seed % 5) * 10.0, echoDb, seed);
  std::vector<int16_t> person;
  int personAtMs = 0;
  if (withPerson) {
    double level = echoDb + personDb;
    const double pitch = 190.0 + (seed % 7) * 12.0;
    if (options.room == "absent") {
      level = -30.0;
    } else if (options.room == "quiet") {
      level = echoDb - 12.0;
    }
    if (options.room == "backchannel") {
      person = shortWordOf(options.room, false, pitch, echoDb - 10.0, seed + 1000);
    } else if (options.room == "stop") {
      person = shortWordOf(options.room, personDb < 0.0, pitch, echoDb + 6.0, seed + 1000);
    } else {
      person = syntheticVoice(2.5, pitch, level, seed + 1000);
    }
    personAtMs = room.delayMs +
                 std::uniform_int_distribution<int>(options.cutFromMs, options.cutToMs)(random);
  }
  Scene scene = makeScene(sent, room, person, personAtMs, room.delayMs + kReplyMs + kAfterMs);
  if (options.room == "babble" || options.room == "tv" || options.room == "fan") {
    const int voices = options.room == "babble" ? 4 : options.room == "tv" ? 1 : 0;
    const auto other =
        background(scene.mic.size(), voices, options.room == "tv", options.room == "fan", seed);
    addInto(scene.mic, other);
  }
  Delivery delivery;
  if (options.room == "burst") {
    delivery.heldFromMs = room.delayMs + 2000;
    delivery.heldMs = 1500;
  }

  BargeInConfig config;
  BargeInDetector detector(config, cancelEcho, options.canceller);
  std::vector<int16_t> residual;
  detector.setResidualSink(&residual);
  const Playout out = playScene(detector, scene, 1000000, 3000, delivery);
  ++figures.replies;
  figures.cpuSeconds += out.cpuSeconds;
  figures.audioSeconds += static_cast<double>(scene.mic.size()) / kPcmSampleRate;

  if (!withPerson) {
    // Echo left, from 2 s into the echo to its end.
    const std::size_t from = static_cast<std::size_t>(room.delayMs + 2000) * kPcmSamplesPerMs;
    const std::size_t to = static_cast<std::size_t>(room.delayMs + kReplyMs) * kPcmSamplesPerMs;
    figures.echoPower += meanSquare(scene.mic, from, to);
    figures.residualPower += meanSquare(residual, from, to);
  }
  if (options.each && withPerson) {
    std::printf("  seed %u delay %4d ms cut %4d ms after the echo: %s\n", seed, room.delayMs,
                personAtMs - room.delayMs,
                out.confirmedAt < 0
                    ? "missed"
                    : (std::to_string(out.confirmedAt / kPcmSamplesPerMs - personAtMs) +
                       " ms after the cut")
                          .c_str());
  }
  if (options.each && !withPerson && out.confirmedAt >= 0) {
    std::printf("  seed %u delay %4d ms: taken for a person %d ms after the echo began\n", seed,
                room.delayMs, static_cast<int>(out.confirmedAt / kPcmSamplesPerMs) - room.delayMs);
  }
  if (out.confirmedAt < 0) return;
  if (!withPerson) {
    ++figures.confirmed;
    return;
  }
  // The true onset: the first sample of the person's voice.
  const std::size_t first = static_cast<std::size_t>(
      std::find_if(person.begin(), person.end(), [](int16_t s) { return s != 0; }) -
      person.begin());
  const double onsetMs = personAtMs + static_cast<double>(first) / kPcmSamplesPerMs;
  const double confirmedMs = static_cast<double>(out.confirmedAt) / kPcmSamplesPerMs;
  if (confirmedMs < onsetMs) return;  // the robot's voice, not the person
  ++figures.confirmed;
  figures.latencyMs.push_back(confirmedMs - onsetMs);
  figures.missingMs.push_back(
      std::max(0.0, static_cast<double>(out.onset) / kPcmSamplesPerMs - onsetMs));
}

void report(const char* what, const Figures& f, bool withPerson) {
  std::printf("%-34s %4d replies  %s %3d (%5.1f %%)", what, f.replies,
              withPerson ? "detected" : "false interruptions", f.confirmed,
              100.0 * f.confirmed / std::max(1, f.replies));
  if (withPerson) {
    std::printf(
        "  onset to detection median %3.0f ms p95 %3.0f ms  onset missing median %3.0f ms p95 "
        "%3.0f ms",
        percentile(f.latencyMs, 0.5), percentile(f.latencyMs, 0.95), percentile(f.missingMs, 0.5),
        percentile(f.missingMs, 0.95));
  } else {
    std::printf("  echo removed by the canceller %.1f dB",
                10.0 * std::log10(f.echoPower / std::max(f.residualPower, 1e-20)));
  }
  std::printf("  CPU %.2f ms per second of audio\n",
              1000.0 * f.cpuSeconds / std::max(f.audioSeconds, 1e-9));
}

double listeningAloneCpu(EchoCancellerKind canceller) {
  Room room;
  const Scene scene = makeScene({}, room, syntheticVoice(10.0, 200.0, kPersonDb, 5), 1000, 20000);
  BargeInDetector detector(BargeInConfig{}, true, canceller);
  // No reply: the microphone alone, as between turns.
  timespec begin{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
  for (std::size_t at = 0; at + 512 <= scene.mic.size(); at += 512) {
    detector.feed(scene.mic.data() + at, 1024, static_cast<int64_t>(at / kPcmSamplesPerMs));
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  const double cpu = static_cast<double>(end.tv_sec - begin.tv_sec) +
                     static_cast<double>(end.tv_nsec - begin.tv_nsec) * 1e-9;
  return 1000.0 * cpu / (static_cast<double>(scene.mic.size()) / kPcmSampleRate);
}

}  // namespace
}  // namespace vesperin

int main(int argc, char** argv) {
  using namespace vesperin;
  Options options;
  const char* usage =
      "usage: %s [REPLIES] [--no-canceller] [--cuts FROM-TO] [--each] [--room "
      "plain|babble|tv|fan|quiet|absent|burst|backchannel|stop] [--canceller "
      "speex|webrtc|webrtc-mobile]\n";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-canceller") == 0) {
      options.cancelEcho = false;
    } else if (std::strcmp(argv[i], "--room") == 0 && i + 1 < argc) {
      options.room = argv[++i];
      static const char* const kRooms[] = {"plain",  "babble", "tv",          "fan", "quiet",
                                           "absent", "burst",  "backchannel", "stop"};
      if (std::find_if(std::begin(kRooms), std::end(kRooms),
                       [&](const char* r) { return options.room == r; }) == std::end(kRooms)) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--canceller") == 0 && i + 1 < argc) {
      options.cancellerName = argv[++i];
      const auto* found =
          std::find_if(std::begin(kCancellers), std::end(kCancellers),
                       [&](const CancellerName& c) { return options.cancellerName == c.name; });
      if (found == std::end(kCancellers)) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
      }
      options.canceller = found->kind;
    } else if (std::strcmp(argv[i], "--each") == 0) {
      options.each = true;
    } else if (std::strcmp(argv[i], "--cuts") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d-%d", &options.cutFromMs, &options.cutToMs) != 2 ||
          options.cutFromMs < 0 || options.cutToMs < options.cutFromMs) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
      }
    } else {
      options.replies = std::atoi(argv[i]);
      if (options.replies < 1) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
      }
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf(
      "barge-in detector, %s (%s); the robot's voice 6 dB over the person, delays 50-1500 ms, the "
      "person cutting in %d-%d ms after the echo starts; room %s\n",
      options.cancelEcho ? "with the echo canceller" : "without the echo canceller",
      options.cancellerName.c_str(), options.cutFromMs, options.cutToMs, options.room.c_str());
  Figures echoOnly, atZero, atMinusSix;
  for (int r = 0; r < options.replies; ++r)
    runReply(echoOnly, static_cast<unsigned>(r + 1), false, 0.0, options);
  report("nobody interrupts", echoOnly, false);
  const int interruptions = std::max(1, options.replies / 2);
  for (int r = 0; r < interruptions; ++r)
    runReply(atZero, static_cast<unsigned>(r + 501), true, 0.0, options);
  const bool shortWords = options.room == "stop" || options.room == "backchannel";
  report(options.room == "stop"          ? "\"Stop!\" at +6 dB"
         : options.room == "backchannel" ? "mhm/jo/aha at -10 dB"
                                         : "a person at 0 dB",
         atZero, true);
  for (int r = 0; r < interruptions; ++r)
    runReply(atMinusSix, static_cast<unsigned>(r + 901), true, -6.0, options);
  report(options.room == "stop" ? "\"Ne!\" at +6 dB"
         : shortWords           ? "mhm/jo/aha at -10 dB, more"
                                : "a person at -6 dB",
         atMinusSix, true);
  std::printf("listening alone (no reply): CPU %.2f ms per second of audio\n",
              listeningAloneCpu(options.canceller));
  return 0;
}
