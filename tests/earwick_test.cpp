// earwick end to end: the real program in the private robot network, fed by
// a real multicast sender on the robot's side of the link.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "child_process.hpp"
#include "robot_net.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;

const std::string kOutput = "/tmp/r1_raw_test.wav";

std::vector<uint8_t> datagram(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> d(bytes);
  for (size_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(seed + i * 7);
  return d;
}

struct Recording {
  int status;
  std::string out;
  std::string err;
  std::string file;
};

// Runs earwick on `interfaceName` and sends `datagrams` once it has joined,
// each after earwick has counted the one before. `wrapper` comes before
// earwick's command line; `whileListening` runs once it has joined.
Recording record(const std::string& interfaceName,
                 const std::vector<std::vector<uint8_t>>& datagrams,
                 const std::vector<std::string>& wrapper = {},
                 const std::function<void()>& whileListening = {}) {
  std::remove(kOutput.c_str());
  std::vector<std::string> argv = wrapper;
  argv.push_back(VESPERIN_EARWICK);
  argv.push_back(interfaceName);
  test::ChildProcess earwick(argv);
  EXPECT_TRUE(earwick.waitForStdout("Speak for 5 seconds...\n", 10s)) << earwick.err();
  if (whileListening) whileListening();
  // Each datagram that is not empty shows as one progress step; the next one
  // goes out once earwick has counted it, so a busy machine cannot overflow
  // the receive queue. Once the progress line has ended, nothing more is read.
  test::MicSender sender;
  std::size_t counted = 0;
  for (const auto& d : datagrams) {
    sender.send(d);
    if (d.empty() || earwick.out().find(" bytes\n") != std::string::npos) continue;
    ++counted;
    if (!earwick.waitForStdoutCount("\r", counted, 5s)) usleep(500);
  }
  Recording r;
  r.status = earwick.wait(10s);
  r.out = earwick.out();
  r.err = earwick.err();
  std::ifstream in(kOutput, std::ios::binary);
  r.file = std::string(std::istreambuf_iterator<char>(in), {});
  return r;
}

std::string header(uint32_t dataBytes) {
  std::ostringstream out;
  writeWavPcm16(out, std::vector<int16_t>());
  std::string h = out.str();
  const uint32_t riff = dataBytes + 36;
  std::memcpy(&h[4], &riff, 4);
  std::memcpy(&h[40], &dataBytes, 4);
  return h;
}

std::string progress(const std::vector<int>& counts) {
  std::string text;
  for (int c : counts) text += "\r" + std::to_string(c) + " / 160000 bytes";
  return text;
}

class Earwick : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  }
};

