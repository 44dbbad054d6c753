// The voice node as the robot's world tries it, end to end: the real talvane
// binary in the private robot network, one fresh node per case. A network
// that loses the microphone's address, a stream that stops mid-utterance,
// links planted at the node's fixed file names and answers far too large
// must each be handled with one clear message and be followed by a good turn
// in the same process; a stop must end the node with status 0 within a few
// seconds whatever it is doing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include "voice_rig.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::kFfmpeg;
using test::kListening;
using test::kPiper;
using test::kPlaybackFinished;
using test::kRecogniser;
using test::kRigReply;
using test::kUtteranceRecorded;
using test::replyWith;
using test::ScriptedAnswer;
using test::VoiceRig;

const std::string kNodeAddress = "192.168.123.164/24";
const std::string kRecordingFile = "/tmp/vesperin_record.wav";
const std::string kInputFile = "/tmp/r1_tts_input.txt";
const std::string kPrecious = test::kRigDir + "/precious.txt";
const std::string kPreciousText = "not the node's to overwrite";
const std::string kStopping = "Stopping the conversation\n";

std::string replaced(const std::string& path) {
  return "Replaced what was not a plain file of its own at " + path + "\n";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool isPlainFile(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

void ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess process(argv);
  ASSERT_EQ(test::exitCode(process.wait(10s)), 0) << process.err();
}

// Takes the IPv4 address off the node's interface while it lives, as a lost
// DHCP lease would, and gives it back (with the multicast route) at the end.
class AddressLoss {
 public:
  AddressLoss() { ip({"addr", "del", kNodeAddress, "dev", test::nodeInterface()}); }
  ~AddressLoss() { restore(); }
  void restore() {
    if (restored) return;
    restored = true;
    ip({"addr", "add", kNodeAddress, "dev", test::nodeInterface()});
    ip({"route", "replace", "224.0.0.0/4", "dev", test::nodeInterface()});
  }

 private:
  bool restored = false;
};

void sendEach(VoiceRig& rig, std::size_t count, bool loud) {
  const std::vector<uint8_t> datagram = VoiceRig::datagram(1024, loud);
  for (std::size_t i = 0; i < count; ++i) rig.send(datagram);
}

TEST(TalvaneField, AMicrophoneWithoutAnAddressIsRetriedCalmlyUntilItComesBack) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  VoiceRig rig;
  AddressLoss loss;
  rig.launchNode();
  test::ChildProcess& node = rig.node();
  const std::string message = "Could not find IPv4 address for " + test::nodeInterface() + "\n";
  ASSERT_TRUE(rig.waitForErr(message, 20s)) << node.err();

  // Over eight seconds of the fault: a few attempts, no new line, next to no
  // processor time (the unpaced node spent 90 % of a core here).
  const double cpuBefore = rig.cpuSeconds();
  ASSERT_TRUE(node.runsFor(8s));
  const double cpuUsed = rig.cpuSeconds() - cpuBefore;
  EXPECT_LT(cpuUsed, 0.16) << "processor seconds over 8 s of the fault";
  EXPECT_EQ(node.err(), message);
  EXPECT_EQ(rig.countOut(kListening), 0u);
  std::cout << "processor time over 8 s without an address: " << cpuUsed << " s\n";

  loss.restore();
  ASSERT_TRUE(rig.waitForOut(kListening, 1, 10s)) << node.err();
  EXPECT_TRUE(std::regex_match(
      node.err(), std::regex(message + "Microphone stream set up again after [3-9] failed "
                                       "attempts\n")))
      << node.err();
  rig.utter();
  ASSERT_TRUE(rig.waitForOut(kPlaybackFinished, 1, 20s)) << node.out() << node.err();
  node.signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node.wait(10s)), 0) << node.err();
}

struct FieldCase {
  const char* name;
  std::function<void(VoiceRig&)> fault;  // brings the fault about in one turn
  std::string err;                       // the node's whole standard error after it
  std::string out;                       // a piece of standard output the fault shows by
  std::function<void(VoiceRig&)> after;  // looks at what the fault left
};

// Plants `make` at `name` pointing to the precious file, then has a turn.
std::function<void(VoiceRig&)> planted(const std::string& name,
                                       const std::function<int(const std::string&)>& make) {
  return [=](VoiceRig& rig) {
    std::ofstream(kPrecious, std::ios::binary) << kPreciousText;
    std::remove(name.c_str());
    ASSERT_EQ(make(name), 0) << name;
    rig.utter();
  };
}

int symlinkTo(const std::string& name) { return symlink(kPrecious.c_str(), name.c_str()); }
int hardLinkTo(const std::string& name) { return link(kPrecious.c_str(), name.c_str()); }
int fifoAt(const std::string& name) { return mkfifo(name.c_str(), 0644); }

