// The stream's clock from the datagrams' arrivals: jitter and a node that
// read late never move it, lost audio resyncs it, datagrams held back and
// sent at once are no lost audio, a stall with nothing to hold it sets the
// clock at once, and a sender whose clock runs fast or slow is followed
// while free and counted in its own samples while held.
#include "listen/stream_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vesperin {
namespace {

constexpr std::size_t kDatagram = 512;  // 32 ms
constexpr int64_t kStartMs = 100000;

struct ClockCase {
  const char* what;
  bool held;
  // The arrival of datagram i, in ms: its recording's end plus lateness[i].
  std::vector<int64_t> lateness;
  // The datagrams not sent at all (lost on the way).
  std::vector<int> lost;
  int64_t anchorMsAtEnd;  // where sample 0 lies at the end, less kStartMs
  int resyncs;
  int doubtful;  // datagrams in doubt
};

TEST(StreamClock, PlacesTheStreamByItsLeastLateDatagrams) {
  std::vector<int64_t> jitter(60, 0);
  for (std::size_t i = 0; i < jitter.size(); ++i) jitter[i] = static_cast<int64_t>(i * 7 % 9);
  std::vector<int64_t> readLate(60, 0);  // one read 120 ms late, the next caught up
  readLate[4] = 120;
  readLate[5] = 88;
  readLate[6] = 56;
  readLate[7] = 24;
  const std::vector<int64_t> steady(60, 0);
  std::vector<int64_t> burst(60, 0);  // 1.5 s held back, then sent at once
  for (std::size_t i = 3; i < burst.size(); ++i)
    burst[i] = std::max<int64_t>(0, 1500 - 32 * static_cast<int64_t>(i - 3));
  const std::vector<ClockCase> cases = {
      {"jitter, held", true, jitter, {}, 0, 0, 0},
      {"jitter, free", false, jitter, {}, 0, 0, 0},
      {"read late and caught up, held", true, readLate, {}, 0, 0, 0},
      {"lost audio, held", true, steady, {4}, 32, 1, 0},
      {"lost audio, free", false, steady, {4}, 32, 1, 0},
      {"held back and sent at once, held", true, burst, {}, 0, 0, 32},
      {"a stall with nothing to hold it", false, burst, {}, 0, 0, 0},
  };
  for (const ClockCase& c : cases) {
    StreamClock clock;
    int resyncs = 0, doubtful = 0;
    int64_t recorded = 0;  // samples recorded by the sender so far
    for (std::size_t i = 0; i < c.lateness.size(); ++i) {
      recorded += kDatagram;
      if (std::find(c.lost.begin(), c.lost.end(), static_cast<int>(i)) != c.lost.end()) continue;
      const int64_t arrival = kStartMs + recorded / 16 + c.lateness[i];
      if (clock.arrive(arrival, kDatagram, c.held) == StreamClock::Change::kResync) ++resyncs;
      if (clock.inDoubt()) ++doubtful;
    }
    EXPECT_EQ(clock.at(0), (kStartMs + c.anchorMsAtEnd) * 16) << c.what;
    EXPECT_EQ(resyncs, c.resyncs) << c.what;
    EXPECT_EQ(doubtful, c.doubtful) << c.what;
  }
}

TEST(StreamClock, SetsItselfByTheFirstAndAnEarlyDatagramAndFollowsASlowSender) {
  StreamClock clock;
  EXPECT_EQ(clock.arrive(kStartMs + 32, kDatagram, false), StreamClock::Change::kSet);
  EXPECT_EQ(clock.at(512), (kStartMs + 32) * 16);
  EXPECT_EQ(clock.arrive(kStartMs + 60, kDatagram, false), StreamClock::Change::kSet)
      << "4 ms early";
  EXPECT_EQ(clock.at(0), (kStartMs - 4) * 16);
  // A sender slower than our clock: from the 16th datagram on, 1 ms late,
  // 5 ms by the 96th; the clock follows its least lateness.
  for (int i = 0; i < 96; ++i)
    clock.arrive(kStartMs + 60 + 32 * (i + 1) + i / 16, kDatagram, false);
  EXPECT_NEAR(static_cast<double>(clock.at(0)), (kStartMs - 4 + 5) * 16.0, 16.0)
      << "within a millisecond of the sender's lateness";
  EXPECT_NEAR(clock.drift(), 1.0 / 512, 0.3 / 512);
  EXPECT_EQ(clock.samples(), 98 * 512);
}

struct DriftCase {
  const char* what;
  double ppm;    // the sender's clock against ours: positive runs fast
  int jitterMs;  // each arrival up to this much late
};

TEST(StreamClock, HeldOverADriftingSenderItCountsTheStreamsSamplesAndFitsTheDrift) {
  const std::vector<DriftCase> cases = {
      {"1 % fast", 10000, 0},          {"1 % slow", -10000, 0},   {"1 % fast, jitter", 10000, 4},
      {"1 % slow, jitter", -10000, 4}, {"100 ppm slow", -100, 0}, {"100 ppm fast, jitter", 100, 3}};
  for (const DriftCase& c : cases) {
    StreamClock held, free;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> late(0, c.jitterMs);
    int resyncs = 0, heldMoves = 0;
    int64_t heldAt = 0;
    const int datagrams = 30 * 1000 / 32;  // 30 s
    for (int i = 0; i < datagrams; ++i) {
      const double recordedMs = 32.0 * (i + 1) / (1.0 + c.ppm * 1e-6);
      const int64_t arrival = kStartMs + static_cast<int64_t>(recordedMs) + late(random);
      if (held.arrive(arrival, kDatagram, true) == StreamClock::Change::kResync) ++resyncs;
      free.arrive(arrival, kDatagram, false);
      // After the first second, held, the clock never moves.
      if (i == 32) heldAt = held.at(0);
      if (i > 32 && held.at(0) != heldAt) ++heldMoves;
    }
    EXPECT_EQ(resyncs, 0) << c.what;
    EXPECT_EQ(heldMoves, 0) << c.what;
    const double rate = -c.ppm * 1e-6 / (1.0 + c.ppm * 1e-6);
    EXPECT_NEAR(held.drift(), rate, 40e-6 + 0.02 * std::abs(rate)) << c.what;
    // Free, the clock places the last sample within 2 ms of when it was
    // recorded.
    const double lastMs = kStartMs + 32.0 * datagrams / (1.0 + c.ppm * 1e-6);
    EXPECT_NEAR(static_cast<double>(free.at(free.samples())) / 16.0, lastMs, 2.0) << c.what;
  }
}

}  // namespace
}  // namespace vesperin
