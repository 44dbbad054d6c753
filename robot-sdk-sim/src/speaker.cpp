#include <cstdlib>
#include <fstream>

#include "sim_state.hpp"
#include "wav.hpp"

namespace robot_sim {
void Speaker::play(const std::vector<uint8_t>& pcm) {
  if (!started) {
    started = true;
    const char* path = std::getenv("R1_SIM_SPEAKER");
    filePath = path ? path : "";
    dataBytes = 0;
    if (!filePath.empty()) {
      std::ofstream create(filePath, std::ios::binary | std::ios::trunc);
      vesperin::writeWavHeader(create, 0);
    }
  }
  if (filePath.empty()) return;

  // Append the chunk, then rewrite the header with the new sizes, so that a
  // reader finds a complete file between any two chunks.
  std::fstream file(filePath, std::ios::binary | std::ios::in | std::ios::out);
  if (!file) return;
  file.seekp(0, std::ios::end);
  file.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  dataBytes += static_cast<uint32_t>(pcm.size());
  file.seekp(0);
  vesperin::writeWavHeader(file, dataBytes);
}

void Speaker::restart() {
  started = false;
  filePath.clear();
  dataBytes = 0;
}

}  // namespace robot_sim