// The precious file is as it was, and the name is a plain file again.
std::function<void(VoiceRig&)> untouchedAnd(const std::string& name) {
  return [=](VoiceRig&) {
    EXPECT_EQ(readFile(kPrecious), kPreciousText);
    EXPECT_TRUE(isPlainFile(name)) << name;
  };
}

// The next turn answered by `answer`, the later ones as usual.
std::function<void(VoiceRig&)> answeredBy(const ScriptedAnswer& answer) {
  return [=](VoiceRig& rig) {
    rig.server()->setScript({answer, replyWith(kRigReply)});
    rig.utter();
  };
}

// The control bytes (besides the line feed) in `text`.
std::size_t rawControlBytes(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) ++count;
  }
  return count;
}

// A gzip stream's start, an escape sequence and bytes that are no UTF-8.
const std::string kCompressed("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x1b[2J\xcb\xff\r\x07", 18);
const std::string kCompressedShown =
    "\\x1f\\x8b\\x08\\x00\\x00\\x00\\x00\\x00\\x00\\x03\\x1b[2J\\xcb\\xff\\x0d\\x07";

TEST(TalvaneField, EachFieldFaultIsHandledAndTheNextTurnIsGood) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  const std::string notJson(100000, 'y');
  const std::vector<FieldCase> cases = {
      // 8 loud and 10 quiet datagrams, then nothing: the 0.576 s heard are
      // the utterance, and the next one is a turn of its own.
      {"the stream stops in the middle of an utterance",
       [](VoiceRig& rig) {
         sendEach(rig, 8, true);
         sendEach(rig, 10, false);
       },
       "Microphone stream stalled: no audio for 2 s, the utterance ends here\n",
       "Recorded 0.576 seconds\n",
       [](VoiceRig& rig) { EXPECT_EQ(rig.server()->requests().size(), 1u); }},
      {"a symbolic link at the recording", planted(kRecordingFile, symlinkTo),
       replaced(kRecordingFile), kPlaybackFinished, untouchedAnd(kRecordingFile)},
      {"a symbolic link to nothing at the recording",
       [](VoiceRig& rig) {
         std::remove(kPrecious.c_str());
         std::remove(kRecordingFile.c_str());
         ASSERT_EQ(symlinkTo(kRecordingFile), 0);
         rig.utter();
       },
       replaced(kRecordingFile), kPlaybackFinished,
       [](VoiceRig&) {
         EXPECT_NE(access(kPrecious.c_str(), F_OK), 0) << "the link was followed";
         EXPECT_TRUE(isPlainFile(kRecordingFile));
       }},
      {"a second name of another file at the recording", planted(kRecordingFile, hardLinkTo),
       replaced(kRecordingFile), kPlaybackFinished, untouchedAnd(kRecordingFile)},
      {"a symbolic link at the synthesis input", planted(kInputFile, symlinkTo),
       replaced(kInputFile), kPlaybackFinished, untouchedAnd(kInputFile)},
      {"a named pipe at the synthesis input", planted(kInputFile, fifoAt), replaced(kInputFile),
       kPlaybackFinished, untouchedAnd(kInputFile)},
      {"a symbolic link at the synthesised speech", planted("/tmp/r1_tts.wav", symlinkTo), "",
       kPlaybackFinished, untouchedAnd("/tmp/r1_tts.wav")},
      {"a symbolic link at the converted speech", planted("/tmp/r1_tts_16k.wav", symlinkTo), "",
       kPlaybackFinished, untouchedAnd("/tmp/r1_tts_16k.wav")},
      // 200 MiB: 3200 times 64 KiB.
      {"the chat server answers 200 with 200 MiB",
       answeredBy({200, std::string(65536, 'z'), 0, 3200, 0}),
       "LLM request failed: LLM answer larger than 1048576 bytes (1 MiB)\n", "",
       [](VoiceRig& rig) {
         EXPECT_LT(rig.peakResidentKiB(), 128 * 1024);
         std::cout << "peak memory after a 200 MiB answer: " << rig.peakResidentKiB() << " KiB\n";
       }},
      {"the chat server answers 100 kB that hold no reply",
       answeredBy({200, notJson, 0}),
       "LLM returned empty content:\n" + std::string(4096, 'y') + " [95904 more bytes]\n",
       "",
       {}},
      {"the chat server answers a compressed body", answeredBy({200, kCompressed, 0}),
       "LLM returned empty content:\n" + kCompressedShown + "\n", "",
       [](VoiceRig& rig) {
         EXPECT_EQ(rawControlBytes(rig.node().out()), 0u);
         EXPECT_EQ(rawControlBytes(rig.node().err()), 0u);
       }},
      {"the chat server answers 500 with control bytes",
       answeredBy({500, "\x1f\x8b\x08\x1b[2J\xcb\xff\x07", 0}),
       "LLM request failed: LLM HTTP status 500 Response: \\x1f\\x8b\\x08\\x1b[2J\\xcb\\xff\\x07\n",
       "", [](VoiceRig& rig) { EXPECT_EQ(rawControlBytes(rig.node().err()), 0u); }},
  };

  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceRig rig;
    rig.startNode();
    test::ChildProcess& node = rig.node();

    c.fault(rig);
    ASSERT_TRUE(rig.waitForErr(c.err, 20s)) << node.err();
    if (!c.out.empty()) {
      ASSERT_TRUE(rig.waitForOut(c.out, 1, 20s)) << node.out();
    }
    ASSERT_TRUE(rig.waitForOut(kListening, 2, 20s)) << node.out();
    if (c.after) c.after(rig);

    const std::size_t answered = rig.countOut(kPlaybackFinished);
    const std::size_t recorded = rig.countOut(kUtteranceRecorded);
    rig.utter();
    ASSERT_TRUE(rig.waitForOut(kPlaybackFinished, answered + 1, 20s)) << node.out() << node.err();
    ASSERT_TRUE(rig.waitForOut(kListening, 3, 10s)) << node.out();
    EXPECT_EQ(rig.countOut(kUtteranceRecorded), recorded + 1);
    EXPECT_EQ(node.err(), c.err);

    node.signal(SIGTERM);
    EXPECT_EQ(test::exitCode(node.wait(10s)), 0) << node.err();
  }
}

