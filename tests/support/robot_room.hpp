// The simulated robot's room (robot-room) as tests and benchmarks drive it:
// started out of the robot's side of the private robot network as the one
// sender of the microphone stream, steered over its socket, its event log
// read back (robot_sim::RoomEvent). A node started with roomEnvironment()
// has its simulated speaker play into the room, so what the node says comes
// back into its microphone with the room's delay, level, tail and noise.
//
// The room's log comes through a pipe that holds some hundred events: a
// test that goes on for many replies reads it now and then (events() and
// every wait here do, and VoiceRig::waitForOut), or the room would stall.
// Every wait is bounded; the room is ended when the object goes away.
// Failures to start or to reach the room throw std::runtime_error. Not
// thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "room_events.hpp"
#include "room_mix.hpp"

namespace vesperin::test {

struct RoomSetup {
  robot_sim::RoomSettings settings;  // delays, echo level, tail, noise, seed
  std::string recordPath;            // everything the room sends, as WAV; empty: none
  std::string tracePath;             // both sides of the loop with times; empty: none
  std::string socketPath = "/tmp/robot-room.sock";
};

class RobotRoom {
 public:
  // Starts robot-room on the robot's interface; returns once it sends.
  explicit RobotRoom(const RoomSetup& setup = {});
  ~RobotRoom();
  RobotRoom(const RobotRoom&) = delete;
  RobotRoom& operator=(const RobotRoom&) = delete;

  // The variables that make a node's simulated speaker play into this room.
  std::map<std::string, std::string> nodeEnvironment() const;

  // The person says the audio file at `path` at `gainDb`: at once, `in`
  // from now, or `after` the next reply starts playing (on the speaker, at
  // its first PlayStream). The first two return the room's `voice` event,
  // which tells where the utterance and its onset lie in the stream.
  robot_sim::RoomEvent say(const std::string& path, double gainDb = 0.0);
  robot_sim::RoomEvent sayIn(std::chrono::milliseconds in, const std::string& path,
                             double gainDb = 0.0);
  void sayAfterPlay(std::chrono::milliseconds after, const std::string& path, double gainDb = 0.0);
  // The echo delays of the replies that have not started yet, in turn.
  void setDelays(const std::vector<int64_t>& delaysMs);

  // Every event the room has logged so far, and those of one kind
  // (robot_sim::kRoomEventReply, kRoomEventStop, kRoomEventVoice, ...).
  std::vector<robot_sim::RoomEvent> events();
  std::vector<robot_sim::RoomEvent> events(const std::string& kind);
  // Waits until `count` events of `kind` are in the log. False when the time
  // is up or the room has ended.
  bool waitForEvents(const std::string& kind, std::size_t count, std::chrono::milliseconds limit);
  // When the stream's sample 0 is heard, CLOCK_MONOTONIC nanoseconds.
  int64_t originNs() const { return origin; }

  // Ends the room ("quit") and waits for it; afterwards the record file is
  // complete. Returns whether it ended cleanly. Safe to call again.
  bool quit();
  ChildProcess& process() { return *room; }

 private:
  void command(const std::string& line);
  robot_sim::RoomEvent sayWhen(const std::string& when, const std::string& path, double gainDb);

  RoomSetup setup;
  std::unique_ptr<ChildProcess> room;
  int control = -1;
  int64_t origin = 0;
  bool ended = false;
};

// Writes 16 kHz mono samples to `path` as a WAV file; throws when it cannot.
void writeWavFile(const std::string& path, const std::vector<int16_t>& samples);

// The level of speech in `samples`, in dB of full scale: the RMS of its 20 ms
// frames within 30 dB of the loudest, as a speech level meter leaves the
// pauses out. -200 for silence.
double speechLevelDb(const std::vector<int16_t>& samples);

// A person's utterance for the room: `text` spoken by espeak-ng's `voice`
// (an English woman's by default, unlike the robot's Czech voice), written to
// `path` as a 16 kHz mono WAV file with its speech level at `levelDb` dB of
// full scale. Throws when espeak-ng or ffmpeg fail.
void writeSpokenWav(const std::string& path, const std::string& text, double levelDb,
                    const std::string& voice = "en-us+f3");
// The samples of a 16 kHz mono WAV file, or of any audio file through ffmpeg;
// throws when it cannot be read.
std::vector<int16_t> readAudioSamples(const std::string& path);

}  // namespace vesperin::test
