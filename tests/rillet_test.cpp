// rillet end to end inside the private robot network: what it sends out of
// vrobot, as a receiver joined to the microphone group sees it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "child_process.hpp"
#include "rillet_options.hpp"
#include "robot_net.hpp"
#include "temp_files.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using test::readFile;

using namespace std::chrono_literals;
using Datagrams = std::vector<std::string>;

// Joins the microphone group on the interface with `localIp` and collects
// every datagram on its own thread until stopped.
class Capture {
 public:
  // The socket is bound and joined to the group before the constructor returns, so a sender
  // started afterwards cannot get a datagram out before the capture listens.
  explicit Capture(const std::string& localIp) {
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    const int reuse = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // At speed 0 datagrams come in quick bursts, and a larger queue keeps the kernel from dropping
    // them while the thread is busy. The kernel may grant less than the 4 MiB asked for.
    const int bufferBytes = 4 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    // recv gives up after 20 ms, which lets receive() look at the stop flag and the time limit.
    // Without the timeout it would block for good after the last datagram and the join would hang.
    timeval tick{0, 20000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    // The zeroed address is INADDR_ANY, so datagrams addressed to the group are accepted.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(5555);
    EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ip_mreq membership{};
    inet_pton(AF_INET, "239.168.123.161", &membership.imr_multiaddr);
    inet_pton(AF_INET, localIp.c_str(), &membership.imr_interface);
    EXPECT_EQ(setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership), 0);
    // Started last, because receive() uses the socket as soon as it runs.
    thread = std::thread([this] { receive(); });
  }
  // After stop() the thread is already joined and only the socket is left to close. Otherwise the
  // join must come first, since destroying a running std::thread ends the process and receive()
  // still reads from the socket.
  ~Capture() {
    stopping = true;
    if (thread.joinable()) thread.join();
    close(sock);
  }

  // Returns what arrived, once 100 ms have passed without a datagram.
  Datagrams stop() {
    // The join must come before datagrams is read, because the vector has no lock of its own. Call
    // this once: a second join would throw.
    stopping = true;
    thread.join();
    return datagrams;
  }

 private:
  void receive() {
    // Larger than any UDP datagram, so the recorded sizes are never cut short.
    char buffer[65536];
    auto last = std::chrono::steady_clock::now();
    // Ends the thread 30 s after it started even if datagrams keep coming or nobody asks it to
    // stop.
    const auto limit = last + 30s;
    for (;;) {
      const ssize_t n = recv(sock, buffer, sizeof buffer, 0);
      const auto now = std::chrono::steady_clock::now();
      // An empty datagram returns 0 and is kept as well; only a timeout or an error takes the
      // other branch. Each datagram restarts the 100 ms of quiet, so late ones are still collected
      // after the stop was asked for.
      if (n >= 0) {
        datagrams.emplace_back(buffer, static_cast<std::size_t>(n));
        last = now;
      } else if (stopping && now - last > 100ms) {
        return;
      }
      if (now > limit) return;
    }
  }

  int sock = -1;
  // Written by the test's thread and read by the receiving one, hence atomic.
  std::atomic<bool> stopping{false};
  std::thread thread;
  Datagrams datagrams;
};

struct Sent {
  int exitCode;
  std::string out;
  std::string err;
  Datagrams datagrams;
};

// Runs a whole command line, program name included, so a test can also wrap rillet in a shell. The
// capture is up before the child starts and is stopped only after it has exited. By default it
// listens on an address other than vrobot's own, as another computer on the network would.
Sent rillet(const std::vector<std::string>& argv,
            const std::string& captureOn = "192.168.123.164") {
  Capture capture(captureOn);
  test::ChildProcess child(argv);
  Sent r;
  r.exitCode = test::exitCode(child.wait(30s));
  r.out = child.out();
  r.err = child.err();
  r.datagrams = capture.stop();
  return r;
}

