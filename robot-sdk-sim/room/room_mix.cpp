/*
 * Builds the microphone signal block by block along one sample counter, next, which only render()
 * advances. play() turns speaker audio into scaled segments at their echo position, stop()
 * shortens them, and the say calls place the person's voice or hold it until a new reply starts.
 * render() sums the segments, adds the reverberation of that sum, then voices and noise, and drops
 * what has been heard to its end. Samples before next are already handed out, so late echo is
 * trimmed and a late voice moves up to next.
 */
#include "room_mix.hpp"

#include <algorithm>
#include <cmath>

#include "pcm_format.hpp"
#include "room_events.hpp"

namespace robot_sim {
namespace {

constexpr int64_t kSamplesPerMs = vesperin::kPcmSamplesPerMs;
// The onset of an utterance: its first 10 ms frame within 20 dB of its loudest.
constexpr std::size_t kOnsetFrame = 10 * kSamplesPerMs;
constexpr double kOnsetBelowLoudest = 0.1;
// The reverberation tail holds one pulse in each cell of this many samples.
constexpr std::size_t kTailCell = kSamplesPerMs;

float gainOf(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

std::vector<float> scaled(const std::vector<int16_t>& pcm, float gain) {
  std::vector<float> out(pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) out[i] = static_cast<float>(pcm[i]) * gain;
  return out;
}

// The first sample of the first frame within 20 dB of the loudest frame.
std::size_t onsetOf(const std::vector<int16_t>& pcm) {
  std::vector<double> energy;
  for (std::size_t at = 0; at < pcm.size(); at += kOnsetFrame) {
    double sum = 0;
    const std::size_t end = std::min(pcm.size(), at + kOnsetFrame);
    for (std::size_t i = at; i < end; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    energy.push_back(sum / static_cast<double>(end - at));
  }
  if (energy.empty()) return 0;
  const double loudest = *std::max_element(energy.begin(), energy.end());
  // The energies are mean squares, so the amplitude ratio is squared too: a loudest frame of RMS
  // 10000 has energy 1e8 and sets the threshold at 1e6, which a frame of RMS 2000 passes.
  const double threshold = loudest * kOnsetBelowLoudest * kOnsetBelowLoudest;
  for (std::size_t f = 0; f < energy.size(); ++f) {
    if (energy[f] > 0 && energy[f] >= threshold) return f * kOnsetFrame;
  }
  return 0;
}

}  // namespace

// The tail is drawn from the same generator as the noise and before it, so with one seed a
// different reverbMs also changes the noise. An RMS of 0 tells render() to add no noise.
RoomMix::RoomMix(const RoomSettings& wanted, int64_t origin)
    : settings(wanted),
      originNs(origin),
      echoGain(gainOf(wanted.echoDb)),
      noiseRms(wanted.noiseDb < kNoNoiseDb ? 0.0F : 32768.0F * gainOf(wanted.noiseDb)),
      random(wanted.seed) {
  // The tail: sparse noise (one pulse of random sign and place in every
  // millisecond) under an exponential decay that falls 60 dB over its
  // length, scaled to the energy asked for against the direct sound. It
  // sounds as a dense noise tail does, at a sixteenth of the work, so the
  // room keeps pace with the stream even in an unoptimised build on a busy
  // machine.
  const std::size_t length = static_cast<std::size_t>(wanted.reverbMs * kSamplesPerMs);
  if (length > 1) {
    std::uniform_int_distribution<std::size_t> place(0, kTailCell - 1);
    double energy = 0;
    for (std::size_t cell = 0; cell < length; cell += kTailCell) {
      // Lag 0 is the direct sound, which render() already has in its mix, so the earliest pulse
      // sits at lag 1.
      const std::size_t k = std::max<std::size_t>(cell + place(random), 1);
      if (k >= length) break;
      const double decay = std::pow(10.0, -3.0 * static_cast<double>(k) / length);
      const double pulse = (random() & 1u) != 0 ? decay : -decay;
      tail.push_back({k, static_cast<float>(pulse)});
      energy += pulse * pulse;
    }
    // After scaling, the squared gains add up to 10^(reverbDb / 10), about 0.25 for -6 dB.
    const double scale = std::sqrt(std::pow(10.0, wanted.reverbDb / 10.0) / energy);
    for (TailPulse& pulse : tail) pulse.gain = static_cast<float>(pulse.gain * scale);
    history.assign(length - 1, 0.0F);
  }
}

int64_t RoomMix::sampleAt(int64_t ns) const {
  // The subtraction is done in integers, so a large clock value costs no precision. At 62500 ns a
  // sample, 100000 ns after the origin is 1.6 and gives sample 2; times before the origin give
  // negative samples.
  return static_cast<int64_t>(std::llround(static_cast<double>(ns - originNs) /
                                           static_cast<double>(vesperin::kPcmNsPerSample)));
}

int64_t RoomMix::nsAt(int64_t sample) const {
  return originNs + sample * vesperin::kPcmNsPerSample;
}

std::string RoomMix::startLine() const {
  return std::string(kRoomEventStart) + " origin_ns=" + std::to_string(originNs) +
         " rate=" + std::to_string(vesperin::kPcmSampleRate) + "\n";
}

// A reply already started keeps its delay for later chunks, since play() holds it in replyDelay.
void RoomMix::setDelays(const std::vector<int64_t>& delaysMs) {
  settings.delaysMs = delaysMs;
  nextDelay = 0;
}

std::string RoomMix::play(const std::string& streamId, int64_t playNs,
                          const std::vector<int16_t>& pcm) {
  std::string log;
  // anyStream makes the very first stream a new reply even if its id is empty and so equals the
  // initial lastStream.
  if (!anyStream || streamId != lastStream) {
    anyStream = true;
    lastStream = streamId;
    ++replies;
    // With delays of 200 and 500 ms, replies 1 to 3 get 200, 500 and 200. The modulo relies on a
    // list that is not empty.
    const int64_t delayMs = settings.delaysMs[nextDelay % settings.delaysMs.size()];
    ++nextDelay;
    replyDelay = delayMs * kSamplesPerMs;
    replyEchoEnd = 0;
    log += std::string(kRoomEventReply) + " " + std::to_string(replies) + " stream=" + streamId +
           " play_ns=" + std::to_string(playNs) + " delay_ms=" + std::to_string(delayMs) +
           " echo_offset=" + std::to_string(sampleAt(playNs) + replyDelay) + "\n";
    std::vector<PendingVoice> waiting;
    // Emptying the list first means a waiting voice is scheduled once, against this reply. Its
    // time counts from the speaker's start, without the echo delay.
    waiting.swap(pending);
    for (PendingVoice& voice : waiting) {
      log += scheduleVoice(voice.name, std::move(voice.pcm), voice.gainDb,
                           sampleAt(playNs) + voice.afterPlayMs * kSamplesPerMs);
    }
  }
  Segment segment{replies, playNs, replyDelay, sampleAt(playNs) + replyDelay,
                  scaled(pcm, echoGain)};
  // With next at 1600 and the echo due at 1440, the first 160 samples (10 ms) are cut and the rest
  // starts at 1600. A chunk missed entirely becomes empty and is not stored.
  if (segment.first < next) {
    // Heard too late for part of it: that part is gone, as it would be.
    const int64_t missed = std::min<int64_t>(next - segment.first, pcm.size());
    log += std::string(kRoomEventLate) + " reply=" + std::to_string(replies) +
           " missed_ms=" + std::to_string(missed / kSamplesPerMs) + "\n";
    segment.pcm.erase(segment.pcm.begin(), segment.pcm.begin() + missed);
    // playNs moves along with the cut, because stop() counts played samples from the first one
    // still in the segment.
    segment.playNs += missed * vesperin::kPcmNsPerSample;
    segment.first += missed;
  }
  if (!segment.pcm.empty()) {
    replyEchoEnd = std::max(replyEchoEnd, segment.first + static_cast<int64_t>(segment.pcm.size()));
    segments.push_back(std::move(segment));
  }
  return log;
}

std::string RoomMix::stop(int64_t atNs) {
  for (Segment& segment : segments) {
    const double queued = settings.delayInQueue ? static_cast<double>(segment.delay) : 0.0;
    const double played =
        static_cast<double>(atNs - segment.playNs) / vesperin::kPcmNsPerSample - queued;
    // Samples that start before atNs are kept, hence the rounding up: 40.2 played keeps 41. With a
    // 200 ms delay and a stop 300 ms after the start of a long chunk, a delay in the queue keeps
    // 4800 - 3200 = 1600 samples, a delay in the room all 4800. The clamp comes before the cast,
    // as a negative count has no unsigned value.
    const auto keep = static_cast<std::size_t>(
        std::clamp<double>(std::ceil(played), 0.0, static_cast<double>(segment.pcm.size())));
    segment.pcm.resize(keep);
  }
  const int64_t cut = sampleAt(atNs) + (settings.delayInQueue ? 0 : replyDelay);
  // Echo already rendered cannot be taken back, so the cut counts from next at the earliest; a
  // stop after the echo's end leaves that end as it was.
  if (replies > 0) replyEchoEnd = std::min(replyEchoEnd, std::max(cut, next));
  return std::string(kRoomEventStop) + " reply=" + std::to_string(replies) +
         " at_ns=" + std::to_string(atNs) +
         " echo_end_offset=" + std::to_string(replies > 0 ? replyEchoEnd : cut) + "\n";
}

std::string RoomMix::say(const std::string& name, std::vector<int16_t> voice, double gainDb,
                         int64_t atSample) {
  return scheduleVoice(name, std::move(voice), gainDb, atSample);
}

std::string RoomMix::sayAfterPlay(const std::string& name, std::vector<int16_t> voice,
                                  double gainDb, int64_t afterPlayMs) {
  // The voice waits until play() sees a new stream id; further chunks of the current stream do not
  // release it.
  pending.push_back({name, std::move(voice), gainDb, afterPlayMs});
  return "";
}

std::string RoomMix::scheduleVoice(const std::string& name, std::vector<int16_t> pcm, double gainDb,
                                   int64_t atSample) {
  // Unlike late echo, a late voice loses nothing: it starts at next and is heard in full.
  const int64_t first = std::max(atSample, next);
  const auto onset = first + static_cast<int64_t>(onsetOf(pcm));
  const auto end = first + static_cast<int64_t>(pcm.size());
  voices.push_back({first, scaled(pcm, gainOf(gainDb))});
  ++voicesSaid;
  char gain[32];
  std::snprintf(gain, sizeof gain, "%.1f", gainDb);
  return std::string(kRoomEventVoice) + " " + std::to_string(voicesSaid) +
         " start_ns=" + std::to_string(nsAt(first)) + " offset=" + std::to_string(first) +
         " onset_ns=" + std::to_string(nsAt(onset)) + " onset_offset=" + std::to_string(onset) +
         " end_offset=" + std::to_string(end) + " gain_db=" + gain + " name=" + name + "\n";
}

std::vector<int16_t> RoomMix::render(std::size_t count, std::string* log) {
  const int64_t from = next;
  // Only the echo goes in here, as the tail is computed from this buffer; voices and noise join
  // later and get no reverberation. Overlapping segments add up.
  std::vector<float> dry(count, 0.0F);
  for (const Segment& segment : segments) {
    const int64_t begin = std::max(segment.first, from);
    const int64_t end = std::min(segment.first + static_cast<int64_t>(segment.pcm.size()),
                                 from + static_cast<int64_t>(count));
    for (int64_t s = begin; s < end; ++s) {
      dry[static_cast<std::size_t>(s - from)] +=
          segment.pcm[static_cast<std::size_t>(s - segment.first)];
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (dry[i] != 0.0F) lastEcho = from + static_cast<int64_t>(i);
  }

  std::vector<float> mixed(dry);
  const std::size_t span = history.size();
  if (!tail.empty()) {
    // The history of the dry echo, then this block: sample i hears each
    // pulse of the tail applied to the dry echo its lag before.
    std::vector<float> line(history);
    line.insert(line.end(), dry.begin(), dry.end());
    for (std::size_t i = 0; i < count; ++i) {
      const int64_t sample = from + static_cast<int64_t>(i);
      // With no echo within the longest lag the sum would be 0, so silence skips the pulse loop.
      // For samples ahead of lastEcho the difference is negative and the sum is still computed.
      if (lastEcho < 0 || sample - lastEcho > static_cast<int64_t>(span)) continue;
      float sum = 0.0F;
      const float* now = line.data() + span + i;
      for (const TailPulse& pulse : tail) sum += pulse.gain * *(now - pulse.lag);
      mixed[i] += sum;
    }
    // This also holds for blocks shorter than the tail: with a span of 4799 and 160 new samples,
    // the last 4639 old ones stay. The reverberation can thus go on after its segment is erased.
    history.assign(line.end() - static_cast<std::ptrdiff_t>(span), line.end());
  }

  for (const Voice& voice : voices) {
    const int64_t begin = std::max(voice.first, from);
    const int64_t end = std::min(voice.first + static_cast<int64_t>(voice.pcm.size()),
                                 from + static_cast<int64_t>(count));
    for (int64_t s = begin; s < end; ++s) {
      mixed[static_cast<std::size_t>(s - from)] +=
          voice.pcm[static_cast<std::size_t>(s - voice.first)];
    }
  }

  std::vector<int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float noise = noiseRms > 0.0F ? gauss(random) * noiseRms : 0.0F;
    // Clamping before the conversion makes a mix that is too loud saturate instead of leaving the
    // range of int16_t.
    out[i] = static_cast<int16_t>(std::lround(std::clamp(mixed[i] + noise, -32768.0F, 32767.0F)));
  }

  next = from + static_cast<int64_t>(count);
  const auto over = [this](int64_t first, std::size_t size) {
    return first + static_cast<int64_t>(size) <= next;
  };
  for (const Segment& segment : segments) {
    if (!over(segment.first, segment.pcm.size())) continue;
    const int64_t end = segment.first + static_cast<int64_t>(segment.pcm.size());
    // A finished chunk is not yet the end of its reply: with chunks ending at 1600 and 3200,
    // reaching 1600 logs nothing. The loop has to visit finished segments, so erasing waits until
    // after it.
    const bool last = std::none_of(segments.begin(), segments.end(), [&](const Segment& other) {
      return other.reply == segment.reply &&
             other.first + static_cast<int64_t>(other.pcm.size()) > end;
    });
    if (last && log != nullptr) {
      *log += std::string(kRoomEventEnded) + " reply=" + std::to_string(segment.reply) +
              " echo_end_offset=" + std::to_string(end) + "\n";
    }
  }
  segments.erase(std::remove_if(segments.begin(), segments.end(),
                                [&](const Segment& s) { return over(s.first, s.pcm.size()); }),
                 segments.end());
  voices.erase(std::remove_if(voices.begin(), voices.end(),
                              [&](const Voice& v) { return over(v.first, v.pcm.size()); }),
               voices.end());
  return out;
}

}  // namespace robot_sim
