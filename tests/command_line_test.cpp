// The help and option handling of every program: -h/--help prints the usage
// on standard output with status 0, an option a program does not know gets a
// message and the usage on standard error with status 2, and the programs
// started without arguments behave as they always have.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "program_version.hpp"
#include "purl_options.hpp"
#include "rillet_options.hpp"
#include "temp_files.hpp"
#include "turn/entry.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;

// The service launcher as the install writes it, starting this build's node.
std::string writeLauncher(const test::TempDir& dir) {
  // Puts this build's node into the launcher template in place of the placeholder. The path goes
  // in single quotes for the shell, which holds as long as it has no single quote itself. Were the
  // placeholder gone from the template, replace() would throw at npos.
  std::string text = test::readFile(VESPERIN_LAUNCHER_TEMPLATE);
  const std::string placeholder = "@TALVANE_PROGRAM_SH@";
  text.replace(text.find(placeholder), placeholder.size(),
               std::string("'") + VESPERIN_TALVANE + "'");
  // Executable, because the tests start the launcher directly and not through a named shell.
  return test::writeFile(dir.file("talvane-service"), text, 0755);
}

TEST(CommandLine, HelpAndUnknownOptionsOfEveryProgram) {
  test::TempDir dir;
  const std::string talvane = VESPERIN_TALVANE;
  const std::string earwick = VESPERIN_EARWICK;
  const std::string purl = VESPERIN_PURL;
  const std::string rillet = VESPERIN_RILLET;
  const std::string launcher = writeLauncher(dir);

  const std::string nodeUsage = usageText(talvane);
  const std::string nodeHelp = helpText(talvane);
  const std::string earwickUsage = "Usage: " + earwick + " <interface>\n";
  const std::string earwickHelp =
      earwickUsage +
      "\nRecords five seconds of the robot's microphone stream on <interface> into\n"
      "/tmp/r1_raw_test.wav, to check that the stream reaches this computer.\n"
      "\nOptions:\n"
      "  -h, --help    print this text and exit\n"
      "  --version     print the version and exit\n";
  const std::string launcherUsage = "usage: " + launcher + " <network_interface>\n";
  const std::string launcherHelp =
      launcherUsage + "\nStarts the voice node " + talvane +
      " on <network_interface> for the systemd\n"
      "unit talvane@.service. The node reads its TALVANE_* settings from the\n"
      "environment; '" +
      talvane + " --help' lists them.\n";

  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      // Help, on standard output.
      {{talvane, "--help"}, 0, nodeHelp, ""},
      {{talvane, "-h"}, 0, nodeHelp, ""},
      {{talvane, "lo", "--help"}, 0, nodeHelp, ""},
      {{talvane, "lo", "/w", "/m", "http://h/x", "-h"}, 0, nodeHelp, ""},
      {{earwick, "--help"}, 0, earwickHelp, ""},
      {{earwick, "-h"}, 0, earwickHelp, ""},
      {{earwick, "lo", "-h"}, 0, earwickHelp, ""},
      {{purl, "--help"}, 0, purlUsage("purl"), ""},
      {{purl, "-h"}, 0, purlUsage("purl"), ""},
      {{rillet, "--help"}, 0, rilletUsage("rillet"), ""},
      {{rillet, "-h"}, 0, rilletUsage("rillet"), ""},
      {{launcher, "--help"}, 0, launcherHelp, ""},
      {{launcher, "-h"}, 0, launcherHelp, ""},
      // An option nobody knows: a message and the usage, status 2.
      {{talvane, "--verbose"}, 2, "", "talvane: unknown option '--verbose'\n" + nodeUsage},
      {{talvane, "-x", "/w"}, 2, "", "talvane: unknown option '-x'\n" + nodeUsage},
      {{earwick, "--verbose"}, 2, "", "earwick: unknown option '--verbose'\n" + earwickUsage},
      {{purl, "--loud"}, 2, "", "purl: unknown option '--loud'\n" + purlUsage("purl")},
      {{rillet, "--fast", "lo", "a.wav"},
       2,
       "",
       "rillet: unknown option '--fast'\n" + rilletUsage("rillet")},
      {{launcher, "-x"}, 2, "", launcher + ": unknown option '-x'\n" + launcherUsage},
      // Without arguments, as ever.
      {{talvane}, 1, "", nodeUsage},
      // A fifth argument is refused rather than dropped, like a missing one.
      {{talvane, "lo", "/w", "/m", "http://h/x", "/fifth"},
       1,
       "",
       "talvane: too many arguments: 5 given, at most 4\n" + nodeUsage},
      {{earwick}, 1, "", earwickUsage},
      {{earwick, "a", "b"}, 1, "", earwickUsage},
      {{talvane, "--check", "a", "b"}, 1, "", "talvane: --check takes one interface at most\n"},
      {{purl},
       1,
       "",
       "purl: expected an interface, or --file and a recording\nTry 'purl --help'.\n"},
      {{rillet},
       1,
       "",
       "rillet: expected an interface and a WAV file or '-'\nTry 'rillet --help'.\n"},
      {{launcher}, 2, "", launcherUsage},
      {{launcher, "a", "b"}, 2, "", launcherUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    test::ChildProcess program(c.argv, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(test::exitCode(program.wait(20s)), c.status);
    EXPECT_EQ(program.out(), c.out);
    EXPECT_EQ(program.err(), c.err);
  }
}

// --version: one line, the program's name and the project's version, on
// standard output with status 0, wherever the program takes its options;
// the help wins where both are asked for, and earwick never takes it for an
// interface. The help of each program lists it.
TEST(CommandLine, EveryProgramGivesItsVersion) {
  const std::string version = VESPERIN_VERSION;
  ASSERT_FALSE(version.empty());
  struct Program {
    std::string name, path, help;
    std::vector<std::string> withOthers;  // --version among other arguments
  };
  const std::vector<Program> programs = {
      {"talvane", VESPERIN_TALVANE, helpText(VESPERIN_TALVANE), {"--version", "lo"}},
      {"earwick", VESPERIN_EARWICK, "", {"lo", "--version"}},
      {"rillet", VESPERIN_RILLET, rilletUsage("rillet"), {"lo", "a.wav", "--version"}},
      {"purl", VESPERIN_PURL, purlUsage("purl"), {"--file", "a.wav", "--version"}},
  };
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    const std::string line = program.name + " " + version + "\n";
    EXPECT_EQ(versionLine(program.name), line);
    const std::vector<std::vector<std::string>> asks = {{"--version"}, program.withOthers};
    for (const std::vector<std::string>& args : asks) {
      std::vector<std::string> argv = {program.path};
      argv.insert(argv.end(), args.begin(), args.end());
      SCOPED_TRACE(testing::PrintToString(argv));
      test::ChildProcess run(argv, {{"PATH", "/nonexistent"}});
      EXPECT_EQ(test::exitCode(run.wait(20s)), 0);
      EXPECT_EQ(run.out(), line);
      EXPECT_EQ(run.err(), "");
    }
    test::ChildProcess both({program.path, "--version", "--help"}, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(test::exitCode(both.wait(20s)), 0);
    EXPECT_TRUE(
        std::regex_search(both.out(), std::regex("\n  --version +print the version and exit\n")))
        << both.out();
    if (!program.help.empty()) {
      EXPECT_EQ(both.out(), program.help);
    }
  }
}

TEST(CommandLine, TheNodeReadsItsRequest) {
  const std::vector<std::pair<std::vector<std::string>, EntryRequest>> cases = {
      {{}, EntryRequest::kUsage},
      {{"lo"}, EntryRequest::kRun},
      {{"lo", "/w", "/m", "http://h/x"}, EntryRequest::kRun},
      {{""}, EntryRequest::kRun},
      {{"--help"}, EntryRequest::kHelp},
      {{"-h"}, EntryRequest::kHelp},
      {{"lo", "/w", "--help"}, EntryRequest::kHelp},
      {{"--bogus", "-h"}, EntryRequest::kHelp},
      {{"-"}, EntryRequest::kUnknownOption},
      {{"--interface=lo"}, EntryRequest::kUnknownOption},
      // Only the interface is an option's place; later arguments are paths.
      {{"lo", "-x"}, EntryRequest::kRun},
      {{"lo", "/w", "/m", "http://h/x", "/fifth"}, EntryRequest::kTooManyArguments},
      {{"lo", "", "", "", ""}, EntryRequest::kTooManyArguments},
      {{"--check"}, EntryRequest::kCheck},
      {{"--check", "lo"}, EntryRequest::kCheck},
      {{"--check", "--help"}, EntryRequest::kHelp},
      {{"lo", "--check"}, EntryRequest::kRun},
      {{"--version"}, EntryRequest::kVersion},
      {{"--version", "lo"}, EntryRequest::kVersion},
      {{"--version", "-h"}, EntryRequest::kHelp},
      // Later arguments are paths, as for --check.
      {{"lo", "--version"}, EntryRequest::kRun},
  };
  for (const auto& [args, request] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(readEntryRequest(args), request);
  }
}

}  // namespace
}  // namespace vesperin
