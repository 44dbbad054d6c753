// webrtc-audio-processing's acoustic echo canceller over the frames of
// echo_frame.hpp, with the contract of speexdsp's (echo_canceller.hpp):
// given the microphone frame and the frame of the robot's own voice that
// arrives with it (aligned by the caller to come a little early), it removes
// what its adaptive filter learns the reference explains, and then
// suppresses what it still takes for the robot's voice.
//
// Either its full canceller (AEC, with the extended filter of 128 ms at
// 16 kHz, the least suppression after it) or its mobile one (AECM, a shorter
// filter in fixed point). Its own delay estimate ("delay agnostic") is left
// off: the reference comes aligned, and it moves the reference by no more
// than about 100 ms (bench/README.md).
//
// Owns its webrtc::AudioProcessing; not copyable. Single-threaded; nothing
// blocks; memory is fixed at construction.
#pragma once

#include <cstdint>
#include <memory>

namespace webrtc {
class AudioProcessing;
class AudioFrame;
}  // namespace webrtc

namespace vesperin {

class WebrtcEchoCanceller {
 public:
  struct Options {
    bool mobile = false;  // AECM instead of AEC
  };
  // Throws std::bad_alloc when webrtc-audio-processing cannot make its state.
  explicit WebrtcEchoCanceller(const Options& options);
  WebrtcEchoCanceller() : WebrtcEchoCanceller(Options{}) {}
  ~WebrtcEchoCanceller();
  WebrtcEchoCanceller(const WebrtcEchoCanceller&) = delete;
  WebrtcEchoCanceller& operator=(const WebrtcEchoCanceller&) = delete;

  // Writes to `out` the frame `mic` less the echo of `reference`.
  // REQUIRES: all three hold kEchoFrameSamples samples; `out` may be `mic`'s
  // copy but not `mic` itself.
  void cancel(const int16_t* mic, const int16_t* reference, int16_t* out);

  // Forgets what the filter has learnt: for a new echo path.
  void reset();

 private:
  void configure();

  const Options options;
  std::unique_ptr<webrtc::AudioProcessing> processing;
  std::unique_ptr<webrtc::AudioFrame> micFrame;
  std::unique_ptr<webrtc::AudioFrame> referenceFrame;
};

}  // namespace vesperin
