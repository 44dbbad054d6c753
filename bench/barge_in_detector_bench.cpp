// The barge-in detector on synthetic rooms: how often the robot's own voice
// is taken for a person, how often and how fast a person who interrupts is
// found, how much of the echo the canceller removes, and what it all costs.
//
//   barge_in_detector_bench [REPLIES] [--no-canceller] [--cuts FROM-TO] [--each]
//                           [--session [--wander MS]]
//                           [--room plain|babble|tv|fan|quiet|absent|burst|backchannel|stop|
//                                   series|fast|slow|slow-long|saturate]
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
// nothing), a lone short word, 6 dB over the robot's voice, then nothing
// ("Stop!", 100 ms, in the first row; "Ne!", 150 ms, in the second), the
// robot's sample clock 1 % fast or 1 % slow against ours, and 100 ppm slow
// with 30 s replies and the person 24 s into the echo (slow-long), and a
// saturating speaker (the robot turned up until its speaker distorts).
//
// Each reply is 6 s of a synthetic voice sent to the robot at once, heard
// with a delay drawn from 50 ms to 1.5 s, 6 dB louder than the person, with
// 300 ms of reverberation and noise 45 dB below it, and listened to for 3 s
// after it ends. Interruptions start 1.5 to 4 s after the echo does, with the
// person at 0 dB and at -6 dB against the robot's voice. Each reply has a
// detector of its own, unless:
//
// --session: one detector hears sessions of kSessionReplies replies in a
// row, on one path (one room, its reverberation the same) whose delay
// stays, or with --wander moves by up to MS from reply to reply (drawn
// uniformly, to the sample); the path changes once in each
// session (a new delay drawn, at least 200 ms from the last, and a new
// room), and the
// figures of a session's first reply, of the reply whose path changed and
// of the replies on a known path are given apart.
//
// --room series: one detector hears 30 interruptions in a row in one room
// and on one delay, the person
// cutting in 1.5 s into each reply's echo (or as --cuts says); the reply is
// stopped where the person was confirmed (the robot's queue dropped, so its
// voice ends there but for the room's ring), and the next reply begins
// 700 ms after the person's 2.5 s end.
//
// Audio time, not wall time: the figures are the same on every machine but
// the CPU.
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
  bool cutsGiven = false;
  bool session = false;  // one detector for many replies
  int wanderMs = 0;      // in a session, how far the delay may move from reply to reply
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

// One reply as the microphone hears it: the scene, the person in it and
// where they cut in, and how the datagrams come.
struct Reply {
  Room room;
  Scene scene;
  std::vector<int16_t> person;
  int personAtMs = 0;
  Delivery delivery;
};

double clockPpm(const Options& options) {
  if (options.room == "fast") return 10000.0;
  if (options.room == "slow") return -10000.0;
  if (options.room == "slow-long") return -100.0;
  return 0.0;
}

// One reply heard with a delay of `delayMs`; `personDb` against the robot's
// voice when `withPerson`.
// The room's reverberation and noise are drawn with `roomSeed` (0: `seed`).
Reply makeReply(unsigned seed, int delayMs, bool withPerson, double personDb,
                const Options& options, std::mt19937& random, unsigned roomSeed = 0) {
  Reply reply;
  Room& room = reply.room;
  room.delayMs = delayMs;
  room.echoDb = options.room == "absent" ? -200.0 : 0.0;
  if (options.room == "saturate") {
    // The speaker turned up until it distorts: its loud syllables flattened
    // by up to 8 dB, the robot's voice 6 dB louder at the microphone.
    room.speakerDrive = 8.0;
    room.echoDb = 6.0;
  }
  room.reverbMs = 300;
  room.noiseDb = kPersonDb + kEchoOverPersonDb - 45.0;
  room.seed = roomSeed != 0 ? roomSeed : seed;
  const double echoDb = kPersonDb + kEchoOverPersonDb;
  const int replyMs = options.room == "slow-long" ? 30000 : kReplyMs;
  const auto sent = syntheticVoice(replyMs / 1000.0, 110.0 + (seed % 5) * 10.0, echoDb, seed);
  if (withPerson) {
    double level = echoDb + personDb;
    const double pitch = 190.0 + (seed % 7) * 12.0;
    if (options.room == "absent") {
      level = -30.0;
    } else if (options.room == "quiet") {
      level = echoDb - 12.0;
    }
    if (options.room == "backchannel") {
      reply.person = shortWordOf(options.room, false, pitch, echoDb - 10.0, seed + 1000);
    } else if (options.room == "stop") {
      reply.person = shortWordOf(options.room, personDb < 0.0, pitch, echoDb + 6.0, seed + 1000);
    } else {
      reply.person = syntheticVoice(2.5, pitch, level, seed + 1000);
    }
    reply.personAtMs = room.delayMs + std::uniform_int_distribution<int>(options.cutFromMs,
                                                                         options.cutToMs)(random);
  }
  // Replies heard one after the other in one stream end on a whole
  // datagram (32 ms), so the stream goes on without a gap.
  int totalMs = room.delayMs + replyMs + kAfterMs;
  if (options.session || options.room == "series") totalMs = (totalMs + 31) / 32 * 32;
  reply.scene = makeScene(sent, room, reply.person, reply.personAtMs, totalMs);
  if (options.room == "babble" || options.room == "tv" || options.room == "fan") {
    const int voices = options.room == "babble" ? 4 : options.room == "tv" ? 1 : 0;
    const auto other = background(reply.scene.mic.size(), voices, options.room == "tv",
                                  options.room == "fan", seed);
    addInto(reply.scene.mic, other);
  }
  if (options.room == "burst") {
    reply.delivery.heldFromMs = room.delayMs + 2000;
    reply.delivery.heldMs = 1500;
  }
  reply.delivery.clockPpm = clockPpm(options);
  return reply;
}

