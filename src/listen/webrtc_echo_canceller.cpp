#include "listen/webrtc_echo_canceller.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <new>

#include "listen/echo_frame.hpp"

namespace vesperin {
namespace {

void fill(webrtc::AudioFrame& frame, const int16_t* samples) {
  frame.UpdateFrame(0, 0, samples, kEchoFrameSamples, static_cast<int>(kPcmSampleRate),
                    webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown, 1);
}

}  // namespace

WebrtcEchoCanceller::WebrtcEchoCanceller(const Options& chosen)
    : options(chosen),
      micFrame(std::make_unique<webrtc::AudioFrame>()),
      referenceFrame(std::make_unique<webrtc::AudioFrame>()) {
  webrtc::Config config;
  // The detector's reference reverberates for longer than the normal filter
  // (48 ms at 16 kHz) spans; the extended one spans 128 ms, as speexdsp's.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  processing.reset(webrtc::AudioProcessing::Create(config));
  if (processing == nullptr) throw std::bad_alloc();
  configure();
}

WebrtcEchoCanceller::~WebrtcEchoCanceller() = default;

void WebrtcEchoCanceller::configure() {
  // Every other part (gain control, noise suppression, high-pass filter)
  // stays off: the prediction after the canceller learns the noise itself.
  if (options.mobile) {
    processing->echo_control_mobile()->Enable(true);
    processing->echo_control_mobile()->enable_comfort_noise(false);
  } else {
    webrtc::EchoCancellation* aec = processing->echo_cancellation();
    aec->Enable(true);
    // The least suppression after the filter: a person speaking over the
    // robot's voice is what the detector listens for.
    aec->set_suppression_level(webrtc::EchoCancellation::kLowSuppression);
  }
}

void WebrtcEchoCanceller::cancel(const int16_t* mic, const int16_t* reference, int16_t* out) {
  fill(*referenceFrame, reference);
  fill(*micFrame, mic);
  // The reference comes aligned: no delay beyond what the filter spans.
  const bool done = processing->ProcessReverseStream(referenceFrame.get()) == 0 &&
                    processing->set_stream_delay_ms(0) == 0 &&
                    processing->ProcessStream(micFrame.get()) == 0;
  const int16_t* from = done ? micFrame->data_ : mic;
  std::copy(from, from + kEchoFrameSamples, out);
}

void WebrtcEchoCanceller::reset() {
  processing->Initialize();
  configure();
}

}  // namespace vesperin
