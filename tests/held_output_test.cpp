// Output held back per thread: what a thread in a scope writes stays out of
// the streams until it is released, then reads as if it had never been
// held; other threads print as ever; dropped, it never appears.
#include "held_output.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <thread>

namespace vesperin {
namespace {

TEST(HeldOutput, HeldUntilReleasedThenLetThrough) {
  installOutputHolding();
  installOutputHolding();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  HeldOutput kept;
  {
    HeldOutput dropped;
    std::thread([&] {
      const HeldOutputScope scope(dropped);
      std::cout << "never\n";
    }).join();
    EXPECT_EQ(dropped.held(), "never\n");
  }
  std::thread holder([&] {
    const HeldOutputScope scope(kept);
    std::cout << "Transcribing...\n";
    std::cerr << "a failure " << 42 << "\n";
    std::cout << "You: " << std::string("ahoj") << "\n";
  });
  holder.join();
  std::cout << "Recorded 1.5 seconds\n";
  EXPECT_EQ(kept.held(), "Transcribing...\na failure 42\nYou: ahoj\n");
  kept.release();
  std::thread after([&] {
    const HeldOutputScope scope(kept);
    std::cout << "R1: dobrý den\n";
  });
  after.join();
  EXPECT_EQ(kept.held(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Recorded 1.5 seconds\nTranscribing...\nYou: ahoj\nR1: dobrý den\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "a failure 42\n");
}

TEST(HeldOutput, KeepsABoundedAmount) {
  installOutputHolding();
  HeldOutput held;
  const std::string block(kMaxHeldBytes / 4, 'x');
  int kept = 0;
  for (int i = 0; i < 6; ++i) kept += held.take(0, block.data(), block.size()) ? 1 : 0;
  EXPECT_EQ(kept, 4);
  EXPECT_EQ(held.held().size(), kMaxHeldBytes);
}

}  // namespace
}  // namespace vesperin
