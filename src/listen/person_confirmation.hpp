// When sound the robot's voice cannot explain is a person: frame by frame
// (10 ms), a run of person-like frames with short gaps between syllables
// allowed, confirmed once it has gone on for `sustainMs`; and where the
// person began, for the recording.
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

  // One frame starting at microphone sample `start`, person-like or not.
  // Returns true when it confirmed a person: once per run.
  bool frame(bool personLike, int64_t start);

  // A run of person-like frames is under way (the robot's voice is not
  // learnt from such frames).
  bool inRun() const { return runMs > 0; }
  // A person was confirmed and their run has not ended since.
  bool confirmed() const { return isConfirmed; }
  // The first microphone sample of the current run's onset.
  int64_t onset() const { return runStart; }

 private:
  const int sustain;
  int runMs = 0;
  int gapMs = 0;
  int64_t runStart = 0;
  int64_t chainStart = 0;
  int64_t lastUnexplained = INT64_MIN / 2;
  bool isConfirmed = false;
};

}  // namespace vesperin
