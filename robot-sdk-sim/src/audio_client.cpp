/*
 * Records what is asked of the robot's audio client in the shared simulator state and lets enter()
 * decide the code that volume, light and play requests return. PlayStream and PlayStop also drive
 * the simulated speaker, which is part of that same state.
 */
#include "unitree/robot/r1/audio/audio_client.hpp"

#include <utility>

#include "sim_state.hpp"

namespace unitree::robot::r1 {

using robot_sim::Call;
using robot_sim::enter;
using robot_sim::logRequest;
using robot_sim::state;

AudioClient::AudioClient() {
  // The counts rise only once enter() has returned; if it threw, no destructor would run to lower
  // clientsAlive again.
  enter(Call::kClientCreate);
  ++state().log.clientsCreated;
  ++state().log.clientsAlive;
}

AudioClient::~AudioClient() { --state().log.clientsAlive; }

void AudioClient::Init() {
  ++state().log.clientInits;
  enter(Call::kClientInit);
}

void AudioClient::SetTimeout(float timeout) {
  state().log.timeouts.push_back(timeout);
  enter(Call::kSetTimeout);
}

int32_t AudioClient::SetVolume(uint8_t volume) {
  state().log.volumes.push_back(volume);
  logRequest("SetVolume " + std::to_string(volume));
  return enter(Call::kSetVolume);
}

int32_t AudioClient::PlayStream(std::string appName, std::string streamId,
                                std::vector<uint8_t> pcm) {
  logRequest("PlayStream " + appName + " " + streamId + " " + std::to_string(pcm.size()));
  state().log.chunks.push_back({std::move(appName), streamId, pcm.size()});
  const int32_t code = enter(Call::kPlayStream);
  // A chunk that enter() refuses stays in the log but does not reach the speaker, so streamId is
  // copied above and still usable here.
  if (code == 0) state().speaker.play(streamId, pcm);
  return code;
}

int32_t AudioClient::PlayStop(std::string appName) {
  logRequest("PlayStop " + appName);
  state().log.playStops.push_back(std::move(appName));
  enter(Call::kPlayStop);
  state().speaker.stop();
  return 0;
}

int32_t AudioClient::LedControl(uint8_t red, uint8_t green, uint8_t blue) {
  logRequest("LedControl " + std::to_string(red) + " " + std::to_string(green) + " " +
             std::to_string(blue));
  state().log.lights.push_back({red, green, blue});
  return enter(Call::kLedControl);
}

}  // namespace unitree::robot::r1
