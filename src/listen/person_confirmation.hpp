// When sound the robot's voice cannot explain is a person: frame by frame
// (10 ms), a run of person-like frames with short gaps between syllables
// allowed, each frame adding evidence by how loud it is against the robot's
// voice, confirmed once the evidence reaches `sustainMs`; and where the
// person began, for the recording.
//
// A frame 9.5 dB below the robot's voice (the level of its syllables) adds
// its own 10 ms; each 3 dB louder doubles that, up to three times (a loud
// "Stop!" confirms in 70 ms), and each 3 dB quieter halves it, down to
// 0.4 of its length at 24 dB below the robot's voice and nothing below
// that. A run that goes on for longer than a backchannel (350 ms) counts
// each further frame at least twice. Where the robot's voice is predicted
// to leave as much as the run's person at their loudest (within 3 dB), a
// frame that does not stand out is masked, not a gap: the robot's loud
// syllables hide a person at -6 dB, who has not stopped speaking under
// them (up to 200 ms of masked frames in one gap). So a backchannel 10 dB
// below the robot's voice (0.3 s, of which 0.2 s or so stands out) stays under
// `sustainMs`, a quiet person speaking on gets there soon after 350 ms, and
// babble or a television across the room that stays far below the robot's
// voice never does. A frame with no loudness given counts as one at the
// reference.
//
// Frames are numbered by their first microphone sample. The onset of a run
// is the first person-like frame since a long quiet of them (a quieter
// person's first syllables may stand out only here and there before a run
// holds), at most a second before the run.
//
// A value type; single-threaded; nothing blocks or allocates.
#pragma once

#include <cstdint>

namespace vesperin {

class PersonConfirmation {
 public:
  explicit PersonConfirmation(int sustainMs) : sustain(sustainMs) {}

  // One frame starting at microphone sample `start`, person-like or not,
  // its unexplained sound `loudnessDb` against the robot's voice. Returns
  // true when it confirmed a person: once per run.
  // `echoLeftDb`: what the robot's voice is predicted to leave in the
  // frame, on the loudness's scale; a frame that is not person-like where
  // it is as loud as the run's person is masked, no evidence against them.
  bool frame(bool personLike, float loudnessDb, int64_t start, float echoLeftDb = kUnmaskedDb);
  bool frame(bool personLike, int64_t start) { return frame(personLike, kReferenceDb, start); }
  // What no voice of the robot leaves: nothing is masked.
  static constexpr float kUnmaskedDb = -1000.f;

  // The loudness at which a frame adds its own length of evidence.
  static constexpr float kReferenceDb = -9.5f;

  // A run of person-like frames is under way (the robot's voice is not
  // learnt from such frames).
  bool inRun() const { return running; }
  // A person was confirmed and their run has not ended since.
  bool confirmed() const { return isConfirmed; }
  // The first microphone sample of the current run's onset.
  int64_t onset() const { return runStart; }

 private:
  const int sustain;
  bool running = false;
  float evidenceMs = 0.f;
  int gapMs = 0;
  int maskedMs = 0;       // of the current gap, frames the robot's voice masked
  float runLoudDb = 0.f;  // the loudest person-like frame of the run
  int64_t runStart = 0;
  int64_t runBegan = 0;  // the run's first frame
  int64_t chainStart = 0;
  int64_t lastUnexplained = INT64_MIN / 2;
  bool isConfirmed = false;
};

}  // namespace vesperin
