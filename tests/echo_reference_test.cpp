// The robot's voice as sent, placed on the clock: chunks queue behind one
// another, a dry queue starts at the acceptance, a stop cuts, and what is
// read back is limited to a reply's span.
#include "listen/echo_reference.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vesperin {
namespace {

std::vector<int16_t> constant(std::size_t count, int16_t value) {
  return std::vector<int16_t>(count, value);
}

struct Placement {
  const char* what;
  std::vector<std::pair<int64_t, std::size_t>> chunks;  // accepted at, samples
  std::vector<int64_t> starts;
};

TEST(EchoReference, PlacesEachChunkWhereTheQueueEndsOrWhenAccepted) {
  const std::vector<Placement> cases = {
      {"one chunk", {{1000, 48000}}, {1000}},
      {"sent ahead queue behind one another",
       {{1000, 48000}, {17000, 48000}, {33000, 100}},
       {1000, 49000, 97000}},
      {"a dry queue starts at the acceptance", {{1000, 160}, {5000, 160}}, {1000, 5000}},
  };
  for (const Placement& c : cases) {
    EchoReference reference;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      bool kept = false;
      const auto samples = constant(c.chunks[i].second, 1);
      EXPECT_EQ(reference.add(samples.data(), samples.size(), c.chunks[i].first, kept), c.starts[i])
          << c.what << ", chunk " << i;
      EXPECT_TRUE(kept) << c.what;
    }
  }
}

TEST(EchoReference, ReadsBackWithinTheSpanAndSilenceAround) {
  EchoReference reference;
  bool kept = false;
  const auto first = constant(4, 7);
  const auto second = constant(4, 9);
  reference.add(first.data(), 4, 100, kept);
  reference.add(second.data(), 4, 110, kept);  // a gap of 6 samples
  std::vector<int16_t> out(20, -1);
  reference.copy(98, out.size(), 0, 1000, out.data());
  EXPECT_EQ(out,
            (std::vector<int16_t>{0, 0, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 0, 0, 0, 0}));
  reference.copy(98, out.size(), 103, 111, out.data());
  EXPECT_EQ(out,
            (std::vector<int16_t>{0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<int16_t> mixed(4, 32767);
  reference.mixInto(100, mixed.size(), 0, 1000, mixed.data());
  EXPECT_EQ(mixed, constant(4, 32767)) << "the mix saturates";
}

TEST(EchoReference, AStopCutsWhatWasNotPlayedAndTheNextChunkStartsWhenAccepted) {
  EchoReference reference;
  bool kept = false;
  const auto samples = constant(1000, 5);
  reference.add(samples.data(), samples.size(), 0, kept);
  reference.cut(400);
  EXPECT_EQ(reference.end(), 400);
  EXPECT_EQ(reference.add(samples.data(), 10, 900, kept), 900);
  std::vector<int16_t> out(2);
  reference.copy(399, 2, 0, 10000, out.data());
  EXPECT_EQ(out, (std::vector<int16_t>{5, 0}));
}

TEST(EchoReference, KeepsNoMoreThanItsLimitAndForgetsThePast) {
  EchoReference reference;
  const std::size_t limit = static_cast<std::size_t>(kMaxReferenceSeconds) * 16000;
  const auto samples = constant(limit - 10, 1);
  bool kept = false;
  reference.add(samples.data(), samples.size(), 0, kept);
  EXPECT_TRUE(kept);
  reference.add(samples.data(), 20, 0, kept);
  EXPECT_FALSE(kept) << "beyond the limit";
  EXPECT_EQ(reference.end(), static_cast<int64_t>(limit));
  reference.forget(static_cast<int64_t>(limit) - 100);
  std::vector<int16_t> out(200, -1);
  reference.copy(static_cast<int64_t>(limit) - 150, out.size(), 0, INT64_MAX, out.data());
  EXPECT_EQ(out[0], 0) << "forgotten";
  EXPECT_EQ(out[60], 1);
  reference.add(samples.data(), 20, 0, kept);
  EXPECT_TRUE(kept) << "room again once the past is forgotten";
}

}  // namespace
}  // namespace vesperin