std::vector<std::size_t> sizes(const Datagrams& datagrams) {
  std::vector<std::size_t> s;
  for (const auto& d : datagrams) s.push_back(d.size());
  return s;
}

std::string joined(const Datagrams& datagrams) {
  std::string all;
  for (const auto& d : datagrams) all += d;
  return all;
}

class Rillet : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running.
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  }
};

TEST_F(Rillet, SendsAStreamFormatWavAsItIsThenSilence) {
  std::vector<int16_t> samples(5000);
  // A ramp makes a lost, repeated or swapped datagram visible. The arithmetic is unsigned and the
  // cast wraps: sample 0 is -30000, and the last one, 34987, becomes -30549.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(i * 13 - 30000);
  {
    // The inner block closes the file, so all of it is on disk before rillet opens it.
    std::ofstream out("/tmp/ramp.wav", std::ios::binary);
    writeWavPcm16(out, samples);
  }
  const Sent r =
      rillet({VESPERIN_RILLET, "--speed", "0", "--silence", "0.1", "vrobot", "/tmp/ramp.wav"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Sending /tmp/ramp.wav to 239.168.123.161:5555 via vrobot (192.168.123.161)\n"
            "Sent 13200 bytes in 14 datagrams\n");
  EXPECT_EQ(r.err, "");
  // 5000 samples are 10000 bytes: nine datagrams of 1024 and one of 784. The silence does not fill
  // up that short one but starts its own: 0.1 s is 3200 bytes, three of 1024 and one of 128.
  EXPECT_EQ(sizes(r.datagrams), (std::vector<std::size_t>{1024, 1024, 1024, 1024, 1024, 1024, 1024,
                                                          1024, 1024, 784, 1024, 1024, 1024, 128}));
  EXPECT_EQ(joined(r.datagrams), std::string(reinterpret_cast<const char*>(samples.data()), 10000) +
                                     std::string(3200, '\0'));
}

// A name that ffmpeg would take for its pipe protocol, in a directory whose
// name the shell would expand, is still read as the file it names.
TEST_F(Rillet, ConvertsOtherWavFilesWithFfmpeg) {
  const std::string dir = "/tmp/it's \"odd\" $HOME `id`";
  // mkdir also fails if the directory exists, so the test needs a /tmp without leftovers from an
  // earlier run.
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  test::ChildProcess espeak({"espeak-ng", "-v", "cs", "-w", dir + "/pipe:0.wav", "Dobrý den"});
  ASSERT_EQ(test::exitCode(espeak.wait(30s)), 0) << espeak.err();
  // The reference is ffmpeg's own output as 16 kHz mono 16-bit PCM. It gets the absolute path,
  // which does not begin with a protocol name, and no shell is involved.
  test::ChildProcess ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", dir + "/pipe:0.wav",
                             "-f", "s16le", "-acodec", "pcm_s16le", "-ac", "1", "-ar", "16000",
                             "/tmp/expected.raw"});
  ASSERT_EQ(test::exitCode(ffmpeg.wait(30s)), 0) << ffmpeg.err();
  const std::string expected = readFile("/tmp/expected.raw");

  // "sh" fills $0, so the directory is $1 and the program $2. The cd lets rillet see the bare name
  // "pipe:0.wav", and exec makes the exit status rillet's own.
  const Sent r =
      rillet({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" --speed 0 --size 5120 vrobot pipe:0.wav",
              "sh", dir, VESPERIN_RILLET});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.datagrams.empty());
  // Rounds up: 5120 bytes make one datagram, 5121 make two.
  EXPECT_EQ(r.datagrams.size(), (expected.size() + 5119) / 5120);
  EXPECT_EQ(r.datagrams.front().size(), 5120u);
  EXPECT_EQ(joined(r.datagrams), expected);
}

