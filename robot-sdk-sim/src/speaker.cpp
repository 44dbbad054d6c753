#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "pcm_format.hpp"
#include "sim_state.hpp"
#include "wav.hpp"

namespace robot_sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSpeakerVariable = "R1_SIM_SPEAKER";
constexpr std::size_t kWavHeaderBytes = 44;

// The bytes of 16 kHz mono 16-bit PCM that play in `span`, in whole samples.
uint32_t bytesIn(Clock::duration span) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
  const auto bytes = us * vesperin::kPcmBytesPerSecond / 1000000;
  return static_cast<uint32_t>(bytes - bytes % 2);
}

Clock::duration lengthOf(std::size_t bytes) {
  return std::chrono::microseconds(static_cast<int64_t>(bytes) * 1000000 /
                                   vesperin::kPcmBytesPerSecond);
}

}  // namespace

void Speaker::start() {
  started = true;
  room.start();
  const char* path = std::getenv(kSpeakerVariable);
  filePath = path ? path : "";
  dataBytes = 0;
  queueEnd = Clock::now();
  if (!filePath.empty()) {
    std::ofstream create(filePath, std::ios::binary | std::ios::trunc);
    vesperin::writeWavHeader(create, 0);
  }
}

void Speaker::writeHeader() {
  std::fstream file(filePath, std::ios::binary | std::ios::in | std::ios::out);
  if (file) vesperin::writeWavHeader(file, dataBytes);
}

void Speaker::play(const std::string& streamId, const std::vector<uint8_t>& pcm) {
  if (!started) start();
  // A chunk plays once the ones before it have, or at once when the
  // speaker has gone quiet.
  const Clock::time_point playsAt = std::max(queueEnd, Clock::now());
  queueEnd = playsAt + lengthOf(pcm.size());
  room.play(streamId, playsAt, pcm);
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

void Speaker::stop() {
  if (!started) return;
  const Clock::time_point now = Clock::now();
  room.stop(now);
  if (queueEnd <= now) return;
  // What is still queued was never heard: it leaves the file.
  const uint32_t unheard = std::min(bytesIn(queueEnd - now), dataBytes);
  queueEnd = now;
  if (filePath.empty() || unheard == 0) return;
  dataBytes -= unheard;
  if (truncate(filePath.c_str(), static_cast<off_t>(kWavHeaderBytes + dataBytes)) == 0) {
    writeHeader();
  }
}

void Speaker::restart() {
  started = false;
  room.close();
  filePath.clear();
  dataBytes = 0;
}

}  // namespace robot_sim
