// purl on the live stream inside the private robot network: it cuts the
// same utterances as the node's own recorder listening to the same rillet
// stream, redraws one line under a pseudo-terminal, prints plain lines into
// a pipe, and says so when nothing arrives.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "listen/stt.hpp"
#include "robot_net.hpp"
#include "temp_files.hpp"
#include "turn/entry.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::readFile;

// A program on a pseudo-terminal: its output read with bounded waits, and
// killed when the object goes away.
class PtyChild {
 public:
  explicit PtyChild(const std::vector<std::string>& argv) {
    childPid = forkpty(&master, nullptr, nullptr, nullptr);
    if (childPid < 0) throw std::runtime_error("forkpty failed");
    if (childPid == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~PtyChild() {
    if (!exited) {
      kill(childPid, SIGKILL);
      waitpid(childPid, nullptr, 0);
    }
    close(master);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool waitFor(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (outText.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !pump(20ms)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
      }
    }
    return true;
  }
  // The exit status, or -1 when it still ran after `limit`.
  int wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pump(20ms);
      int status = 0;
      if (waitpid(childPid, &status, WNOHANG) == childPid) {
        exited = true;
        while (pump(20ms)) {
        }
        return status;
      }
    }
    return -1;
  }
  void signal(int sig) { kill(childPid, sig); }
  const std::string& out() const { return outText; }

 private:
  // Reads what is there; false when nothing came (or the terminal closed).
  bool pump(std::chrono::milliseconds limit) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    outText.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t childPid = -1;
  int master = -1;
  bool exited = false;
  std::string outText;
};

// Sockets in the namespace that are members of the microphone group on
// vnode, as the kernel counts them (its "Users" column).
int groupMembers() {
  std::istringstream igmp(readFile("/proc/net/igmp"));
  std::string word;
  while (igmp >> word) {
    if (word != "A17BA8EF") continue;
    int users = 0;
    igmp >> users;
    return users;
  }
  return 0;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Cut {
  double start;
  double length;
};

// The utterance lines purl printed.
std::vector<Cut> utteranceLines(const std::string& out) {
  const std::regex line("Utterance [0-9]+: ([0-9.]+) s to [0-9.]+ s, ([0-9.]+) s long");
  std::vector<Cut> cuts;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    cuts.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  }
  return cuts;
}

std::vector<int16_t> samplesOf(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

class PurlLive : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  }
  void run(const std::vector<std::string>& argv) {
    test::ChildProcess child(argv);
    EXPECT_EQ(test::exitCode(child.wait(30s)), 0) << argv[0] << ": " << child.err();
  }
  // Czech speech made by espeak-ng, as 16 kHz samples.
  std::vector<int16_t> speech(const std::string& text) {
    run({"espeak-ng", "-v", "cs", "-w", "/tmp/speech22k.wav", text});
    run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", "/tmp/speech22k.wav", "-f",
         "s16le", "-acodec", "pcm_s16le", "-ac", "1", "-ar", "16000", "/tmp/speech.raw"});
    return samplesOf(readFile("/tmp/speech.raw"));
  }
};

// Two questions between quiet stretches, streamed by rillet in real time
// while purl and the node's recorder (called again after every recording,
// as the node listens turn after turn) both listen. Each recording the node
// writes is found in the stream by its samples; purl's line for it starts
// and lasts the same to within one datagram.
TEST_F(PurlLive, CutsWhatTheNodeRecordsFromTheSameStream) {
  std::vector<int16_t> sent(16000, 0);
  const std::vector<int16_t> first = speech("Dobrý den.");
  sent.insert(sent.end(), first.begin(), first.end());
  sent.insert(sent.end(), 32000, 0);
  const std::vector<int16_t> second = speech("Jak se dnes máš?");
  sent.insert(sent.end(), second.begin(), second.end());
  {
    std::ofstream out("/tmp/stream.wav", std::ios::binary);
    writeWavPcm16(out, sent);
  }
  sent.insert(sent.end(), 32000, 0);  // rillet's trailing silence

  test::ChildProcess purl({VESPERIN_PURL, test::nodeInterface()});
  ASSERT_TRUE(purl.waitForStdout("Ctrl-C ends with a summary.\n", 10s)) << purl.err();

  std::atomic<bool> done{false};
  std::vector<std::string> recordings;
  std::thread node([&] {
    SttConfig config = makeVoiceNodeConfig({}).stt;
    config.interfaceName = test::nodeInterface();
    SpeechToText stt(config);
    for (int i = 0; i < 8 && !done; ++i) {
      const std::string path = "/tmp/node-" + std::to_string(i) + ".wav";
      if (stt.recordToWav(path)) recordings.push_back(path);
    }
  });
  ASSERT_TRUE(waitUntil([] { return groupMembers() >= 2; }, 5s));
  run({VESPERIN_RILLET, "--silence", "2", "vrobot", "/tmp/stream.wav"});
  // The node's recorder waits for datagrams without end: quiet ones fill
  // its last window so it returns.
  done = true;
  {
    test::MicSender filler;
    const std::vector<uint8_t> quiet(5120, 0);
    for (int i = 0; i < 2000 && groupMembers() >= 2; ++i) {
      filler.send(quiet);
      std::this_thread::sleep_for(2ms);
    }
  }
  node.join();
  purl.signal(SIGINT);
  EXPECT_EQ(test::exitCode(purl.wait(10s)), 0) << purl.err();

  std::vector<Cut> byNode;
  for (const std::string& path : recordings) {
    const std::vector<int16_t> samples = samplesOf(readFile(path).substr(44));
    const auto loud =
        std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    ASSERT_GT(samples.end() - loud, 64);
    const auto found = std::search(sent.begin(), sent.end(), loud, loud + 64);
    ASSERT_NE(found, sent.end()) << path;
    const auto start = found - (loud - samples.begin());
    ASSERT_TRUE(std::equal(samples.begin(), samples.end(), start)) << path;
    byNode.push_back({static_cast<double>(start - sent.begin()) / 16000,
                      static_cast<double>(samples.size()) / 16000});
  }
  const std::vector<Cut> byPurl = utteranceLines(purl.out());
  ASSERT_EQ(byNode.size(), 2u);
  ASSERT_EQ(byPurl.size(), byNode.size()) << purl.out();
  // One datagram is 32 ms; purl prints hundredths of a second.
  for (std::size_t i = 0; i < byNode.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(byPurl[i].start, byNode[i].start, 0.032 + 0.005);
    EXPECT_NEAR(byPurl[i].length, byNode[i].length, 0.032 + 0.005);
  }
  const std::regex quietEnd("ended by 0\\.9 s of quiet\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(purl.out().begin(), purl.out().end(), quietEnd),
                          std::sregex_iterator()),
            2);

  // Through a pipe: plain lines, nothing redrawn.
  EXPECT_EQ(purl.out().find('\r'), std::string::npos);
  EXPECT_EQ(purl.out().find('\x1b'), std::string::npos);
  EXPECT_TRUE(
      std::regex_search(purl.out(), std::regex("\n[0-9.]+ s \\[[#.|]{40}\\] +-?[0-9.inf]+ dBFS  "
                                               "floor ")))
      << purl.out();
  EXPECT_NE(purl.out().find("\nSummary: "), std::string::npos);
}

