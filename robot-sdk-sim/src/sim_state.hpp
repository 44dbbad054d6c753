// The simulated robot's process-wide state, shared by the SDK calls and the
// test control.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "robot_sim/control.hpp"

namespace robot_sim {

// The simulated speaker's line to the room (robot-room) that R1_SIM_ROOM
// names: tells it what is played when and where a PlayStop cuts it. Connects
// on first use and again after a failure; a room that is not there, or that
// does not take a message within a second, loses that message and nothing
// else (the node is never held up longer, and never killed by SIGPIPE).
class RoomLink {
 public:
  RoomLink() = default;
  ~RoomLink() { close(); }
  RoomLink(const RoomLink&) = delete;
  RoomLink& operator=(const RoomLink&) = delete;

  // Reads R1_SIM_ROOM; unset or empty, every message is dropped.
  void start();
  void play(const std::string& streamId, std::chrono::steady_clock::time_point at,
            const std::vector<uint8_t>& pcm);
  void stop(std::chrono::steady_clock::time_point at);
  void close();

 private:
  bool send(const std::string& line, const std::vector<uint8_t>* pcm);

  std::string path;
  int fd = -1;
};

// Plays accepted chunks one after the other in real time and records what
// it plays into the file named by R1_SIM_SPEAKER, kept a complete WAV file
// after every call. stop() silences it: the audio not yet played by then is
// cut from the file. What it plays, and each stop, also go to the room.
class Speaker {
 public:
  void play(const std::string& streamId, const std::vector<uint8_t>& pcm);
  void stop();
  void restart();

 private:
  void start();
  void writeHeader();

  bool started = false;
  RoomLink room;
  std::string filePath;  // empty: the audio is discarded
  uint32_t dataBytes = 0;
  // When the audio queued so far has been played.
  std::chrono::steady_clock::time_point queueEnd;
};

// A fault applies to the calls numbered fromCall up to, not including,
// untilCall: the call blocks for delayMs, then throws or returns code.
struct Fault {
  std::size_t fromCall = 0;
  std::size_t untilCall = SIZE_MAX;
  bool throws = false;
  int32_t code = 0;
  std::string message;
  int64_t delayMs = 0;
};

inline constexpr std::size_t kCallKinds = 8;
using Faults = std::array<std::optional<Fault>, kCallKinds>;

// Fills `faults` from the text of R1_SIM_FAULTS (see applyFaultSwitch in
// control.hpp). Returns an empty string, or what is wrong; `faults` may then
// hold part of the text's faults.
std::string parseFaultSwitch(const std::string& text, Faults& faults);

struct SimState {
  // Takes the faults of R1_SIM_FAULTS, so that a whole process runs with them.
  SimState();

  CallLog log;
  Faults faults;
  std::array<std::size_t, kCallKinds> counts{};
  std::optional<uint64_t> fixedClock;
  Speaker speaker;
  // What is wrong with R1_SIM_FAULTS; empty when it is fine or not set.
  std::string switchError;
};

SimState& state();

// Counts one call of that kind and applies its fault: blocks for its time,
// then throws, or returns the code the call is to give (0 when no fault
// applies).
int32_t enter(Call call);

// Appends `line` to the file R1_SIM_LOG names, if it names one.
void logRequest(const std::string& line);

}  // namespace robot_sim