TEST_F(Earwick, FullDatagramsEndAfterThirtyTwoAndAreAllKept) {
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<int> counts;
  std::string payload;
  for (int i = 0; i < 40; ++i) datagrams.push_back(datagram(5120, static_cast<uint8_t>(i)));
  for (int i = 0; i < 32; ++i) {
    counts.push_back((i + 1) * 5120);
    payload.append(datagrams[i].begin(), datagrams[i].end());
  }
  const Recording r = record("vnode", datagrams);
  EXPECT_EQ(test::exitCode(r.status), 0) << r.err;
  EXPECT_EQ(r.out, "Interface: vnode\nLocal IP: 192.168.123.164\n\nSpeak for 5 seconds...\n" +
                       progress(counts) + "\nWritten /tmp/r1_raw_test.wav\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.file, header(163840) + payload);
}

TEST_F(Earwick, SmallDatagramsEndWhenTheTargetIsFirstReached) {
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<int> counts;
  std::string payload;
  for (int i = 0; i < 170; ++i) datagrams.push_back(datagram(1024, static_cast<uint8_t>(i)));
  for (int i = 0; i < 157; ++i) {
    counts.push_back((i + 1) * 1024);
    payload.append(datagrams[i].begin(), datagrams[i].end());
  }
  const Recording r = record("vnode", datagrams);
  EXPECT_EQ(test::exitCode(r.status), 0) << r.err;
  EXPECT_EQ(r.out, "Interface: vnode\nLocal IP: 192.168.123.164\n\nSpeak for 5 seconds...\n" +
                       progress(counts) + "\nWritten /tmp/r1_raw_test.wav\n");
  EXPECT_EQ(r.file, header(160768) + payload);
}

TEST_F(Earwick, OddEmptyAndOversizedDatagrams) {
  // Empty: nothing. 3 bytes: counted 3, one sample kept. 1 byte: counted,
  // nothing kept. 6000 bytes: cut to 5120 by the receive.
  std::vector<std::vector<uint8_t>> datagrams = {datagram(0, 0), datagram(3, 1), datagram(1, 2),
                                                 datagram(0, 0), datagram(6000, 3)};
  std::vector<int> counts = {3, 4, 5124};
  std::string payload = "\x01\x08";
  payload.append(datagrams[4].begin(), datagrams[4].begin() + 5120);
  int count = 5124;
  for (int i = 0; count < 160000; ++i) {
    datagrams.push_back(datagram(5120, static_cast<uint8_t>(i + 10)));
    payload.append(datagrams.back().begin(), datagrams.back().end());
    count += 5120;
    counts.push_back(count);
  }
  const Recording r = record("vnode", datagrams);
  EXPECT_EQ(test::exitCode(r.status), 0) << r.err;
  EXPECT_EQ(r.out, "Interface: vnode\nLocal IP: 192.168.123.164\n\nSpeak for 5 seconds...\n" +
                       progress(counts) + "\nWritten /tmp/r1_raw_test.wav\n");
  EXPECT_EQ(r.file, header(static_cast<uint32_t>(payload.size())) + payload);

  // The file reads back through the voice node's reader unchanged.
  std::vector<uint8_t> pcm;
  uint32_t rate = 0;
  uint16_t channels = 0, bits = 0;
  ASSERT_TRUE(readWavPcm(kOutput, pcm, rate, channels, bits));
  EXPECT_EQ(rate, 16000u);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(std::string(pcm.begin(), pcm.end()), payload);
}

TEST_F(Earwick, UnknownInterfaceStillRecordsOnTheSystemsChoice) {
  std::vector<std::vector<uint8_t>> datagrams(40, datagram(5120, 9));
  const Recording r = record("no-such-if0", datagrams);
  EXPECT_EQ(test::exitCode(r.status), 0) << r.err;
  EXPECT_EQ(r.out.rfind("Interface: no-such-if0\nLocal IP: \n\nSpeak for 5 seconds...\n", 0), 0u);
  EXPECT_EQ(r.file.size(), 44u + 163840u);
  EXPECT_EQ(r.err,
            "earwick: no-such-if0 has no IPv4 address (no such interface, or none given to it: "
            "ip -br addr lists them); the group is joined on the interface the system chooses\n");
}

// Thirty-two full datagrams, as earwick keeps them, and its output.
struct FullRecording {
  std::vector<std::vector<uint8_t>> datagrams;
  std::string out;  // up to the progress line's end
  std::string file;
};

FullRecording thirtyTwoFullDatagrams() {
  FullRecording full;
  std::vector<int> counts;
  std::string payload;
  for (int i = 0; i < 32; ++i) {
    full.datagrams.push_back(datagram(5120, static_cast<uint8_t>(i)));
    counts.push_back((i + 1) * 5120);
    payload.append(full.datagrams.back().begin(), full.datagrams.back().end());
  }
  full.out = "Interface: vnode\nLocal IP: 192.168.123.164\n\nSpeak for 5 seconds...\n" +
             progress(counts) + "\n";
  full.file = header(163840) + payload;
  return full;
}

// What earwick says after three seconds without a datagram: the likely
// causes, the same as purl's.
std::string hint(const std::string& head) {
  return head +
         " for 3 s. Likely causes:\n"
         "  - the robot is not streaming its microphone (is it on, and not asleep?)\n"
         "  - vnode is not on the robot's network 192.168.123.0/24 (ip addr show vnode)\n"
         "  - no multicast route for it (ip route add 224.0.0.0/4 dev vnode)\n"
         "  - a firewall drops UDP port 5555\n";
}

// A stream that comes late: the hint, then the recording as usual.
TEST_F(Earwick, AStreamThatComesAfterTheHintIsStillRecorded) {
  std::remove(kOutput.c_str());
  test::ChildProcess earwick({VESPERIN_EARWICK, "vnode"});
  ASSERT_TRUE(earwick.waitForStderr("a firewall drops UDP port 5555\n", 20s)) << earwick.err();
  test::MicSender sender;
  const FullRecording full = thirtyTwoFullDatagrams();
  for (std::size_t i = 0; i < full.datagrams.size(); ++i) {
    sender.send(full.datagrams[i]);
    if (!earwick.waitForStdoutCount("\r", i + 1, 5s)) usleep(500);
  }
  EXPECT_EQ(test::exitCode(earwick.wait(10s)), 0) << earwick.err();
  EXPECT_EQ(earwick.out(), full.out + "Written /tmp/r1_raw_test.wav\n");
  EXPECT_EQ(earwick.err(), hint("Nothing has arrived on vnode"));
  std::ifstream in(kOutput, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), full.file);
}

// A stream that stops half way: the hint that it stopped, and after a minute
// without a datagram earwick gives up, keeping what came. Takes that minute.
TEST_F(Earwick, AStreamThatStopsIsGivenUpAfterAMinuteAndWhatCameIsKept) {
  std::remove(kOutput.c_str());
  test::ChildProcess earwick({VESPERIN_EARWICK, "vnode"});
  ASSERT_TRUE(earwick.waitForStdout("Speak for 5 seconds...\n", 10s)) << earwick.err();
  test::MicSender sender;
  std::string payload;
  for (int i = 0; i < 4; ++i) {
    const std::vector<uint8_t> d = datagram(5120, static_cast<uint8_t>(i));
    payload.append(d.begin(), d.end());
    sender.send(d);
    if (!earwick.waitForStdoutCount("\r", i + 1, 5s)) usleep(500);
  }
  EXPECT_EQ(test::exitCode(earwick.wait(90s)), 1) << earwick.err();
  EXPECT_EQ(earwick.out(),
            "Interface: vnode\nLocal IP: 192.168.123.164\n\nSpeak for 5 seconds...\n" +
                progress({5120, 10240, 15360, 20480}) + "\nWritten /tmp/r1_raw_test.wav\n");
  EXPECT_EQ(earwick.err(), hint("The stream stopped: nothing has arrived on vnode") +
                               "earwick: nothing has arrived for 60 s, giving up with 20480 of "
                               "160000 bytes received\n");
  std::ifstream in(kOutput, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), header(20480) + payload);
}

