#include <cstdlib>
#include <fstream>

#include "sim_state.hpp"

namespace robot_sim {
namespace {

constexpr uint32_t kSampleRate = 16000;

template <typename T>
void put(std::ostream& out, T value) {
  // WAV numbers are little-endian, the byte order of the machines this runs on.
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

void writeHeader(std::ostream& out, uint32_t dataBytes) {
  out.write("RIFF", 4);
  put<uint32_t>(out, dataBytes + 36);
  out.write("WAVEfmt ", 8);
  put<uint32_t>(out, 16);
  put<uint16_t>(out, 1);  // integer PCM
  put<uint16_t>(out, 1);  // mono
  put<uint32_t>(out, kSampleRate);
  put<uint32_t>(out, kSampleRate * 2);
  put<uint16_t>(out, 2);
  put<uint16_t>(out, 16);
  out.write("data", 4);
  put<uint32_t>(out, dataBytes);
}

}  // namespace

void Speaker::play(const std::vector<uint8_t>& pcm) {
  if (!started_) {
    started_ = true;
    const char* path = std::getenv("R1_SIM_SPEAKER");
    path_ = path ? path : "";
    dataBytes_ = 0;
    if (!path_.empty()) {
      std::ofstream create(path_, std::ios::binary | std::ios::trunc);
      writeHeader(create, 0);
    }
  }
  if (path_.empty()) return;

  // Append the chunk, then rewrite the header with the new sizes, so that a
  // reader finds a complete file between any two chunks.
  std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
  if (!file) return;
  file.seekp(0, std::ios::end);
  file.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  dataBytes_ += static_cast<uint32_t>(pcm.size());
  file.seekp(0);
  writeHeader(file, dataBytes_);
}

void Speaker::restart() {
  started_ = false;
  path_.clear();
  dataBytes_ = 0;
}

}  // namespace robot_sim
