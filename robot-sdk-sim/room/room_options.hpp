// Command line of robot-room, the simulated robot's room: where it listens,
// what the room does to the robot's voice and which utterances the person
// says. Each setting may also come from the environment (the command line
// wins). Pure functions, so every option can be checked without a network.
#pragma once

#include <string>
#include <vector>

#include "room_mix.hpp"

namespace robot_sim {

inline constexpr const char* kDefaultRoomSocket = "/tmp/robot-room.sock";
inline constexpr double kMaxRoomSeconds = 86400.0;

// An utterance given on the command line: PATH said at SECONDS after the
// room starts, at GAIN_DB.
struct TimedVoice {
  double seconds = 0;
  double gainDb = 0;
  std::string path;
};

struct RoomOptions {
  std::string interfaceName;  // the interface the microphone stream leaves by
  std::string socketPath = kDefaultRoomSocket;
  RoomSettings room;
  std::vector<TimedVoice> voices;
  std::string recordPath;  // everything sent, as a WAV file; empty: none
  std::string tracePath;   // both sides of the loop with times (room_trace.hpp); empty: none
  double seconds = 0;      // how long the room runs; 0: until "quit" or a signal
  bool loop = true;        // multicast loop-back to this computer's own members
  bool help = false;
};

// The environment variables of the settings, read before the command line.
inline constexpr const char* kRoomDelayVariable = "ROBOT_ROOM_DELAY";
inline constexpr const char* kRoomDelayInVariable = "ROBOT_ROOM_DELAY_IN";
inline constexpr const char* kRoomEchoVariable = "ROBOT_ROOM_ECHO";
inline constexpr const char* kRoomReverbVariable = "ROBOT_ROOM_REVERB";
inline constexpr const char* kRoomReverbLevelVariable = "ROBOT_ROOM_REVERB_LEVEL";
inline constexpr const char* kRoomNoiseVariable = "ROBOT_ROOM_NOISE";
inline constexpr const char* kRoomSeedVariable = "ROBOT_ROOM_SEED";

// Fills `options` from the environment and then the arguments after the
// program name. Returns an empty string on success (also for --help), else
// a one-line message naming what is wrong.
std::string parseRoomOptions(const std::vector<std::string>& args, RoomOptions& options);

// A list of delays "MS[,MS...]"; false when it is not one (each 0 to
// kMaxRoomDelayMs).
bool parseDelays(const std::string& text, std::vector<int64_t>& delays);

std::string roomUsage(const std::string& program);

}  // namespace robot_sim
