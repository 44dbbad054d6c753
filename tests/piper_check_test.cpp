// The start-up check of the piper launcher, against the real python3.
#include "speak/piper_check.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "base/config.hpp"
#include "temp_files.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;

// One launcher command and the exact text expected for it; the comparison is for equality, so a
// change of wording in a message fails its row.
struct LauncherCase {
  const char* name;
  std::string launcher;
  std::string problem;  // empty: the launcher runs
};

TEST(PiperCheck, SaysWhyTheLauncherCannotRun) {
  test::TempDir dir;
  // Modules beside the stand-in: one that imports, one whose own import
  // fails as piper does without onnxruntime.
  std::filesystem::create_directories(dir.file("good_voice"));
  std::filesystem::create_directories(dir.file("broken_voice"));
  test::writeFile(dir.file("good_voice/__init__.py"), "");
  test::writeFile(dir.file("broken_voice/__init__.py"),
                  "raise ImportError('No module named onnxruntime')\n");
  const std::string pythonPath =
      std::string(VESPERIN_SOURCE_DIR) + "/stand-ins/piper:" + dir.path();
  // Child interpreters inherit this, so it has to be set before the first launcher is checked.
  setenv("PYTHONPATH", pythonPath.c_str(), 1);

  const std::vector<LauncherCase> cases = {
      {"the stand-in", "python3 -m piper", ""},
      {"blanks around the words", "  python3   -m good_voice ", ""},
      {"a module that is not there", "python3 -m no_such_voice",
       "python3 -m no_such_voice: ModuleNotFoundError: No module named 'no_such_voice'"},
      {"a module whose imports fail", "python3 -m broken_voice",
       "python3 -m broken_voice: ImportError: No module named onnxruntime"},
      {"no interpreter", "no-such-python3 -m piper",
       "no-such-python3 -m piper: no-such-python3 not found on PATH"},
      {"another launcher is not asked", "/nonexistent/piper", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(piperLauncherProblem(c.launcher), c.problem);
  }
  // The checks above are EXPECTs, so a failed row still reaches this line and later tests in the
  // process don't inherit the path.
  unsetenv("PYTHONPATH");
}

TEST(PiperCheck, AnInterpreterThatHangsIsCutOff) {
  test::TempDir dir;
  // With exec the shell becomes the sleep, leaving one process to end instead of a shell with a
  // child.
  const std::string slow =
      test::writeFile(dir.file("slow-python"), "#!/bin/sh\nexec sleep 20\n", 0755);
  const auto start = std::chrono::steady_clock::now();
  // The limit of 300 ms shows up as 1 s in the message.
  EXPECT_EQ(piperLauncherProblem(slow + " -m piper", 300ms),
            slow + " -m piper: " + slow + " did not finish importing piper within 1 s");
  // Half of the script's 20 s: waiting for it to end would fail here, while a slow machine has
  // ample room beyond 300 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(PiperCheck, TheHintNamesTheVirtualEnvironment) {
  const std::string venv = kBaseDir + "/piper/venv";
  EXPECT_NE(piperInstallHint().find("    /usr/bin/python3 -m venv " + venv), std::string::npos);
  // The closing colon shows that more of PATH follows, so the environment's bin is searched before
  // it.
  EXPECT_NE(piperInstallHint().find("PATH=" + venv + "/bin:"), std::string::npos);
}

}  // namespace
}  // namespace vesperin
