#include "listen/echo_reference.hpp"

#include <algorithm>

#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr int64_t kMaxSamples = int64_t{kMaxReferenceSeconds} * kPcmSampleRate;
// The front of the oldest run is given back once this much of it is
// forgotten.
constexpr int64_t kForgetStep = kPcmSampleRate;

}  // namespace

int64_t EchoReference::add(const int16_t* samples, std::size_t count, int64_t acceptedAt,
                           bool& kept) {
  const int64_t start = placed ? std::max(acceptedAt, endAt) : acceptedAt;
  placed = true;
  const int64_t room = std::max<int64_t>(0, kMaxSamples - static_cast<int64_t>(held));
  const std::size_t taken =
      static_cast<std::size_t>(std::min<int64_t>(room, static_cast<int64_t>(count)));
  kept = taken == count;
  if (taken == 0) return start;
  // A chunk that follows the last run without a gap extends it; after a
  // gap (the queue ran dry) it starts a run of its own.
  if (runs.empty() || runs.back().end() != start) runs.push_back(Run{start, {}});
  runs.back().audio.insert(runs.back().audio.end(), samples, samples + taken);
  held += taken;
  endAt = runs.back().end();
  return start;
}

void EchoReference::cut(int64_t at) {
  if (at >= endAt) return;
  while (!runs.empty() && runs.back().base >= at) {
    held -= runs.back().audio.size();
    runs.pop_back();
  }
  if (!runs.empty() && runs.back().end() > at) {
    held -= static_cast<std::size_t>(runs.back().end() - at);
    runs.back().audio.resize(static_cast<std::size_t>(at - runs.back().base));
  }
  endAt = at;
}

template <typename Apply>
void EchoReference::walk(int64_t from, std::size_t count, int64_t spanStart, int64_t spanEnd,
                         Apply apply) const {
  const int64_t lo = std::max(from, spanStart);
  const int64_t hi = std::min(from + static_cast<int64_t>(count), spanEnd);
  for (const Run& run : runs) {
    if (run.base >= hi) break;
    const int64_t first = std::max(lo, run.base);
    const int64_t last = std::min(hi, run.end());
    for (int64_t p = first; p < last; ++p) {
      apply(static_cast<std::size_t>(p - from), run.audio[static_cast<std::size_t>(p - run.base)]);
    }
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
  while (!runs.empty() && runs.front().end() <= at) {
    held -= runs.front().audio.size();
    runs.pop_front();
  }
  if (runs.empty()) return;
  Run& first = runs.front();
  const int64_t drop = at - first.base;
  if (drop < kForgetStep) return;
  first.audio.erase(first.audio.begin(), first.audio.begin() + static_cast<std::ptrdiff_t>(drop));
  // The erased front's capacity is kept by the vector; a run much smaller
  // than what it holds gives the rest back.
  if (first.audio.capacity() > 2 * first.audio.size() + kPcmSampleRate) first.audio.shrink_to_fit();
  first.base = at;
  held -= static_cast<std::size_t>(drop);
}

}  // namespace vesperin
