// The part of the robot vendor's SDK (Unitree SDK2) that the voice node calls,
// as a simulated robot on this machine: the DDS channel factory, the R1 audio
// client and the SDK's millisecond clock.
//
// Results follow the real SDK's conventions: set-up failures are exceptions,
// refused requests are non-zero result codes, 0 is success. Nothing here
// prints. Played audio goes to the simulated speaker: when the environment
// variable R1_SIM_SPEAKER names a file at the first playback, everything
// played from then on is kept there as a 16 kHz mono 16-bit WAV file that is
// complete after every chunk; otherwise the audio is discarded. The
// environment variable R1_SIM_FAULTS, read when the simulation starts, makes
// chosen calls fail (robot_sim/control.hpp gives its form); a malformed value
// makes every ChannelFactory::Init throw, naming what is wrong.
// Tests steer and inspect the simulation through robot_sim/control.hpp.
// Not thread-safe: one thread at a time, like the voice node itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace unitree {
namespace robot {

// The process-wide factory of DDS channels. Init binds it to a network
// interface; every later request of a client travels on that interface.
class ChannelFactory {
 public:
  // The one instance of the process; never null.
  static ChannelFactory* Instance();

  // Throws std::runtime_error naming the interface when the machine has no
  // network interface of that name, as a transport bound to it would fail.
  void Init(int32_t domainId, const std::string& networkInterface);

 private:
  ChannelFactory() = default;
};

namespace r1 {

// Client of the robot's audio service "voice". The owner keeps it for as long
// as it plays; destroying it ends the client.
class AudioClient {
 public:
  AudioClient();
  virtual ~AudioClient();
  AudioClient(const AudioClient&) = delete;
  AudioClient& operator=(const AudioClient&) = delete;

  // Declares the API version and registers the service's requests.
  void Init();

  // The time limit of every later request, in seconds.
  void SetTimeout(float seconds);

  // Sets the speaker volume. Returns 0 when the robot accepted it.
  int32_t SetVolume(uint8_t volume);

  // Queues one chunk of 16 kHz mono 16-bit PCM for playback under `streamId`.
  // Returns 0 when the robot accepted the chunk; returns at once, before the
  // robot has played it.
  int32_t PlayStream(const std::string& appName, const std::string& streamId,
                     const std::vector<uint8_t>& pcm);
};

}  // namespace r1
}  // namespace robot

namespace common {

// Milliseconds since the Unix epoch, on the wall clock.
uint64_t GetCurrentTimeMillisecond();

}  // namespace common
}  // namespace unitree
