// The robot's audio service, reached through its SDK: the connection, the
// speaker's volume, the playback of a reply's chunks under one stream id,
// the stop that silences the robot, and the robot's light.
//
// RobotAudio owns its configuration and, once init has succeeded, the
// robot's audio client (exclusively; it is destroyed with the object or by a
// failed init). It is the only code of the node that speaks to the SDK.
// Every call blocks the calling thread until the robot answered (the SDK
// waits up to its 10 s time-out); a stop that comes while a request blocks
// says so on standard error at once, and so does one that came while a
// chunk was on its way to PlayStream. One thread at a time.
//
// Failure style: init returns false after one message on standard error;
// the robot's result codes are returned as they are; exceptions of the SDK
// are caught only by init and pass out of every other call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/config.hpp"
#include "base/turn_stop.hpp"
#include "speak/playback.hpp"

namespace unitree::robot::r1 {
class AudioClient;
}

namespace vesperin {

class RobotAudio {
 public:
  // Takes the configuration; makes no SDK call.
  explicit RobotAudio(TtsConfig ttsConfig);
  ~RobotAudio();
  RobotAudio(const RobotAudio&) = delete;
  RobotAudio& operator=(const RobotAudio&) = delete;

  // Connects to the robot's audio service on the named network interface and
  // sets the speaker volume (the low 8 bits of config.volume), then prints
  // "TTS initialized" with the piper model and the interface. Returns true
  // when the client is ready, also when only the volume call was refused
  // (reported on standard error). Returns false for an empty name, leaving
  // everything as it was, or when the SDK throws: then no client is kept.
  // May be called again; it replaces the client.
  bool init(const std::string& interfaceName);

  // True while a client is ready.
  bool ready() const { return audioClient != nullptr; }

  // The robot side of one reply's playback (playback.hpp) under a new stream
  // id: each chunk sent with PlayStream under config.appName, the robot
  // silenced with PlayStop, the clock started now, and the stop and the
  // sleeps of `stop`: until the reply is to end a sleep ends at the stop;
  // after that it sleeps the whole time, so the audio the robot already has
  // can finish. A refused PlayStop is reported on standard error.
  // REQUIRES: ready(); the object and `stop` outlive the result.
  PlaybackIo replyIo(const TurnStop& stop);

  // Sets the robot's light to `colour`. Returns the robot's result code (0 =
  // accepted), or -1 without a client. Exceptions of the SDK pass out.
  int32_t setLight(const LightColour& colour);

 private:
  TtsConfig config;
  std::unique_ptr<unitree::robot::r1::AudioClient> audioClient;
};

}  // namespace vesperin
