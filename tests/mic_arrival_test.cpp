// Dating the microphone's datagrams by when they reached this machine: a
// reader that comes late (a busy machine) reads a burst of datagrams, and
// their arrival must still be when they came, spaced as they were sent, not
// the moment of the read.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mic_socket.hpp"
#include "mic_stream.hpp"
#include "robot_net.hpp"

namespace {

using namespace std::chrono_literals;

int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constexpr int64_t kMs = 1000000;

TEST(MicArrival, ADatagramReadLateIsDatedByItsArrival) {
  if (!vesperin::test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  for (const bool stamped : {true, false}) {
    SCOPED_TRACE(stamped);
    vesperin::MicSocket mic;
    std::string error;
    ASSERT_TRUE(mic.open(error)) << error;
    ASSERT_TRUE(mic.join(std::getenv("VESPERIN_NODE_IP"), error)) << error;
    vesperin::test::MicSender sender;
    const std::vector<uint8_t> datagram(1024, 0);
    std::vector<uint8_t> buffer(vesperin::kMicReceiveBytes);
    if (stamped) {
      ASSERT_TRUE(mic.stampArrivals());
      // The kernel turns its receive stamps on a moment after the first
      // socket asks for them; until then a datagram is dated when read.
      // Probes, each read 30 ms after it was sent, show when they are on;
      // on a loaded machine that can take seconds.
      bool on = false;
      for (int probe = 0; probe < 300 && !on; ++probe) {
        sender.send(datagram);
        std::this_thread::sleep_for(30ms);
        pollfd ready{mic.descriptor(), POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 2000), 1);
        int64_t arrivalNs = 0;
        const int64_t readAt = monotonicNs();
        ASSERT_EQ(vesperin::receiveArrived(mic.descriptor(), buffer.data(), arrivalNs), 1024);
        on = arrivalNs < readAt - 20 * kMs;
      }
      ASSERT_TRUE(on) << "the kernel never dated a datagram by its arrival";
    }
    std::vector<int64_t> sentAt;
    for (int i = 0; i < 3; ++i) {
      sentAt.push_back(monotonicNs());
      sender.send(datagram);
      std::this_thread::sleep_for(100ms);
    }
    // The reader comes 300 ms after the last one.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 3; ++i) {
      pollfd ready{mic.descriptor(), POLLIN, 0};
      ASSERT_EQ(poll(&ready, 1, 2000), 1);
      int64_t arrivalNs = 0;
      const int64_t readAt = monotonicNs();
      ASSERT_EQ(vesperin::receiveArrived(mic.descriptor(), buffer.data(), arrivalNs), 1024);
      if (stamped) {
        // Never before it was sent (but for the reading of two clocks), and
        // well before it was read.
        EXPECT_GE(arrivalNs, sentAt[i] - kMs);
        EXPECT_LT(arrivalNs, sentAt[i] + 100 * kMs);
        EXPECT_LT(arrivalNs, readAt - 200 * kMs);
      } else {
        EXPECT_GE(arrivalNs, readAt);
      }
    }
    // Nothing waiting: recvfrom's answer.
    int64_t arrivalNs = 0;
    EXPECT_EQ(vesperin::receiveArrived(mic.descriptor(), buffer.data(), arrivalNs), -1);
    mic.leave();
  }
}

}  // namespace
