#include "robot_sim/unitree_sdk.hpp"
#include "sim_state.hpp"

namespace unitree::robot::r1 {

using robot_sim::Call;
using robot_sim::enter;
using robot_sim::state;

AudioClient::AudioClient() {
  enter(Call::kClientCreate);
  ++state().log.clientsCreated;
  ++state().log.clientsAlive;
}

AudioClient::~AudioClient() { --state().log.clientsAlive; }

void AudioClient::Init() {
  ++state().log.clientInits;
  enter(Call::kClientInit);
}

void AudioClient::SetTimeout(float seconds) {
  state().log.timeouts.push_back(seconds);
  enter(Call::kSetTimeout);
}

int32_t AudioClient::SetVolume(uint8_t volume) {
  state().log.volumes.push_back(volume);
  return enter(Call::kSetVolume);
}

int32_t AudioClient::PlayStream(const std::string& appName, const std::string& streamId,
                                const std::vector<uint8_t>& pcm) {
  state().log.chunks.push_back({appName, streamId, pcm.size()});
  const int32_t code = enter(Call::kPlayStream);
  if (code == 0) state().speaker.play(pcm);
  return code;
}

}  // namespace unitree::robot::r1