// The person's first sample, in ms of the reply's microphone.
double onsetMs(const Reply& reply) {
  const std::size_t first = static_cast<std::size_t>(
      std::find_if(reply.person.begin(), reply.person.end(), [](int16_t s) { return s != 0; }) -
      reply.person.begin());
  return reply.personAtMs + static_cast<double>(first) / kPcmSamplesPerMs;
}

// Counts what the detector made of `reply`.
void score(Figures& figures, const Reply& reply, const Playout& out, bool withPerson,
           const std::vector<int16_t>& residual, const Options& options, unsigned seed) {
  ++figures.replies;
  figures.cpuSeconds += out.cpuSeconds;
  figures.audioSeconds += static_cast<double>(reply.scene.mic.size()) / kPcmSampleRate;
  if (!withPerson && !residual.empty()) {
    // Echo left, from 2 s into the echo to its end.
    const int replyMs = static_cast<int>(reply.scene.sent.size() / kPcmSamplesPerMs);
    const std::size_t from = static_cast<std::size_t>(reply.room.delayMs + 2000) * kPcmSamplesPerMs;
    const std::size_t to =
        static_cast<std::size_t>(reply.room.delayMs + replyMs) * kPcmSamplesPerMs;
    figures.echoPower += meanSquare(reply.scene.mic, from, to);
    figures.residualPower += meanSquare(residual, from, to);
  }
  if (options.each && withPerson) {
    std::printf("  seed %u delay %4d ms cut %4d ms after the echo: %s\n", seed, reply.room.delayMs,
                reply.personAtMs - reply.room.delayMs,
                out.confirmedAt < 0
                    ? "missed"
                    : (std::to_string(out.confirmedAt / kPcmSamplesPerMs - reply.personAtMs) +
                       " ms after the cut")
                          .c_str());
  }
  if (out.confirmedAt < 0) return;
  if (!withPerson) {
    if (options.each) {
      std::printf("  seed %u delay %4d ms: a false interruption %d ms after the echo starts\n",
                  seed, reply.room.delayMs,
                  static_cast<int>(out.confirmedAt / kPcmSamplesPerMs) - reply.room.delayMs);
    }
    ++figures.confirmed;
    return;
  }
  const double onset = onsetMs(reply);
  const double confirmedMs = static_cast<double>(out.confirmedAt) / kPcmSamplesPerMs;
  if (confirmedMs < onset) return;  // the robot's voice, not the person
  ++figures.confirmed;
  figures.latencyMs.push_back(confirmedMs - onset);
  figures.missingMs.push_back(
      std::max(0.0, static_cast<double>(out.onset) / kPcmSamplesPerMs - onset));
}

// The milliseconds of our clock that `samples` of the sender's take.
int64_t senderMs(std::size_t samples, const Options& options) {
  return static_cast<int64_t>(std::floor(static_cast<double>(samples) / kPcmSamplesPerMs /
                                         (1.0 + clockPpm(options) * 1e-6)));
}

