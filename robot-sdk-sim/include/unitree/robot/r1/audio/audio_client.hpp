// The simulated robot's R1 audio client, declared where and as the vendor's
// Unitree SDK2 declares it (the calls the voice node makes), so the voice
// node includes the same header in both builds.
//
// Results follow the real SDK's conventions: set-up failures are exceptions,
// refused requests are non-zero result codes, 0 is success. Nothing here
// prints. Played audio goes to the simulated speaker, which plays it in real
// time, chunk after chunk as they were accepted; PlayStop silences it at once
// and drops what it had not played yet. When the environment variable
// R1_SIM_SPEAKER names a file at the first playback, what the speaker plays
// from then on is kept there as a 16 kHz mono 16-bit WAV file, complete after
// every call (accepted chunks at once, cut back to what was heard at a
// PlayStop); otherwise the audio is discarded. When R1_SIM_LOG names a file,
// every request of the client is appended to it as one line, when the
// request starts ("PlayStream APP STREAM BYTES", "PlayStop APP",
// "LedControl R G B", "SetVolume V"). The environment variable R1_SIM_FAULTS,
// read when the simulation starts, makes chosen calls fail or take their
// time (robot_sim/control.hpp gives its form). Tests steer and inspect the
// simulation through robot_sim/control.hpp.
// Not thread-safe: one thread at a time, like the voice node itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace unitree {
namespace robot {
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
  void SetTimeout(float timeout);

  // Sets the speaker volume. Returns 0 when the robot accepted it.
  int32_t SetVolume(uint8_t volume);

  // Queues one chunk of 16 kHz mono 16-bit PCM for playback under `streamId`.
  // Returns 0 when the robot accepted the chunk; returns at once, before the
  // robot has played it.
  int32_t PlayStream(std::string appName, std::string streamId, std::vector<uint8_t> pcm);

  // Ends the playback of `appName` at once: the speaker goes quiet and the
  // audio still queued is dropped. Returns 0.
  int32_t PlayStop(std::string appName);

  // Sets the colour of the robot's light. Returns 0 when the robot accepted it.
  int32_t LedControl(uint8_t red, uint8_t green, uint8_t blue);
};

}  // namespace r1
}  // namespace robot
}  // namespace unitree
