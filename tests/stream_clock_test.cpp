// The stream's clock from the datagrams' arrivals: jitter and a node that
// read late never move it, lost audio resyncs it, datagrams held back and
// sent at once are no lost audio, and a stall with nothing to hold it sets
// the clock at once.
#include "listen/stream_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

TEST(StreamClock, SetsItselfByTheFirstAndAnEarlyDatagramAndCreepsAfterASlowSender) {
  StreamClock clock;
  EXPECT_EQ(clock.arrive(kStartMs + 32, kDatagram, false), StreamClock::Change::kSet);
  EXPECT_EQ(clock.at(512), (kStartMs + 32) * 16);
  EXPECT_EQ(clock.arrive(kStartMs + 60, kDatagram, false), StreamClock::Change::kSet)
      << "4 ms early";
  EXPECT_EQ(clock.at(0), (kStartMs - 4) * 16);
  // A sender slower than our clock: from the 16th datagram on, 1 ms late.
  for (int i = 0; i < 96; ++i)
    clock.arrive(kStartMs + 60 + 32 * (i + 1) + i / 16, kDatagram, false);
  EXPECT_EQ(clock.at(0), (kStartMs - 4) * 16 + 2) << "one sample per 32 datagrams";
  EXPECT_EQ(clock.samples(), 98 * 512);
}

}  // namespace
}  // namespace vesperin