// A password in a URL is shown as "***" wherever the node prints the URL,
// and nothing the node prints holds it.
TEST(TalvaneField, APasswordInAUrlIsNeverPrinted) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  VoiceRig rig;
  const std::string url = rig.server()->url();
  const std::string withPassword =
      "http://robot:s3cret@" + url.substr(std::string("http://").size());
  const auto node =
      rig.launch({test::nodeInterface(), VoiceRig::recogniser(), VoiceRig::model(), withPassword});
  ASSERT_TRUE(node->waitForStdout(kListening, 20s)) << node->out() << node->err();
  EXPECT_NE(node->out().find("LLM endpoint: http://robot:***@127.0.0.1:"), std::string::npos)
      << node->out();

  // A failed exchange and a good turn after it.
  rig.stopServer();
  rig.utter();
  const std::string refused =
      "LLM request failed: HTTP request failed: Couldn't connect to server\n";
  ASSERT_TRUE(node->waitForStderr(refused, 20s)) << node->err();
  ASSERT_TRUE(node->waitForStdoutCount(kListening, 2, 20s)) << node->out();
  rig.startServer();
  rig.utter();
  ASSERT_TRUE(node->waitForStdoutCount(kPlaybackFinished, 1, 20s)) << node->out() << node->err();
  node->signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node->wait(10s)), 0) << node->err();
  EXPECT_EQ(node->out().find("s3cret"), std::string::npos) << node->out();
  EXPECT_EQ(node->err(), refused);

  // A recognition server that does not answer stops the start; its URL is
  // shown without the password too.
  const auto refusedStart =
      rig.launch({test::nodeInterface(), "http://robot:s3cret@127.0.0.1:9/inference",
                  VoiceRig::model(), withPassword});
  EXPECT_EQ(test::exitCode(refusedStart->wait(20s)), 1);
  EXPECT_NE(refusedStart->err().find("Recognition server not answering at "
                                     "http://robot:***@127.0.0.1:9/: "),
            std::string::npos)
      << refusedStart->err();
  EXPECT_EQ((refusedStart->out() + refusedStart->err()).find("s3cret"), std::string::npos)
      << refusedStart->out() << refusedStart->err();
}

// A chat endpoint or recognition server of another scheme than http and
// https stops the start with a line that names the two; a file it names is
// never read, so nothing of it is shown.
TEST(TalvaneField, AUrlOfAnotherSchemeIsRefusedAtTheStart) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  VoiceRig rig;
  std::ofstream(kPrecious, std::ios::binary) << kPreciousText;
  const std::string fileUrl = "file://" + kPrecious;
  struct SchemeCase {
    std::string recogniser;
    std::string chat;
    std::string line;
  };
  const std::vector<SchemeCase> cases = {
      {VoiceRig::recogniser(), fileUrl,
       "The chat endpoint may use only http or https, got " + fileUrl + "\n"},
      {fileUrl, rig.server()->url(),
       "The recognition server may use only http or https, got " + fileUrl + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto node = rig.launch({test::nodeInterface(), c.recogniser, VoiceRig::model(), c.chat});
    EXPECT_EQ(test::exitCode(node->wait(20s)), 1);
    EXPECT_EQ(node->err(), c.line + "Failed to initialize voice system\n");
    EXPECT_EQ((node->out() + node->err()).find(kPreciousText), std::string::npos);
  }
  EXPECT_TRUE(rig.server()->requests().empty());

  // The same rig with its own URLs answers as usual.
  rig.startNode();
  rig.utter();
  ASSERT_TRUE(rig.waitForOut(kPlaybackFinished, 1, 20s)) << rig.node().out() << rig.node().err();
  rig.node().signal(SIGTERM);
  EXPECT_EQ(test::exitCode(rig.node().wait(10s)), 0) << rig.node().err();
}

