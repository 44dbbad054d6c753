/*
 * Carries one recording from keep() to a later peek(), whose generation number release() needs to
 * drop it. The two free functions hold no state: they build the samples and the file path of a
 * joined recording.
 */
#include "listen/unheard_recording.hpp"

#include <utility>

#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr const char* kWavSuffix = ".wav";
constexpr const char* kJoinedSuffix = "_joined";

}  // namespace

void UnheardRecording::keep(std::vector<int16_t> samples) {
  const std::size_t most = static_cast<std::size_t>(kMaxKeptMs) * kPcmSamplesPerMs;
  // Trims from the front: at 16 samples per ms the limit is 304000, so 320000 samples lose their
  // first 16000.
  if (samples.size() > most) samples.erase(samples.begin(), samples.end() - most);
  const std::lock_guard<std::mutex> hold(lock);
  // Numbers start at 1, so a default Kept's 0 matches nothing kept.
  kept = Kept{std::move(samples), ++generations};
}

std::optional<UnheardRecording::Kept> UnheardRecording::peek() const {
  const std::lock_guard<std::mutex> hold(lock);
  return kept;
}

void UnheardRecording::release(uint64_t generation) {
  const std::lock_guard<std::mutex> hold(lock);
  // If keep() stored generation 2 after a peek() of 1, release(1) leaves 2 in place.
  if (kept && kept->generation == generation) kept.reset();
}

std::vector<int16_t> joinedRecording(const std::vector<int16_t>& kept,
                                     const std::vector<int16_t>& now) {
  std::vector<int16_t> joined;
  joined.reserve(kept.size() + kJoinGapMs * kPcmSamplesPerMs + now.size());
  joined.insert(joined.end(), kept.begin(), kept.end());
  joined.insert(joined.end(), static_cast<std::size_t>(kJoinGapMs) * kPcmSamplesPerMs, 0);
  joined.insert(joined.end(), now.begin(), now.end());
  return joined;
}

std::string joinedRecordingPath(const std::string& wavPath) {
  const std::string suffix = kWavSuffix;
  // The strict size test makes a bare ".wav" become ".wav_joined"; "a.wav" becomes "a_joined.wav".
  if (wavPath.size() > suffix.size() &&
      wavPath.compare(wavPath.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return wavPath.substr(0, wavPath.size() - suffix.size()) + kJoinedSuffix + suffix;
  }
  return wavPath + kJoinedSuffix;
}

}  // namespace vesperin
