#include "listen/echo_canceller.hpp"

#include <speex/speex_echo.h>

#include <new>

#include "listen/echo_frame.hpp"

namespace vesperin {

EchoCanceller::EchoCanceller(int filterMs)
    : state(speex_echo_state_init(static_cast<int>(kEchoFrameSamples),
                                  filterMs * static_cast<int>(kPcmSamplesPerMs))) {
  if (state == nullptr) throw std::bad_alloc();
  int rate = static_cast<int>(kPcmSampleRate);
  speex_echo_ctl(state, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
}

EchoCanceller::~EchoCanceller() { speex_echo_state_destroy(state); }

void EchoCanceller::cancel(const int16_t* mic, const int16_t* reference, int16_t* out) {
  speex_echo_cancellation(state, mic, reference, out);
}

void EchoCanceller::reset() { speex_echo_state_reset(state); }

}  // namespace vesperin
