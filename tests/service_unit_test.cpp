// The installed service: the systemd unit, its launcher and its environment
// file, and the units of the recognition and speech servers, as `cmake
// --install` writes them for a prefix and a DESTDIR, the launcher's handling
// of every subset of settings, and the units' sandbox ratings by
// systemd-analyze where it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "base/config.hpp"
#include "child_process.hpp"
#include "temp_files.hpp"
#include "turn/entry.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::readFile;

const std::string kUnitDir = "/lib/systemd/system";
const std::string kUnit = kUnitDir + "/talvane@.service";
const std::string kLauncher = "/libexec/vesperin/talvane-service";
const std::string kEnvFile = "/etc/default/talvane";

// Installs the build into `destdir` (may be empty) with `prefix`; returns
// what cmake printed. Fails the test when the install fails.
std::string install(const std::string& prefix, const std::string& destdir = "") {
  ChildProcess cmake({VESPERIN_CMAKE, "--install", VESPERIN_BUILD_DIR, "--prefix", prefix},
                     {{"DESTDIR", destdir}});
  const int status = cmake.wait(120s);
  EXPECT_EQ(test::exitCode(status), 0) << cmake.out() << cmake.err();
  return cmake.out();
}

// The value of the first line "KEY=..." of a unit or environment file.
std::string setting(const std::string& text, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("(^|\n)" + key + "=([^\n]*)"))) return "";
  return match[2];
}

