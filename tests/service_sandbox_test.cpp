// The installed voice node under the service's sandbox, as far as it can be
// had without a running systemd (tests/support/service-sandbox.sh): every
// mount read-only but the private /tmp, an unprivileged user of no name, no
// capabilities, no new privileges, and the clean environment of the unit
// with its PATH, which puts the virtual environment holding piper under the
// base directory first (here with the piper stand-in installed in it). The
// recogniser and model come from the settings, the chat endpoint is the
// default one: a subset of settings, as an environment file gives it. piper's
// server runs as its own unit starts it, in the same sandbox, and the node
// speaks through it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "base/config.hpp"
#include "chat_server.hpp"
#include "child_process.hpp"
#include "robot_net.hpp"
#include "temp_files.hpp"
#include "voice_rig.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
namespace fs = std::filesystem;

const std::string kDir = "/tmp/service";
const std::string kPrefix = kDir + "/prefix";
const std::string kOut = kDir + "/out";  // writable by the service's user
const std::string kWhisper = kDir + "/whisper-cli";
const std::string kModel = kDir + "/ggml-test.bin";
const std::string kVenv = kBaseDir + "/piper/venv";
const std::string kReply = "Dobře, děkuji.";
const std::string kSystemPython = "/usr/bin/python3";

std::string run(const std::vector<std::string>& argv) {
  ChildProcess process(argv);
  const int status = process.wait(120s);
  if (test::exitCode(status) != 0) {
    throw std::runtime_error(argv[0] + " failed:\n" + process.out() + process.err());
  }
  return process.out();
}

std::string unitSetting(const std::string& unit, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(unit, match, std::regex("(^|\n)" + key + "=([^\n]*)"))) return "";
  return match[2];
}

bool machineRoot() {
  std::string inside, outside, count;
  std::ifstream("/proc/self/uid_map") >> inside >> outside >> count;
  return getuid() == 0 && count != "1";
}

class SandboxedService : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
    const char* privateDirs = std::getenv("VESPERIN_NETNS_PRIVATE_DIRS");
    ASSERT_TRUE(privateDirs &&
                std::string(privateDirs).find(kBaseDir + "/piper") != std::string::npos)
        << "run it through ctest: the base directory's piper folder must be private";
    fs::remove_all(kDir);
    fs::create_directories(kOut);
    fs::permissions(kOut, fs::perms::all | fs::perms::sticky_bit);
    run({VESPERIN_CMAKE, "--install", VESPERIN_BUILD_DIR, "--prefix", kPrefix});
    fs::copy_file(std::string(VESPERIN_SOURCE_DIR) + "/stand-ins/whisper-cli", kWhisper);
    test::writeFile(kModel, "");

    // piper as the README installs it, a virtual environment under the
    // base directory (private inside the namespace), with the stand-in.
    fs::remove_all(kVenv);
    // The system's own Python, as the README has it: an interpreter under a
    // home folder (pyenv, conda) cannot be reached by the service's user.
    run({kSystemPython, "-m", "venv", "--without-pip", kVenv});
    const std::string sitePackages =
        run({kVenv + "/bin/python3", "-c",
             "import sysconfig; print(sysconfig.get_paths()['purelib'])"});
    piperModule = sitePackages.substr(0, sitePackages.find('\n')) + "/piper";
    fs::copy(std::string(VESPERIN_SOURCE_DIR) + "/stand-ins/piper/piper", piperModule);
    test::writeFile(kDefaultPiperModel, "");

    unit = test::readFile(kPrefix + "/lib/systemd/system/talvane@.service");
    ASSERT_FALSE(unit.empty());
  }

  // The node as the unit starts it on the node's interface, with `settings`
  // from its environment file.
  std::unique_ptr<ChildProcess> startService(const std::vector<std::string>& settings = {}) {
    const std::string command = unitSetting(unit, "ExecStart");
    std::vector<std::string> argv = {
        std::string(VESPERIN_SOURCE_DIR) + "/tests/support/service-sandbox.sh",
        "env",
        "-i",
        "PATH=" + unitSetting(unit, "Environment=PATH"),
        unitSetting(unit, "Environment"),
        "TALVANE_WHISPER_CLI=" + kWhisper,
        "TALVANE_WHISPER_MODEL=" + kModel,
        "R1_SIM_SPEAKER=" + kOut + "/speaker.wav"};
    argv.insert(argv.end(), settings.begin(), settings.end());
    for (std::size_t at = 0, next; at < command.size(); at = next + 1) {
      next = std::min(command.find(' ', at), command.size());
      argv.push_back(command.substr(at, next - at));
    }
    // The instance name stands for %i.
    for (auto& arg : argv) arg = std::regex_replace(arg, std::regex("%i"), test::nodeInterface());
    return std::make_unique<ChildProcess>(argv);
  }

  // piper's server as its unit starts it: the unit's variables alone, and
  // its shell command with the unit's $$ handed to the shell as $.
  std::unique_ptr<ChildProcess> startPiperServer() {
    const std::string serverUnit =
        test::readFile(kPrefix + "/lib/systemd/system/piper-server.service");
    std::vector<std::string> argv = {
        std::string(VESPERIN_SOURCE_DIR) + "/tests/support/service-sandbox.sh", "env", "-i"};
    std::smatch match;
    const std::regex variable("(^|\n)Environment=([^\n]*)");
    for (auto at = serverUnit.cbegin(); std::regex_search(at, serverUnit.cend(), match, variable);
         at = match[0].second) {
      argv.push_back(match[2]);
    }
    const std::string shell = "/bin/sh -c '";
    const std::string command = unitSetting(serverUnit, "ExecStart");
    EXPECT_EQ(command.rfind(shell, 0), 0u) << command;
    EXPECT_EQ(command.back(), '\'') << command;
    argv.insert(argv.end(), {"/bin/sh", "-c"});
    argv.push_back(
        std::regex_replace(command.substr(shell.size(), command.size() - shell.size() - 1),
                           std::regex("\\$\\$"), "$$"));
    return std::make_unique<ChildProcess>(argv);
  }

  std::string unit;
  std::string piperModule;
};

