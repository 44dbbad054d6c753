// The simulated robot's process-wide state, shared by the SDK calls and the
// test control.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "robot_sim/control.hpp"

namespace robot_sim {

// Records played audio into the file named by R1_SIM_SPEAKER, kept a
// complete WAV file after every chunk.
class Speaker {
 public:
  void play(const std::vector<uint8_t>& pcm);
  void restart();

 private:
  bool started_ = false;
  std::string path_;  // empty: the audio is discarded
  uint32_t dataBytes_ = 0;
};

struct Fault {
  std::size_t fromCall = 0;
  bool throws = false;
  int32_t code = 0;
  std::string message;
};

struct SimState {
  CallLog log;
  std::array<std::optional<Fault>, 6> faults;
  std::array<std::size_t, 6> counts{};
  std::optional<uint64_t> fixedClock;
  Speaker speaker;
};

SimState& state();

// Counts one call of that kind and applies its fault: throws, or returns the
// code the call is to give (0 when no fault applies).
int32_t enter(Call call);

}  // namespace robot_sim
