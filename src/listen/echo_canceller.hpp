// The acoustic echo canceller over the frames of echo_frame.hpp: given the
// microphone frame and the frame of the robot's own voice that arrives with
// it (aligned by the caller to come a little early), it removes what its
// adaptive filter learns the reference explains.
//
// speexdsp's canceller by default; webrtc-audio-processing's
// (webrtc_echo_canceller.hpp) when chosen, under the same contract.
//
// Owns its speexdsp or webrtc state; not copyable. Single-threaded; nothing
// blocks. speexdsp's filter spans `filterMs` (webrtc's its own, whatever is
// asked: 128 ms for AEC, less for AECM): the reference may lead the echo by
// up to that, reverberation included.
#pragma once

#include <cstdint>
#include <memory>

struct SpeexEchoState_;

namespace vesperin {

class WebrtcEchoCanceller;

enum class EchoCancellerKind {
  kSpeex,         // speexdsp's
  kWebrtc,        // webrtc-audio-processing's AEC, extended filter
  kWebrtcMobile,  // webrtc-audio-processing's AECM
};

class EchoCanceller {
 public:
  // Throws std::bad_alloc when speexdsp or webrtc cannot make its state.
  explicit EchoCanceller(int filterMs, EchoCancellerKind kind = EchoCancellerKind::kSpeex);
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  // Writes to `out` the frame `mic` less the echo of `reference`.
  // REQUIRES: all three hold kEchoFrameSamples samples; `out` may be `mic`'s
  // copy but not `mic` itself.
  void cancel(const int16_t* mic, const int16_t* reference, int16_t* out);

  // Forgets what the filter has learnt: for a new echo path (the delay
  // changed by more than the filter's slack).
  void reset();

 private:
  SpeexEchoState_* state = nullptr;
  std::unique_ptr<WebrtcEchoCanceller> webrtcCanceller;
};

}  // namespace vesperin