// A sample takes two bytes, so the 1001st byte is half a sample and is dropped, which leaves ten
// datagrams of 100.
TEST_F(Rillet, SendsRawPcmFromStandardInputWithoutAStrayLastByte) {
  std::string raw(1001, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 7);
  // The temporary stream is closed at the end of the statement, before the child reads the file.
  std::ofstream("/tmp/in.raw", std::ios::binary) << raw;
  const Sent r = rillet({"/bin/sh", "-c", "exec \"$1\" --speed 0 --size 100 vrobot - < /tmp/in.raw",
                         "sh", VESPERIN_RILLET});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Sending standard input to 239.168.123.161:5555 via vrobot (192.168.123.161)\n"
            "Sent 1000 bytes in 10 datagrams\n");
  EXPECT_EQ(sizes(r.datagrams), std::vector<std::size_t>(10, 100));
  EXPECT_EQ(joined(r.datagrams), raw.substr(0, 1000));
}

// A member on the sending computer itself hears the stream only through
// multicast loop-back.
TEST_F(Rillet, LoopBackIsOnUnlessTurnedOff) {
  std::ofstream("/tmp/quiet.raw", std::ios::binary) << std::string(4096, '\0');
  // $2 is left unquoted on purpose: when empty it vanishes instead of reaching rillet as an empty
  // third name.
  const std::string send = "exec \"$1\" --speed 0 $2 vrobot - < /tmp/quiet.raw";
  const Sent on = rillet({"/bin/sh", "-c", send, "sh", VESPERIN_RILLET, ""}, "192.168.123.161");
  const Sent off =
      rillet({"/bin/sh", "-c", send, "sh", VESPERIN_RILLET, "--no-loop"}, "192.168.123.161");
  EXPECT_EQ(on.exitCode, 0) << on.err;
  EXPECT_EQ(off.exitCode, 0) << off.err;
  // 4096 bytes at the default size of 1024.
  EXPECT_EQ(on.datagrams.size(), 4u);
  EXPECT_EQ(off.datagrams.size(), 0u);
}

TEST_F(Rillet, ErrorsAreClearAndEndWithStatus1) {
  std::ofstream("/tmp/text.wav") << "not audio at all";
  const std::string rilletPath = VESPERIN_RILLET;
  // Errors in the command line add the hint about --help; errors met later do not. text.wav is not
  // audio, yet the cases with a bad interface complain only about the interface, so that is looked
  // up before the file is converted.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{rilletPath, "vrobot", "/tmp/missing.wav"},
       "rillet: cannot open /tmp/missing.wav: No such file or directory\n"},
      {{rilletPath, "nope0", "/tmp/text.wav"}, "rillet: no IPv4 address for interface 'nope0'\n"},
      {{rilletPath, "vsix", "/tmp/text.wav"}, "rillet: no IPv4 address for interface 'vsix'\n"},
      {{rilletPath, "--speed", "fast", "vrobot", "/tmp/text.wav"},
       "rillet: --speed needs a number of 0 or more, got 'fast'\nTry 'rillet --help'.\n"},
      {{rilletPath, "vrobot"},
       "rillet: expected an interface and a WAV file or '-'\nTry 'rillet --help'.\n"},
  };
  for (const auto& [argv, err] : cases) {
    SCOPED_TRACE(argv.back());
    const Sent r = rillet(argv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    EXPECT_TRUE(r.datagrams.empty());
  }
  // ffmpeg says what it could not read; rillet names the file.
  const Sent r = rillet({rilletPath, "vrobot", "/tmp/text.wav"});
  EXPECT_EQ(r.exitCode, 1);
  // Searched for rather than compared whole, because ffmpeg's own message is on stderr too.
  EXPECT_NE(r.err.find("rillet: ffmpeg could not convert /tmp/text.wav\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(r.datagrams.empty());
}

TEST_F(Rillet, HelpPrintsTheUsage) {
  test::ChildProcess child({VESPERIN_RILLET, "--help"});
  EXPECT_EQ(test::exitCode(child.wait(10s)), 0);
  EXPECT_EQ(child.out(), rilletUsage("rillet"));
  EXPECT_EQ(child.err(), "");
}

}  // namespace
}  // namespace vesperin