TEST_F(SandboxedService, AnswersOneTurn) {
  ASSERT_EQ(unitSetting(unit, "Environment"), "R1_NETWORK_INTERFACE=%i");
  test::ChatServer server({test::replyWith(kReply)}, 8080);
  auto node = startService();
  ASSERT_TRUE(node->waitForStdout(test::kListening, 30s)) << node->out() << node->err();

  test::MicSender mic;
  for (int i = 0; i < 37; ++i) mic.send(test::VoiceRig::datagram(1024, i < 8));
  ASSERT_TRUE(node->waitForStdout(test::kPlaybackFinished, 60s)) << node->out() << node->err();
  EXPECT_NE(node->out().find("You: Ahoj, jak se máš?"), std::string::npos) << node->out();
  EXPECT_NE(node->out().find("R1: " + kReply), std::string::npos) << node->out();
  EXPECT_GT(fs::file_size(kOut + "/speaker.wav"), 44u);
  node->signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node->wait(20s)), 0) << node->err();
  EXPECT_EQ(server.requests().size(), 1u);

  // The fixed files of a turn belong to the service's own user where the
  // sandbox can switch to one: as the machine's root, not in a user
  // namespace that maps only the user who made it.
  struct stat record {};
  ASSERT_EQ(stat("/tmp/vesperin_record.wav", &record), 0);
  if (machineRoot()) {
    EXPECT_EQ(record.st_uid, 61184u);
  }
}

TEST_F(SandboxedService, SpeaksThroughPiperServerInItsOwnSandbox) {
  test::ChatServer chat({test::replyWith(kReply)}, 8080);
  auto server = startPiperServer();
  ASSERT_TRUE(server->waitForStdout("listening on http://127.0.0.1:5000/", 30s))
      << server->out() << server->err();
  // The server has piper loaded; the node, which would need the piper
  // command, finds none and speaks through the server alone.
  fs::remove_all(piperModule);
  auto node = startService({"TALVANE_PIPER_URL=http://127.0.0.1:5000/"});
  ASSERT_TRUE(node->waitForStdout(test::kListening, 30s)) << node->out() << node->err();

  test::MicSender mic;
  for (int i = 0; i < 37; ++i) mic.send(test::VoiceRig::datagram(1024, i < 8));
  ASSERT_TRUE(node->waitForStdout(test::kPlaybackFinished, 60s)) << node->out() << node->err();
  EXPECT_NE(node->out().find("R1: " + kReply), std::string::npos) << node->out();
  EXPECT_EQ(node->err().find("Piper"), std::string::npos) << node->err();
  EXPECT_GT(fs::file_size(kOut + "/speaker.wav"), 44u);
  node->signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node->wait(20s)), 0) << node->err();
  server->signal(SIGTERM);
  server->wait(20s);
}

TEST_F(SandboxedService, WithoutPiperItStopsAtStartAndSaysHowToInstallIt) {
  fs::remove_all(piperModule);
  auto node = startService();
  EXPECT_EQ(test::exitCode(node->wait(30s)), 1);
  EXPECT_NE(node->err().find("Piper cannot run: python3 -m piper: ModuleNotFoundError: "
                             "No module named 'piper'\n"),
            std::string::npos)
      << node->err();
  EXPECT_NE(node->err().find("python3 -m venv " + kVenv), std::string::npos) << node->err();
  EXPECT_EQ(node->out().find("Listening"), std::string::npos);
}

}  // namespace
}  // namespace vesperin