// On a terminal the meter line is redrawn in place and moved aside for the
// utterance line. The crafted stream: 25 quiet datagrams, 20 loud, 40 quiet.
TEST_F(PurlLive, RedrawsOneLineOnATerminal) {
  PtyChild purl({VESPERIN_PURL, test::nodeInterface()});
  ASSERT_TRUE(purl.waitFor("Ctrl-C ends with a summary.", 10s)) << purl.out();
  ASSERT_TRUE(waitUntil([] { return groupMembers() >= 1; }, 5s));
  test::MicSender sender;
  const std::vector<int16_t> quiet(512, 0);
  const std::vector<int16_t> loud(512, 8000);
  for (int i = 0; i < 85; ++i) {
    sender.send(i >= 25 && i < 45 ? loud.data() : quiet.data(), 1024);
    std::this_thread::sleep_for(10ms);
  }
  // Onset at datagram 25 with 800 ms of pre-roll, end after the 29th quiet
  // datagram (73): samples 512 to 37888.
  ASSERT_TRUE(purl.waitFor("Utterance 1: ", 5s)) << purl.out();
  purl.signal(SIGINT);
  const int status = purl.wait(10s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string& out = purl.out();
  EXPECT_NE(out.find("\r\x1b[KUtterance 1: 0.03 s to 2.37 s, 2.34 s long, peak -12.2 dBFS"),
            std::string::npos)
      << out;
  EXPECT_TRUE(
      std::regex_search(out, std::regex("\r[0-9.]+ s \\[[#.|]{40}\\] [^\r\n]* speech\x1b\\[K")))
      << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("\r[0-9.]+ s \\[[#.|]{40}\\] [^\r\n]* ending in 0\\.[0-9] s\x1b\\[K")))
      << out;
  EXPECT_NE(out.find("Summary: "), std::string::npos) << out;
}

TEST_F(PurlLive, SaysSoWhenNothingArrives) {
  test::ChildProcess purl({VESPERIN_PURL, test::nodeInterface()});
  ASSERT_TRUE(purl.waitForStdout("Likely causes:\n", 10s)) << purl.out();
  EXPECT_TRUE(purl.runsFor(300ms));
  purl.signal(SIGINT);
  EXPECT_EQ(test::exitCode(purl.wait(10s)), 0);
  const std::string name = test::nodeInterface();
  EXPECT_EQ(purl.out(),
            "Listening on " + name + " (192.168.123.164) to 239.168.123.161:5555\n" +
                "The voice node's detector: threshold -40.0 dBFS (RMS 0.01), 0.9 s of quiet ends "
                "an utterance, 0.8 s of pre-roll, listening windows of 10 s\n"
                "Ctrl-C ends with a summary.\n"
                "Nothing has arrived on " +
                name + " for 3 s. Likely causes:\n" +
                "  - the robot is not streaming its microphone (is it on, and not asleep?)\n" +
                "  - " + name + " is not on the robot's network 192.168.123.0/24 (ip addr show " +
                name + ")\n" + "  - no multicast route for it (ip route add 224.0.0.0/4 dev " +
                name + ")\n" +
                "  - a firewall drops UDP port 5555\n"
                "\n"
                "Summary: 0.00 s of audio, 0 utterances\n"
                "Nothing was received.\n");
  EXPECT_EQ(purl.err(), "");

  test::ChildProcess noAddress({VESPERIN_PURL, "vsix"});
  EXPECT_EQ(test::exitCode(noAddress.wait(10s)), 1);
  EXPECT_EQ(noAddress.err(), "Could not find IPv4 address for vsix\n");
  EXPECT_EQ(noAddress.out(), "");
}

}  // namespace
}  // namespace vesperin