TEST_F(Earwick, APlantedLinkIsReplacedAndItsVictimLeftAlone) {
  const std::string victim = "/tmp/earwick-victim";
  std::ofstream(victim) << "precious";
  const FullRecording full = thirtyTwoFullDatagrams();
  const Recording r = record("vnode", full.datagrams, {}, [&victim] {
    ASSERT_EQ(symlink(victim.c_str(), kOutput.c_str()), 0) << std::strerror(errno);
  });
  EXPECT_EQ(test::exitCode(r.status), 0) << r.err;
  EXPECT_EQ(r.out, full.out + "Written /tmp/r1_raw_test.wav\n");
  EXPECT_EQ(r.err, "Replaced what was not a plain file of its own at /tmp/r1_raw_test.wav\n");
  EXPECT_EQ(r.file, full.file);
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  struct stat info {};
  ASSERT_EQ(lstat(kOutput.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  std::remove(victim.c_str());
}

// A /tmp of 64 KiB in a mount namespace of earwick's own: the recording
// (160 KiB) does not fit. Once earwick has ended, the shell lists what is
// left in that /tmp: nothing.
TEST_F(Earwick, AFullDiskFailsAndLeavesNoPartialFile) {
  const FullRecording full = thirtyTwoFullDatagrams();
  const std::vector<std::string> smallTmp = {
      "unshare", "-m", "sh", "-c",
      // earwick is started through a descriptor opened before the mount, so
      // a build directory under /tmp stays reachable.
      "exec 3<\"$1\"; shift; mount -t tmpfs -o size=64k tmpfs /tmp || exit 99; "
      "/proc/self/fd/3 \"$@\"; status=$?; ls -A /tmp; exit $status",
      "sh"};
  const Recording r = record("vnode", full.datagrams, smallTmp);
  EXPECT_EQ(test::exitCode(r.status), 1) << r.err;
  EXPECT_EQ(r.out, full.out);
  EXPECT_EQ(r.err, "Cannot write /tmp/r1_raw_test.wav: No space left on device\n");
  EXPECT_EQ(r.file, "") << "nothing written outside the small /tmp";
}

// The usage names the program as it was invoked (argv[0]), on one line with
// its control bytes escaped, for a wrong count of arguments and an unknown
// option alike.
TEST(EarwickUsage, TheUsageNamesTheProgramAsInvoked) {
  const std::string dir = "/tmp/earwick-usage";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string plain = dir + "/mic-test";
  const std::string forged = dir + "/mic\x1b[2Jtest";
  ASSERT_EQ(symlink(VESPERIN_EARWICK, plain.c_str()), 0);
  ASSERT_EQ(symlink(VESPERIN_EARWICK, forged.c_str()), 0);
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{VESPERIN_EARWICK}, 1, std::string("Usage: ") + VESPERIN_EARWICK + " <interface>\n"},
      {{plain, "a", "b"}, 1, "Usage: " + plain + " <interface>\n"},
      {{forged}, 1, "Usage: " + dir + "/mic\\x1b[2Jtest <interface>\n"},
      {{plain, "--loud"},
       2,
       "earwick: unknown option '--loud'\nUsage: " + plain + " <interface>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    test::ChildProcess earwick(c.argv);
    EXPECT_EQ(test::exitCode(earwick.wait(10s)), c.status);
    EXPECT_EQ(earwick.out(), "");
    EXPECT_EQ(earwick.err(), c.err);
  }
  std::filesystem::remove_all(dir);
}

// An interface name is outside text: shown escaped on one line in every line
// that names it, so no line can be forged or the terminal changed.
TEST(EarwickLines, AnInterfaceNameWithControlBytesIsShownEscaped) {
  test::ChildProcess earwick({VESPERIN_EARWICK, "r1\x1b[2Jnet\n\u2713 forged"});
  EXPECT_TRUE(earwick.waitForStdout("Speak for 5 seconds...\n", 10s)) << earwick.err();
  earwick.signal(SIGTERM);
  earwick.wait(10s);
  const std::string name = "r1\\x1b[2Jnet \u2713 forged";
  EXPECT_EQ(earwick.out().rfind("Interface: " + name + "\nLocal IP: \n", 0), 0u) << earwick.out();
  EXPECT_EQ(earwick.err().rfind("earwick: " + name + " has no IPv4 address", 0), 0u)
      << earwick.err();
  for (const std::string& text : {earwick.out(), earwick.err()}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find("\n\u2713"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vesperin
