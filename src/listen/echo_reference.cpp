#include "listen/echo_reference.hpp"

#include <algorithm>

#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr int64_t kMaxSamples = int64_t{kMaxReferenceSeconds} * kPcmSampleRate;
// The front of the buffer is given back once this much of it is forgotten.
constexpr int64_t kForgetStep = kPcmSampleRate;

}  // namespace

int64_t EchoReference::add(const int16_t* samples, std::size_t count, int64_t acceptedAt,
                           bool& kept) {
  if (audio.empty()) base = acceptedAt;
  const int64_t start = std::max(acceptedAt, end());
  // Silence between the end of what was queued and this chunk.
  audio.resize(static_cast<std::size_t>(start - base), 0);
  const int64_t room = std::max<int64_t>(0, kMaxSamples - static_cast<int64_t>(audio.size()));
  const std::size_t taken =
      static_cast<std::size_t>(std::min<int64_t>(room, static_cast<int64_t>(count)));
  kept = taken == count;
  audio.insert(audio.end(), samples, samples + taken);
  return start;
}

void EchoReference::cut(int64_t at) {
  if (at < end()) audio.resize(static_cast<std::size_t>(std::max<int64_t>(0, at - base)));
}

template <typename Apply>
void EchoReference::walk(int64_t from, std::size_t count, int64_t spanStart, int64_t spanEnd,
                         Apply apply) const {
  const int64_t lo = std::max({from, spanStart, base});
  const int64_t hi = std::min({from + static_cast<int64_t>(count), spanEnd, end()});
  for (int64_t p = lo; p < hi; ++p) {
    apply(static_cast<std::size_t>(p - from), audio[static_cast<std::size_t>(p - base)]);
  }
}

void EchoReference::copy(int64_t from, std::size_t count, int64_t spanStart, int64_t spanEnd,
                         int16_t* out) const {
  std::fill(out, out + count, int16_t{0});
  walk(from, count, spanStart, spanEnd, [out](std::size_t i, int16_t s) { out[i] = s; });
}

void EchoReference::mixInto(int64_t from, std::size_t count, int64_t spanStart, int64_t spanEnd,
                            int16_t* out) const {
  walk(from, count, spanStart, spanEnd, [out](std::size_t i, int16_t s) {
    out[i] = static_cast<int16_t>(std::clamp(int32_t{out[i]} + s, -32768, 32767));
  });
}

void EchoReference::forget(int64_t at) {
  const int64_t drop = std::min<int64_t>(at - base, static_cast<int64_t>(audio.size()));
  if (drop < kForgetStep) return;
  audio.erase(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(drop));
  base += drop;
}

}  // namespace vesperin
