// Finds how late the robot's own voice reaches the microphone, from the
// signals alone: the level envelope of what was sent (one value per 10 ms
// frame) is correlated with the microphone's envelope at every lag of a
// search range, and the lag where they agree best is the delay.
//
// The robot queues what it is sent, so the delay differs from reply to reply
// and may exceed a second; one estimator serves one reply (reset() for the
// next). Each pair of frames adds to running sums per lag, so a frame costs
// a few operations per lag and the estimate is there at any time. Only
// reference frames inside the reply count, so the silence before it does not
// outweigh the reply. Single-threaded; nothing blocks; memory is fixed at
// construction.
#pragma once

#include <vector>

namespace vesperin {

class EchoDelay {
 public:
  // Searches lags 0 to maxLagFrames (inclusive). REQUIRES: maxLagFrames >= 0.
  explicit EchoDelay(int maxLagFrames);

  // Forgets every frame: the next reply starts afresh.
  void reset();

  // One microphone frame. `micDb` is its level, `refDb` the level of what
  // the robot was sent for the same moment (lag 0), `refInReply` whether
  // that reference frame lies in the reply being measured.
  void add(float refDb, bool refInReply, float micDb);

  struct Estimate {
    bool known = false;       // the correlation is strong and clear enough to act on
    double lagFrames = 0.0;   // the best lag, refined between frames
    float correlation = 0.f;  // the envelopes' correlation at the best lag
    float gainDb = 0.f;       // how much louder the microphone was than the reference there
    double sounding = 0.0;    // sounding reference frames compared at the best lag
  };
  // The best lag so far; `known` is false until enough of the reply has been
  // heard and one lag stands clearly above the others. A best lag within two
  // frames of `hintLag` (the path heard before; negative: none) needs a
  // third of the sounding frames: it confirms what was known, where a new
  // lag has to stand out from the voice's own rhythm.
  Estimate estimate(double hintLag = -1.0) const;

 private:
  struct LagSums {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    double activeN = 0, activeDiff = 0, activeY = 0;  // frames where the reference sounds
    double quietN = 0, quietY = 0;                    // and those where it does not
  };
  double correlationAt(int lag) const;

  const int maxLag;
  std::vector<LagSums> sums;
  // The last maxLag + 1 reference frames, by microphone frame.
  std::vector<float> pastRefDb;
  std::vector<char> pastInReply;
  long frames = 0;
};

}  // namespace vesperin