TEST(ServiceUnit, FollowsThePrefixAndDestdir) {
  struct PrefixCase {
    std::string prefix;
    std::string envFile;  // where the unit reads its settings
  };
  const std::vector<PrefixCase> cases = {
      {"/usr", kEnvFile},
      {"/usr/local", "/usr/local/etc/default/talvane"},
      {"/opt/robot", "/etc/opt/robot/default/talvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    test::TempDir destdir;
    install(c.prefix, destdir.path());
    const std::string root = destdir.path();
    const std::string unit = readFile(root + c.prefix + kUnit);
    ASSERT_FALSE(unit.empty());
    EXPECT_EQ(setting(unit, "ExecStart"), c.prefix + kLauncher + " %i");
    EXPECT_EQ(setting(unit, "EnvironmentFile"), "-" + c.envFile);
    EXPECT_EQ(
        setting(unit, "Environment=PATH"),
        kBaseDir + "/piper/venv/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    EXPECT_EQ(unit.find(root), std::string::npos) << "the staging folder leaked into the unit";
    const std::string launcher = readFile(root + c.prefix + kLauncher);
    EXPECT_NE(launcher.find("\nprogram='" + c.prefix + "/bin/talvane'\n"), std::string::npos)
        << launcher;
    EXPECT_NE(launcher.find("\nexec \"$program\" \"$1\"\n"), std::string::npos) << launcher;
    EXPECT_FALSE(readFile(root + c.envFile).empty());
    EXPECT_TRUE(std::filesystem::exists(root + c.prefix + "/bin/talvane"));
    // The servers beside the node read their own files in the same folder,
    // and every node instance is ordered after each of them.
    const std::string settingsDir = c.envFile.substr(0, c.envFile.rfind('/') + 1);
    for (const std::string server : {"whisper-server", "piper-server"}) {
      SCOPED_TRACE(server);
      const std::string serverUnit =
          readFile(root + c.prefix + kUnitDir + "/" + server + ".service");
      EXPECT_EQ(setting(serverUnit, "EnvironmentFile"), "-" + settingsDir + server);
      EXPECT_EQ(setting(serverUnit, "IPAddressAllow"), "localhost");
      EXPECT_EQ(serverUnit.find(root), std::string::npos) << "the staging folder leaked";
      const std::string dropIn =
          readFile(root + c.prefix + kUnitDir + "/talvane@.service.d/" + server + ".conf");
      EXPECT_EQ(setting(dropIn, "After"), server + ".service");
    }
    // piper's server: the node's virtual environment and default voice.
    const std::string piperUnit = readFile(root + c.prefix + kUnitDir + "/piper-server.service");
    EXPECT_EQ(setting(piperUnit, "Environment=PIPER_VENV"), kBaseDir + "/piper/venv");
    EXPECT_EQ(setting(piperUnit, "Environment=PIPER_VOICE"), kDefaultPiperModel);
    EXPECT_EQ(setting(piperUnit, "Environment=PIPER_PORT"), "5000");
    EXPECT_NE(setting(piperUnit, "ExecStart")
                  .find("-m piper.http_server -m \"$$PIPER_VOICE\" --host 127.0.0.1 --port "
                        "\"$$PIPER_PORT\""),
              std::string::npos);
  }
}

TEST(ServiceUnit, EnvironmentFileListsEverySettingAndIsKeptOnUpdate) {
  test::TempDir destdir;
  install("/usr", destdir.path());
  const std::string path = destdir.path() + kEnvFile;
  const std::string text = readFile(path);
  EXPECT_EQ(setting(text, "#TALVANE_WHISPER_CLI"), kDefaultWhisperCli);
  EXPECT_EQ(setting(text, "#TALVANE_WHISPER_MODEL"), kDefaultWhisperModel);
  EXPECT_EQ(setting(text, "#TALVANE_LLM_URL"), kDefaultEndpoint);
  EXPECT_EQ(setting(text, "#TALVANE_AUDIO_CTX"), "off");
  EXPECT_EQ(setting(text, "#TALVANE_REPLY_STREAM"), "off");
  EXPECT_EQ(setting(text, "#TALVANE_PIPER_URL"), "http://127.0.0.1:5000/");
  EXPECT_EQ(setting(text, "#TALVANE_LIGHT"), "off");
  EXPECT_EQ(setting(text, "#TALVANE_LIGHT_LISTENING"), "0,255,0");
  EXPECT_EQ(setting(text, "#TALVANE_LIGHT_THINKING"), "255,120,0");
  EXPECT_EQ(setting(text, "#TALVANE_LIGHT_SPEAKING"), "0,80,255");
  // Every setting of the node's table, once, with its default where it has one.
  for (const Setting& row : settingTable()) {
    SCOPED_TRACE(row.name);
    const std::regex line("(^|\n)#" + std::string(row.name) + "=");
    EXPECT_EQ(
        std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()),
        1);
    if (!row.defaultValue.empty()) {
      EXPECT_EQ(setting(text, "#" + std::string(row.name)), row.defaultValue);
    }
  }
  // And nothing the node does not read.
  const std::regex anyName("(^|\n)#?(TALVANE_[A-Z_]+)=");
  for (std::sregex_iterator it(text.begin(), text.end(), anyName), end; it != end; ++it) {
    const std::string name = (*it)[2];
    EXPECT_TRUE(std::any_of(settingTable().begin(), settingTable().end(),
                            [&name](const Setting& row) { return name == row.name; }))
        << name;
  }

  test::writeFile(path, "TALVANE_LLM_URL=http://127.0.0.1:9/v1/chat/completions\n");
  const std::string printed = install("/usr", destdir.path());
  EXPECT_EQ(readFile(path), "TALVANE_LLM_URL=http://127.0.0.1:9/v1/chat/completions\n");
  EXPECT_NE(printed.find("Kept: " + path), std::string::npos) << printed;
}

// The launcher of an install whose talvane prints its arguments, one a line,
// then a line "---" and its environment (NUL-separated), so that a test can
// resolve the node's settings from exactly what the node would have been given.
class Launcher : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix = new test::TempDir;
    install(prefix->path());
    // The node's own defaults, from its usage text (its example, wrapped as
    // a shell command), before it is replaced.
    ChildProcess node({prefix->path() + "/bin/talvane"});
    node.wait(20s);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(node.err(), match,
                                  std::regex("enp3s0 (\\S+) \\\\\n +(\\S+) \\\\\n +(\\S+)\n")))
        << node.err();
    usageDefaults = {match[1].str(), match[2].str(), match[3].str()};
    test::writeFile(prefix->path() + "/bin/talvane",
                    "#!/bin/sh\nprintf '%s\\n' \"$@\"\necho ---\nexec env -0\n", 0755);
  }
  static void TearDownTestSuite() { delete prefix; }

  // The recogniser, the model and the endpoint the node resolves when the
  // launcher starts it with `env` set on top of a clean environment (`env
  // -i`, as systemd starts a service); the launcher must hand over the
  // interface alone.
  static std::vector<std::string> resolvedWith(const std::vector<std::string>& env) {
    std::vector<std::string> argv = {"env", "-i"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(prefix->path() + kLauncher);
    argv.push_back("vnode");
    ChildProcess launcher(argv);
    EXPECT_EQ(test::exitCode(launcher.wait(20s)), 0) << launcher.err();
    const std::string out = launcher.out();
    const std::string marker = "---\n";
    const std::size_t split = out.find(marker);
    EXPECT_EQ(out.substr(0, split), "vnode\n");
    std::map<std::string, std::string> environment;
    if (split != std::string::npos) {
      std::istringstream entries(out.substr(split + marker.size()));
      for (std::string entry; std::getline(entries, entry, '\0');) {
        const std::size_t equals = entry.find('=');
        environment[entry.substr(0, equals)] = entry.substr(equals + 1);
      }
    }
    const EnvironmentLookup lookup =
        [&environment](const std::string& name) -> std::optional<std::string> {
      const auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    const VoiceNodeSetup setup = resolveVoiceNode({}, lookup);
    EXPECT_TRUE(setup.errors.empty());
    return {setup.config.stt.whisperCli, setup.config.stt.whisperModel, setup.config.llm.url};
  }

  static test::TempDir* prefix;
  static std::vector<std::string> usageDefaults;
};
test::TempDir* Launcher::prefix = nullptr;
std::vector<std::string> Launcher::usageDefaults;

TEST_F(Launcher, TheDefaultsAreTheNodesOwn) {
  EXPECT_EQ(resolvedWith({}), usageDefaults);
  EXPECT_EQ(usageDefaults,
            (std::vector<std::string>{kDefaultWhisperCli, kDefaultWhisperModel, kDefaultEndpoint}));
}

TEST_F(Launcher, AnySubsetOfSettingsWorks) {
  const std::string cli = "/srv/w cli/whisper-cli";
  const std::string model = "/srv/m'odel $(touch /tmp/pwned) *.bin";
  const std::string url = "http://10.0.0.5:8080/v1/chat/completions";
  struct SubsetCase {
    std::vector<std::string> env;
    std::vector<std::string> resolved;  // recogniser, model, endpoint
  };
  const std::vector<SubsetCase> cases = {
      {{"TALVANE_LLM_URL=" + url}, {kDefaultWhisperCli, kDefaultWhisperModel, url}},
      {{"TALVANE_WHISPER_MODEL=" + model}, {kDefaultWhisperCli, model, kDefaultEndpoint}},
      {{"TALVANE_WHISPER_CLI=" + cli}, {cli, kDefaultWhisperModel, kDefaultEndpoint}},
      {{"TALVANE_WHISPER_CLI=" + cli, "TALVANE_LLM_URL=" + url}, {cli, kDefaultWhisperModel, url}},
      {{"TALVANE_WHISPER_MODEL=" + model, "TALVANE_LLM_URL=" + url},
       {kDefaultWhisperCli, model, url}},
      {{"TALVANE_WHISPER_CLI=" + cli, "TALVANE_WHISPER_MODEL=" + model},
       {cli, model, kDefaultEndpoint}},
      {{"TALVANE_WHISPER_CLI=" + cli, "TALVANE_WHISPER_MODEL=" + model, "TALVANE_LLM_URL=" + url},
       {cli, model, url}},
      // An empty line in the environment file is a setting left out.
      {{"TALVANE_WHISPER_CLI=", "TALVANE_LLM_URL=" + url},
       {kDefaultWhisperCli, kDefaultWhisperModel, url}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    EXPECT_EQ(resolvedWith(c.env), c.resolved);
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/pwned"));
}

TEST(ServiceUnit, SandboxRatesAtMostThree) {
  ChildProcess which({"sh", "-c", "command -v systemd-analyze"});
  if (test::exitCode(which.wait(10s)) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  test::TempDir destdir;
  install("/usr", destdir.path());
  // The voice node, and the recognition and speech servers that may run
  // beside it.
  const std::vector<std::pair<std::string, std::string>> units = {
      {kUnit, "talvane@[^:]*"},
      {kUnitDir + "/whisper-server.service", "whisper-server.service"},
      {kUnitDir + "/piper-server.service", "piper-server.service"},
  };
  for (const auto& [unit, name] : units) {
    SCOPED_TRACE(unit);
    ChildProcess analyze(
        {"systemd-analyze", "security", "--offline=true", destdir.path() + "/usr" + unit});
    analyze.wait(60s);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(analyze.out(), match,
                                  std::regex("Overall exposure level for " + name + ": ([0-9.]+)")))
        << analyze.out() << analyze.err();
    EXPECT_LE(std::stod(match[1]), 3.0) << analyze.out();
    // Only the known settings: a misspelt one is a protection silently lost.
    EXPECT_EQ(analyze.err().find("Unknown"), std::string::npos) << analyze.err();
    // A server's unit loads as systemd would load it (a template has no
    // instance to load).
    if (unit.find('@') != std::string::npos) continue;
    ChildProcess verify({"systemd-analyze", "verify", destdir.path() + "/usr" + unit});
    EXPECT_EQ(test::exitCode(verify.wait(60s)), 0) << verify.out() << verify.err();
    EXPECT_EQ(verify.err(), "");
  }
}

}  // namespace
}  // namespace vesperin