// One reply, a detector of its own; `personDb` against the robot's voice.
void runReply(Figures& figures, unsigned seed, bool withPerson, double personDb,
              const Options& options) {
  std::mt19937 random(seed);
  const int delayMs = std::uniform_int_distribution<int>(50, 1500)(random);
  const Reply reply = makeReply(seed, delayMs, withPerson, personDb, options, random);
  BargeInConfig config;
  BargeInDetector detector(config, options.cancelEcho, options.canceller);
  std::vector<int16_t> residual;
  detector.setResidualSink(&residual);
  const Playout out = playScene(detector, reply.scene, 1000000, 3000, reply.delivery);
  score(figures, reply, out, withPerson, residual, options, seed);
}

// The replies of sessions, heard by one detector each: the first of each
// session, the one whose path changed, and the others apart.
constexpr int kSessionReplies = 10;
constexpr int kPathChangeAt = 5;
struct SessionFigures {
  Figures first, changed, known;
};

void runSessions(SessionFigures& figures, int replies, unsigned seedBase, bool withPerson,
                 double personDb, const Options& options) {
  for (int begun = 0; begun < replies; begun += kSessionReplies) {
    const unsigned sessionSeed = seedBase + static_cast<unsigned>(begun);
    std::mt19937 random(sessionSeed * 31 + 7);
    std::uniform_int_distribution<int> drawDelay(50, 1500),
        wander(-options.wanderMs, options.wanderMs);
    int delayMs = drawDelay(random);
    // The room of the path: its reverberation, the same for every reply
    // until the path changes.
    unsigned roomSeed = sessionSeed;
    BargeInDetector detector(BargeInConfig{}, options.cancelEcho, options.canceller);
    std::vector<int16_t> residual;
    detector.setResidualSink(&residual);
    int64_t startMs = 1000000;
    for (int r = 0; r < kSessionReplies && begun + r < replies; ++r) {
      if (r == kPathChangeAt) {
        roomSeed += 1000;
        // A new path: at least 200 ms from the last.
        int next = drawDelay(random);
        while (std::abs(next - delayMs) < 200) next = drawDelay(random);
        delayMs = next;
      } else if (r > 0) {
        delayMs = std::clamp(delayMs + wander(random), 50, 1500);
      }
      const unsigned seed = sessionSeed + static_cast<unsigned>(r);
      std::mt19937 cuts(seed);
      Reply reply = makeReply(seed, delayMs, withPerson, personDb, options, cuts, roomSeed);
      residual.clear();
      const Playout out = playScene(detector, reply.scene, startMs, 3000, reply.delivery);
      Figures& into = r == 0 ? figures.first : r == kPathChangeAt ? figures.changed : figures.known;
      score(into, reply, out, withPerson, residual, options, seed);
      startMs += senderMs(reply.scene.mic.size(), options);
    }
  }
}

// 30 interruptions in a row in one detector, each reply stopped where the
// person was confirmed.
void runSeries(Figures& figures, int interruptions, unsigned seedBase, double personDb,
               const Options& options) {
  std::mt19937 random(seedBase);
  const int delayMs = std::uniform_int_distribution<int>(50, 1500)(random);
  BargeInDetector detector(BargeInConfig{}, options.cancelEcho, options.canceller);
  constexpr std::size_t kDatagram = 512;
  int64_t atMs = 1000000;  // our clock
  for (int i = 0; i < interruptions; ++i) {
    const unsigned seed = seedBase + static_cast<unsigned>(i);
    std::mt19937 cuts(seed);
    Reply reply = makeReply(seed, delayMs, true, personDb, options, cuts, seedBase);
    // The next reply begins 700 ms after the person's end.
    const int endMs =
        (reply.personAtMs + static_cast<int>(reply.person.size() / kPcmSamplesPerMs) + 700 + 31) /
        32 * 32;
    const std::size_t total = static_cast<std::size_t>(endMs) * kPcmSamplesPerMs;
    const int64_t startMs = atMs;
    detector.beginReply();
    detector.addReference(reply.scene.sent.data(), reply.scene.sent.size() * kPcmBytesPerSample,
                          startMs);
    const std::vector<int16_t>* mic = &reply.scene.mic;
    Scene stopped;
    Playout out;
    const int64_t base = detector.samplesFed();
    for (std::size_t at = 0; at + kDatagram <= total; at += kDatagram) {
      const int64_t arrival = startMs + senderMs(at + kDatagram, options);
      if (at + kDatagram > mic->size()) break;
      if (detector.feed(mic->data() + at, static_cast<ssize_t>(kDatagram * kPcmBytesPerSample),
                        arrival) &&
          out.confirmedAt < 0) {
        out.confirmedAt = static_cast<int64_t>(at + kDatagram);
        out.onset = detector.onsetSample() - base;
        detector.stopReference(arrival);
        // The robot's queue is dropped: what it had not played by now is
        // never heard, but for the room's ring of what it had.
        const std::size_t played =
            std::min(reply.scene.sent.size(),
                     static_cast<std::size_t>(std::max<int64_t>(
                         0, out.confirmedAt - static_cast<int64_t>(reply.room.delayMs) * 16)));
        const std::vector<int16_t> heard(
            reply.scene.sent.begin(),
            reply.scene.sent.begin() + static_cast<std::ptrdiff_t>(played));
        stopped = makeScene(heard, reply.room, reply.person, reply.personAtMs, endMs);
        mic = &stopped.mic;
      }
    }
    // Scored against a scene as long as what was heard.
    reply.scene.mic.resize(std::min(reply.scene.mic.size(), total));
    score(figures, reply, out, true, {}, options, seed);
    atMs = startMs + senderMs(total, options);
  }
}