struct StopCase {
  const char* name;
  bool withoutAddress;                  // the node's interface has lost its address
  std::function<void(VoiceRig&)> busy;  // brings the node into the state
  int sig;
  std::chrono::milliseconds limit;  // from the signal to the end of the node
  std::string out;                  // a piece of standard output the stop shows by
  std::string err;                  // the node's whole standard error
};

// Until the chat server has the node's request, then a little longer.
void untilRequested(VoiceRig& rig) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (rig.server()->requests().empty() && std::chrono::steady_clock::now() < deadline) {
    rig.node().runsFor(10ms);
  }
  ASSERT_EQ(rig.server()->requests().size(), 1u);
  rig.node().runsFor(300ms);
}

// The next turn with `program` asleep in it.
std::function<void(VoiceRig&)> asleepIn(const std::string& program) {
  return [=](VoiceRig& rig) {
    rig.arm(program, "sleep");
    rig.utter();
    ASSERT_TRUE(rig.waitUntilRunning(program, 20s)) << rig.node().out() << rig.node().err();
    rig.node().runsFor(200ms);
  };
}

TEST(TalvaneField, AStopEndsTheNodeWithinSecondsWhateverItDoes) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  const std::vector<StopCase> cases = {
      {"SIGTERM while the chat server drips its answer a byte a second", false,
       [](VoiceRig& rig) {
         rig.server()->setScript({{200, test::ChatServer::completionBody(kRigReply), 0, 1, 1.0}});
         rig.utter();
         untilRequested(rig);
       },
       SIGTERM, 3000ms, "", ""},
      // 20,000 characters: 200 s of the rig's speech in 67 chunks. After the
      // stop no chunk goes out, and the wait covers at most the last one.
      // The signal comes in the pause after the second chunk was accepted:
      // one that comes while the robot has yet to answer is told on
      // standard error.
      {"SIGTERM while a long reply plays", false,
       [](VoiceRig& rig) {
         rig.server()->setScript({replyWith(std::string(20000, 'a'))});
         rig.utter();
         ASSERT_TRUE(rig.waitForOut("PlayStream returned 0\n", 2, 30s)) << rig.node().err();
       },
       SIGTERM, 5000ms, "Stop requested: TTS chunks left unsent: ", ""},
      {"SIGINT while piper runs", false, asleepIn(kPiper), SIGINT, 3000ms, "", ""},
      {"SIGINT while ffmpeg runs", false, asleepIn(kFfmpeg), SIGINT, 3000ms, "", ""},
      {"SIGTERM while the recogniser runs", false, asleepIn(kRecogniser), SIGTERM, 3000ms, "", ""},
      // Long enough for the pause before the next attempt to have grown.
      {"SIGTERM while the microphone cannot be set up", true,
       [](VoiceRig& rig) { EXPECT_TRUE(rig.node().runsFor(4s)); }, SIGTERM, 3000ms, "",
       "Could not find IPv4 address for vnode\n"},
  };

  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceRig rig;
    std::optional<AddressLoss> loss;
    if (c.withoutAddress) {
      loss.emplace();
      rig.launchNode();
    } else {
      rig.startNode();
    }
    test::ChildProcess& node = rig.node();
    c.busy(rig);
    if (HasFatalFailure()) return;

    const auto signalled = std::chrono::steady_clock::now();
    node.signal(c.sig);
    const int status = node.wait(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);
    EXPECT_EQ(test::exitCode(status), 0) << node.out() << node.err();
    EXPECT_LE(took, c.limit);
    std::cout << c.name << ": ended " << took.count() << " ms after the signal\n";
    EXPECT_EQ(node.err(), c.err);
    const std::string& out = node.out();
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
    ASSERT_GE(out.size(), kStopping.size());
    EXPECT_EQ(out.substr(out.size() - kStopping.size()), kStopping);
  }
}

}  // namespace
}  // namespace vesperin
