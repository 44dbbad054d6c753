// What the robot's voice leaves at the microphone after the echo canceller,
// predicted per frequency band (band_spectrum.hpp), and the verdict of each
// frame against that prediction: sound above it and the noise, in
// several bands, holding a good share of what is heard and loud enough, is
// sound the robot's voice cannot explain. The verdict also says how loud
// that sound is against the robot's voice as the microphone hears it (its
// speech level over the reply, not the moment's: a word the robot's pause
// leaves bare is still as quiet against it as it was).
//
// The prediction is the reference per band, held through its reverberation,
// times a learnt strength of the robot's voice left per unit of reference,
// plus the noise floor. Both are learnt only from frames in which nothing
// stands out (learn()); the strength rises by at most 1 dB a frame, so a
// person's first syllable is not learnt as the robot's voice.
//
// The robot's voice at the microphone is the reference's speech level
// (followed over the frames it sounds in) times the gain its path was
// measured with (startPath()). The robot's microphones sit by its speaker,
// so unexplained sound far louder than that is its own voice on a path
// measured wrong (a delay taken from another voice in the room): for half a
// second after such a frame, or until a path is measured anew, nothing is
// a person.
//
// Owns two speexdsp spectra; not copyable. Single-threaded; nothing blocks
// or allocates.
#pragma once

#include <cstdint>

#include "listen/band_spectrum.hpp"

namespace vesperin {

class EchoPrediction {
 public:
  // `marginDb` above the prediction a band is unexplained; `level` the RMS
  // (full scale 1.0) the unexplained sound must reach.
  // Throws std::bad_alloc when speexdsp cannot make its states.
  EchoPrediction(float marginDb, float level);

  struct Verdict {
    int unexplainedBands = 0;
    double share = 0.0;       // of what is heard, the power of those bands
    double meanSquare = 0.0;  // of the residual frame, full scale 1.0
    bool personLike = false;  // not gated, and enough bands, share and level
    // The unexplained sound (meanSquare times share) against the robot's
    // voice at the microphone, in dB; against the noise floor where no
    // voice of the robot is known (none heard yet, or none comes back).
    float loudnessDb = 0.f;
    // What the robot's voice is predicted to leave in the frame, on the same
    // scale: a person no louder than this may be hidden under it.
    float echoLeftDb = kNoEchoLeftDb;
  };
  static constexpr float kNoEchoLeftDb = -100.f;
  // Judges the residual frame `residual` against the prediction; `aligned`
  // is the reference the microphone should hear now, or nullptr when
  // silent. A `gated` frame is never person-like.
  Verdict judge(const int16_t* residual, const int16_t* aligned, bool gated);
  // Learns from the frame judged last, which held nothing unexplained; the
  // strength of the robot's voice only where it sounds and not `gated`.
  void learn(bool gated);

  // A reply heard anew: the strength of the robot's voice at the
  // microphone is taken as `gainDb` (and a little more) until learnt, and
  // its voice is heard `gainDb` against the reference.
  void startPath(float gainDb);
  // The canceller starts over: for a second the learnt strength may fall
  // faster, as the robot's voice it leaves does.
  void converging() { framesOnPath = 0; }

  // Measures what the canceller leaves of the robot's voice over frames
  // already heard (replayed through a canceller that learnt from them):
  // replayBegin(), replayFrame() for each, replayEnd() lowers the strength
  // to what was measured once enough frames of the robot's voice were seen.
  void replayBegin();
  void replayFrame(const int16_t* residual, const int16_t* aligned);
  void replayEnd();

 private:
  // Follows the speech level of the reference with the frame `aligned`.
  void followVoice(const int16_t* aligned);
  // Holds the reference per band in `hold` through its reverberation.
  void hold(BandPowers& into, const int16_t* aligned);

  const float margin;  // as a power ratio
  const double levelSquare;
  BandSpectrum residualSpectrum;
  BandSpectrum referenceSpectrum;
  BandPowers heard{};  // the residual frame judged last
  BandPowers held{};   // the reference per band, held through its reverberation
  BandPowers noise{};  // the noise floor per band after the canceller
  BandPowers gain{};   // the robot's voice left after the canceller per unit of reference
  bool noiseKnown = false;
  int framesOnPath = 0;
  // The reference's speech level (mean square, full scale 1.0) and how
  // much of it the microphone hears; 0 until known.
  double voiceMeanSquare = 0.0;
  double pathGain = 0.0;
  // Sound far louder than the robot's voice came while the path was said to
  // hold it quiet: the path is wrong, and nothing is a person for this many
  // frames more, or until a new path is measured.
  int doubtFrames = 0;
  // The replay's own hold and sums.
  BandPowers replayHold{}, replayLeft{}, replaySent{};
  int replayCounted = 0;
};

}  // namespace vesperin