void report(const char* what, const Figures& f, bool withPerson);

void reportSessions(const char* what, const SessionFigures& f, bool withPerson) {
  std::printf("%s:\n", what);
  report("  a session's first reply", f.first, withPerson);
  report("  the reply whose path changed", f.changed, withPerson);
  report("  replies on a known path", f.known, withPerson);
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
      "usage: %s [REPLIES] [--no-canceller] [--cuts FROM-TO] [--each] [--session [--wander MS]] "
      "[--room plain|babble|tv|fan|quiet|absent|burst|backchannel|stop|series|fast|slow|slow-long|"
      "saturate] "
      "[--canceller speex|webrtc|webrtc-mobile]\n";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-canceller") == 0) {
      options.cancelEcho = false;
    } else if (std::strcmp(argv[i], "--room") == 0 && i + 1 < argc) {
      options.room = argv[++i];
      static const char* const kRooms[] = {"plain",  "babble", "tv",          "fan",     "quiet",
                                           "absent", "burst",  "backchannel", "stop",    "series",
                                           "fast",   "slow",   "slow-long",   "saturate"};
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
    } else if (std::strcmp(argv[i], "--session") == 0) {
      options.session = true;
    } else if (std::strcmp(argv[i], "--wander") == 0 && i + 1 < argc) {
      options.wanderMs = std::atoi(argv[++i]);
      if (options.wanderMs < 0) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--cuts") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d-%d", &options.cutFromMs, &options.cutToMs) != 2 ||
          options.cutFromMs < 0 || options.cutToMs < options.cutFromMs) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
      }
      options.cutsGiven = true;
    } else {
      options.replies = std::atoi(argv[i]);
      if (options.replies < 1) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
      }
    }
  }
  if (!options.cutsGiven && options.room == "series") options.cutFromMs = options.cutToMs = 1500;
  if (!options.cutsGiven && options.room == "slow-long")
    options.cutFromMs = options.cutToMs = 24000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf(
      "barge-in detector, %s (%s); the robot's voice 6 dB over the person, delays 50-1500 ms, "
      "the person cutting in %d-%d ms after the echo starts; room %s%s\n",
      options.cancelEcho ? "with the echo canceller" : "without the echo canceller",
      options.cancellerName.c_str(), options.cutFromMs, options.cutToMs, options.room.c_str(),
      options.session ? ", sessions of 10 replies in one detector" : "");
  const int interruptions = std::max(1, options.replies / 2);
  if (options.room == "series") {
    Figures atZero, atMinusSix;
    runSeries(atZero, 30, 501, 0.0, options);
    report("30 in a row, a person at 0 dB", atZero, true);
    runSeries(atMinusSix, 30, 901, -6.0, options);
    report("30 in a row, a person at -6 dB", atMinusSix, true);
  } else if (options.session) {
    SessionFigures echoOnly, atZero, atMinusSix;
    runSessions(echoOnly, options.replies, 1, false, 0.0, options);
    reportSessions("nobody interrupts", echoOnly, false);
    runSessions(atZero, interruptions, 501, true, 0.0, options);
    reportSessions("a person at 0 dB", atZero, true);
    runSessions(atMinusSix, interruptions, 901, true, -6.0, options);
    reportSessions("a person at -6 dB", atMinusSix, true);
  } else {
    Figures echoOnly, atZero, atMinusSix;
    for (int r = 0; r < options.replies; ++r)
      runReply(echoOnly, static_cast<unsigned>(r + 1), false, 0.0, options);
    report("nobody interrupts", echoOnly, false);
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
  }
  std::printf("listening alone (no reply): CPU %.2f ms per second of audio\n",
              listeningAloneCpu(options.canceller));
  return 0;
}
