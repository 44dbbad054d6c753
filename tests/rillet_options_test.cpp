// rillet's command line and pacing, without sending anything.
#include "rillet_options.hpp"

#include <gtest/gtest.h>

#include "stream_pacing.hpp"

namespace vesperin {
namespace {

using std::chrono::microseconds;

// Each command line is parsed into a fresh RilletOptions and the result is compared field by
// field, so a case also checks that the options it leaves out keep their defaults.
TEST(RilletOptions, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    RilletOptions expected;
  };
  // The default arguments repeat the parser's own defaults, so a case spells out only what its
  // command line changes. A changed default in RilletOptions has to be changed here too.
  auto options = [](std::string interfaceName, std::string source, double speed = 1.0,
                    std::size_t bytes = 1024, double silence = 0.0, bool loop = true) {
    RilletOptions o;
    o.interfaceName = interfaceName;
    o.source = source;
    o.speed = speed;
    o.datagramBytes = bytes;
    o.silenceSeconds = silence;
    o.loop = loop;
    return o;
  };
  // Options may stand before, between or after the two names, with the value as the next argument
  // or after '='. A lone "-" counts as a name, and after "--" even "--odd-name.wav" does. Sizes 2
  // and 5120 are the two ends of the accepted range.
  const std::vector<Case> cases = {
      {{"enp3s0", "hello.wav"}, options("enp3s0", "hello.wav")},
      {{"enp3s0", "-"}, options("enp3s0", "-")},
      {{"--speed", "4", "--size", "5120", "--silence", "1.5", "--no-loop", "lo", "a.wav"},
       options("lo", "a.wav", 4, 5120, 1.5, false)},
      {{"lo", "--speed=0", "a.wav", "--size=2", "--silence=0"}, options("lo", "a.wav", 0, 2)},
      {{"--speed", "0.5", "--", "lo", "--odd-name.wav"}, options("lo", "--odd-name.wav", 0.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RilletOptions o;
    // An empty string means success. ASSERT leaves the test here because the fields mean nothing
    // after a rejected command line.
    ASSERT_EQ(parseRilletOptions(c.args, o), "");
    EXPECT_EQ(o.interfaceName, c.expected.interfaceName);
    EXPECT_EQ(o.source, c.expected.source);
    EXPECT_EQ(o.speed, c.expected.speed);
    EXPECT_EQ(o.datagramBytes, c.expected.datagramBytes);
    EXPECT_EQ(o.silenceSeconds, c.expected.silenceSeconds);
    EXPECT_EQ(o.loop, c.expected.loop);
    EXPECT_FALSE(o.help);
  }
}

TEST(RilletOptions, HelpNeedsNothingElse) {
  // Help ends the checking: the interface and source may be absent, and "--bogus" after "--help"
  // is not reported.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"lo", "--help", "--bogus"}}) {
    RilletOptions o;
    EXPECT_EQ(parseRilletOptions(args, o), "");
    EXPECT_TRUE(o.help);
  }
}

TEST(RilletOptions, RejectedCommandLinesSayWhy) {
  // An option that takes a value takes the next argument even if it starts with a dash, so "-1" is
  // a bad number and not an unknown option. "--speed=" has an empty value, while "--speed" as the
  // last argument has none, and the messages differ. For the size, 1023 is odd, 0 and 5122 lie
  // just outside the range and 2.5 is not whole.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "expected an interface and a WAV file or '-'"},
      {{"lo"}, "expected an interface and a WAV file or '-'"},
      {{"lo", "a.wav", "b.wav"}, "expected an interface and a WAV file or '-'"},
      {{"--fast", "lo", "a.wav"}, "unknown option '--fast'"},
      {{"lo", "-x", "a.wav"}, "unknown option '-x'"},
      {{"lo", "a.wav", "--speed"}, "--speed needs a value"},
      {{"--speed", "-1", "lo", "a.wav"}, "--speed needs a number of 0 or more, got '-1'"},
      {{"--speed", "fast", "lo", "a.wav"}, "--speed needs a number of 0 or more, got 'fast'"},
      {{"--speed=inf", "lo", "a.wav"}, "--speed needs a number of 0 or more, got 'inf'"},
      {{"--speed=", "lo", "a.wav"}, "--speed needs a number of 0 or more, got ''"},
      {{"--size", "1023", "lo", "a.wav"},
       "--size needs an even number of bytes from 2 to 5120, got '1023'"},
      {{"--size", "5122", "lo", "a.wav"},
       "--size needs an even number of bytes from 2 to 5120, got '5122'"},
      {{"--size", "0", "lo", "a.wav"},
       "--size needs an even number of bytes from 2 to 5120, got '0'"},
      {{"--size", "2.5", "lo", "a.wav"},
       "--size needs an even number of bytes from 2 to 5120, got '2.5'"},
      {{"--silence", "-0.1", "lo", "a.wav"}, "--silence needs seconds from 0 to 86400, got '-0.1'"},
      {{"--silence", "86401", "lo", "a.wav"},
       "--silence needs seconds from 0 to 86400, got '86401'"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    RilletOptions o;
    EXPECT_EQ(parseRilletOptions(args, o), message);
  }
}

TEST(RilletOptions, UsageShowsTheDefaults) {
  const std::string usage = rilletUsage("rillet");
  // With a start position of 0, rfind can match only at the very beginning, so this checks a
  // prefix.
  EXPECT_EQ(usage.rfind("Usage: rillet [options] <interface> <file.wav | ->\n", 0), 0u);
  for (const char* text : {"239.168.123.161:5555", "(default 1)", "(default 1024)", "(default 0)",
                           "100 times real time", "--no-loop", "--help"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

TEST(StreamPacing, DueTimes) {
  struct Case {
    uint64_t index;
    uint64_t bytesBefore;
    double speed;
    microseconds due;
  };
  // Audio runs at 32000 bytes a second, so the due time is bytesBefore / 32000 / speed, but never
  // below index * 50 us. Speed 0 and speeds above 100 count as 100. For index 1000 and 2000 bytes
  // at speed 0 the audio alone gives 625 us, so the spacing wins with 50000 us; at speed 1 the
  // audio gives 62500 us and wins. 30 bytes are 937.5 us, rounded up to 938.
  const std::vector<Case> cases = {
      {0, 0, 1, microseconds(0)},
      {1, 1024, 1, microseconds(32000)},      // one 1024-byte datagram is 32 ms
      {10, 32000, 1, microseconds(1000000)},  // one second of audio
      {10, 32000, 4, microseconds(250000)},
      {10, 32000, 0.5, microseconds(2000000)},
      {10, 32000, 0, microseconds(10000)},     // the fastest pace: 100 times real time
      {10, 32000, 1000, microseconds(10000)},  // no faster than that
      {1000, 2000, 0, microseconds(50000)},    // tiny datagrams: at least 50 us apart
      {1000, 2000, 1, microseconds(62500)},    // 2-byte datagrams at real time
      {3, 30, 1, microseconds(938)},           // rounded to the microsecond
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dueTime(c.index, c.bytesBefore, c.speed).count(), c.due.count())
        << c.index << " " << c.bytesBefore << " " << c.speed;
  }
}

}  // namespace
}  // namespace vesperin
