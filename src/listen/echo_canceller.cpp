/*
 * Cancels echo with one engine, chosen for good in the constructor: webrtcCanceller set means
 * webrtc, otherwise state holds speexdsp's, and cancel() and reset() branch on that pointer alone.
 */
#include "listen/echo_canceller.hpp"

#include <speex/speex_echo.h>

#include <new>

#include "listen/echo_frame.hpp"
#include "listen/webrtc_echo_canceller.hpp"

namespace vesperin {

EchoCanceller::EchoCanceller(int filterMs, EchoCancellerKind kind) {
  if (kind != EchoCancellerKind::kSpeex) {
    WebrtcEchoCanceller::Options options;
    options.mobile = kind == EchoCancellerKind::kWebrtcMobile;
    webrtcCanceller = std::make_unique<WebrtcEchoCanceller>(options);
    return;
  }
  // speexdsp counts its filter in samples, 16 per ms: 128 ms makes 2048.
  state = speex_echo_state_init(static_cast<int>(kEchoFrameSamples),
                                filterMs * static_cast<int>(kPcmSamplesPerMs));
  if (state == nullptr) throw std::bad_alloc();
  int rate = static_cast<int>(kPcmSampleRate);
  // speexdsp assumes 8 kHz until told, so this precedes the first frame.
  speex_echo_ctl(state, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
}

EchoCanceller::~EchoCanceller() {
  // Null on the webrtc path.
  if (state != nullptr) speex_echo_state_destroy(state);
}

void EchoCanceller::cancel(const int16_t* mic, const int16_t* reference, int16_t* out) {
  if (webrtcCanceller) {
    webrtcCanceller->cancel(mic, reference, out);
  } else {
    speex_echo_cancellation(state, mic, reference, out);
  }
}

void EchoCanceller::reset() {
  if (webrtcCanceller) {
    webrtcCanceller->reset();
  } else {
    speex_echo_state_reset(state);
  }
}

}  // namespace vesperin
