// The simulated robot's room as arithmetic: what its microphone hears, sample
// by sample, from what the speaker played (delayed, scaled, with a decaying
// reverberation tail), the person's voice and steady noise. No clock and no
// sockets: the caller hands in times and takes the samples out in order, so
// tests can check every sample. Not thread-safe.
//
// Samples are counted from the microphone stream's first one; sample S is
// heard at originNs + S / 16 kHz on CLOCK_MONOTONIC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace robot_sim {

struct RoomSettings {
  // The echo delay of each reply in turn (the list starts again when used
  // up): from the speaker playing a sample to the microphone hearing it.
  std::vector<int64_t> delaysMs{0};
  // Where that delay lies. After the speaker (false): what was played comes
  // back however late, also after a PlayStop. In the robot's queue (true),
  // as when its audio service holds what it was sent: a PlayStop drops what
  // has not been heard yet.
  bool delayInQueue = false;
  double echoDb = 0.0;      // the robot's voice at the microphone against what it plays
  int64_t reverbMs = 0;     // length of the tail, to -60 dB; 0: the echo alone
  double reverbDb = -6.0;   // energy of the tail against the direct sound
  double noiseDb = -200.0;  // RMS of white noise in dB of full scale; below -120: none
  uint32_t seed = 1;        // of the tail's and the noise's random numbers
};

inline constexpr int64_t kMaxRoomDelayMs = 10000;
inline constexpr int64_t kMaxReverbMs = 2000;
inline constexpr double kNoNoiseDb = -120.0;

class RoomMix {
 public:
  // REQUIRES: settings.delaysMs not empty, each 0..kMaxRoomDelayMs;
  // reverbMs 0..kMaxReverbMs.
  RoomMix(const RoomSettings& settings, int64_t originNs);

  // The speaker starts playing `pcm` (s16) at `playNs`. A stream id other
  // than the last one's starts a reply, which takes the next delay. Returns
  // the log lines this causes (a new reply, the person's voices scheduled
  // against it, audio that came too late to be heard in full), each ending
  // in a line feed.
  std::string play(const std::string& streamId, int64_t playNs, const std::vector<int16_t>& pcm);
  // A PlayStop at `atNs`: nothing the speaker would have played from then on
  // is heard (with the delay in the queue: nothing not heard by then).
  // Returns its log line.
  std::string stop(int64_t atNs);
  // The person says `voice` (s16, scaled by gainDb) from sample `atSample`
  // on, or from `afterPlayMs` after the next reply starts playing when
  // `afterPlay` is set. Returns its log line (empty while it waits for the
  // reply). `name` names it in the log.
  std::string say(const std::string& name, std::vector<int16_t> voice, double gainDb,
                  int64_t atSample);
  std::string sayAfterPlay(const std::string& name, std::vector<int16_t> voice, double gainDb,
                           int64_t afterPlayMs);
  // The delays of the replies not yet started, in turn.
  // REQUIRES: as for the settings.
  void setDelays(const std::vector<int64_t>& delaysMs);

  // The next `count` samples of the microphone stream. When the echo of a
  // reply has been heard to its end (for now: a later chunk of it starts
  // it again), its `ended` line is added to `log`.
  std::vector<int16_t> render(std::size_t count, std::string* log = nullptr);
  int64_t nextSample() const { return next; }
  // The sample heard at `ns`, rounded to the nearest.
  int64_t sampleAt(int64_t ns) const;
  int64_t nsAt(int64_t sample) const;

  // The log line of the stream's start: its origin and sample rate.
  std::string startLine() const;

 private:
  struct Segment {
    int reply = 0;
    int64_t playNs = 0;      // when its first sample plays
    int64_t delay = 0;       // its reply's echo delay, in samples
    int64_t first = 0;       // the microphone sample its echo starts at
    std::vector<float> pcm;  // scaled by the echo's gain
  };
  struct Voice {
    int64_t first = 0;
    std::vector<float> pcm;
  };
  struct PendingVoice {
    std::string name;
    std::vector<int16_t> pcm;
    double gainDb = 0;
    int64_t afterPlayMs = 0;
  };
  std::string scheduleVoice(const std::string& name, std::vector<int16_t> pcm, double gainDb,
                            int64_t atSample);

  RoomSettings settings;
  int64_t originNs;
  int64_t next = 0;
  float echoGain;
  float noiseRms;
  std::mt19937 random;
  std::normal_distribution<float> gauss{0.0F, 1.0F};
  struct TailPulse {
    std::size_t lag = 0;  // samples after the direct sound, at least 1
    float gain = 0;
  };
  std::vector<TailPulse> tail;  // the impulse response after its first tap
  std::vector<float> history;   // the dry echo of the tail's length before the next sample
  int64_t lastEcho = -1;        // the last sample with dry echo in it
  std::vector<Segment> segments;
  std::vector<Voice> voices;
  std::vector<PendingVoice> pending;
  std::string lastStream;
  bool anyStream = false;
  int replies = 0;
  int64_t replyDelay = 0;
  int64_t replyEchoEnd = 0;  // where the direct echo of the latest reply ends
  std::size_t nextDelay = 0;
  int voicesSaid = 0;
};

}  // namespace robot_sim
