// The node's own files at fixed names: whatever stands at the name, the file
// it leads to is never written.
#include "fresh_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "temp_files.hpp"
#include "tts_support.hpp"

namespace vesperin {
namespace {

// Checks how writeFreshFile, freshFileObstacle and freshFileProblem treat a fixed name that is
// free, taken or unreachable. Each test sets up a temporary directory, puts something at the name,
// calls the function and then inspects the file system, not only the return value. The two
// contents differ, so reading a file back shows whether the write landed there.
const std::string kContent = "fresh";
const std::string kPrecious = "precious";

struct PlantCase {
  const char* name;
  // Returns 0 on success, as symlink, link and mkfifo do, so one assertion covers the setup of
  // each case.
  std::function<int(const std::string& target, const std::string& path)> plant;
  bool replaced;  // a line on standard error says so
};

TEST(FreshFile, WhatStandsAtTheNameIsReplacedNeverWrittenThrough) {
  const std::vector<PlantCase> cases = {
      {"nothing", [](const std::string&, const std::string&) { return 0; }, false},
      {"a file of its own",
       [](const std::string&, const std::string& path) {
         // Longer than kContent on purpose: a write over it without truncation would read back as
         // "freshder, longer content".
         test::writeFile(path, "an older, longer content");
         return 0;
       },
       false},
      {"a symbolic link",
       [](const std::string& target, const std::string& path) {
         return symlink(target.c_str(), path.c_str());
       },
       true},
      {"a second name of a file",
       [](const std::string& target, const std::string& path) {
         // Both names now share one inode, so writing in place would change the target too. lstat
         // shows a regular file here; only the link count of 2 gives it away.
         return link(target.c_str(), path.c_str());
       },
       true},
      {"a named pipe",
       [](const std::string&, const std::string& path) { return mkfifo(path.c_str(), 0644); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string target = dir.file("target");
    const std::string path = dir.file("fixed");
    test::writeFile(target, kPrecious);
    ASSERT_EQ(c.plant(target, path), 0);

    test::CapturedOutput output;
    EXPECT_TRUE(writeFreshFile(path, kContent));
    // Compares the whole of standard error, so an extra line fails as much as a missing one.
    EXPECT_EQ(output.err(),
              c.replaced ? "Replaced what was not a plain file of its own at " + path + "\n" : "");
    EXPECT_EQ(test::readFile(path), kContent);
    EXPECT_EQ(test::readFile(target), kPrecious);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link left at the name would fail the S_ISREG
    // check.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_nlink, 1u);
  }
}

// Opening a dangling link with O_CREAT would create the file it points to, so the absent name must
// still be absent afterwards.
TEST(FreshFile, ALinkToNothingCreatesNothingThere) {
  test::TempDir dir;
  const std::string path = dir.file("fixed");
  ASSERT_EQ(symlink(dir.file("absent").c_str(), path.c_str()), 0);
  test::CapturedOutput output;
  EXPECT_TRUE(writeFreshFile(path, kContent));
  EXPECT_NE(access(dir.file("absent").c_str(), F_OK), 0);
  EXPECT_EQ(test::readFile(path), kContent);
}

TEST(FreshFile, ADirectoryOrAMissingFolderFails) {
  test::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  test::CapturedOutput output;
  EXPECT_FALSE(writeFreshFile(dir.file("sub"), kContent));
  EXPECT_FALSE(writeFreshFile(dir.file("none/file"), kContent));
  // Both failures are told by the return value alone, with nothing printed.
  EXPECT_EQ(output.err(), "");
}

// What keeps a write from happening is found by looking, and told in the
// same words as the failure of the write itself; nothing at the name is
// changed by looking.
TEST(FreshFile, AnObstacleIsFoundWithoutWritingAndToldAsTheWriteWouldFail) {
  test::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  test::writeFile(dir.file("own"), kPrecious);
  ASSERT_EQ(symlink(dir.file("own").c_str(), dir.file("link").c_str()), 0);
  struct Case {
    std::string path;
    std::string obstacle;
  };
  const std::vector<Case> cases = {
      {dir.file("new"), ""},
      {dir.file("own"), ""},
      {dir.file("link"), ""},
      {dir.file("sub"),
       "Is a directory; a directory stands there: remove it (rmdir " + dir.file("sub") + ")"},
      {dir.file("none/file"), "No such file or directory"},
      {dir.file("own/file"), "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto obstacle = freshFileObstacle(c.path);
    EXPECT_EQ(obstacle.has_value(), !c.obstacle.empty());
    // Names without an obstacle stop here and are never written, which the checks after the loop
    // rely on.
    if (!obstacle) continue;
    EXPECT_EQ(obstacle->reason + (obstacle->remedy.empty() ? "" : ": " + obstacle->remedy),
              c.obstacle);
    EXPECT_FALSE(writeFreshFile(c.path, kContent));
    // Reads the errno left by the failed write, so no call that could change it may come between
    // the two lines.
    EXPECT_EQ(freshFileProblem(c.path, errno), c.obstacle);
  }
  EXPECT_EQ(test::readFile(dir.file("own")), kPrecious);
  EXPECT_EQ(access(dir.file("new").c_str(), F_OK), -1);
}

// A file of another user is named with its owner and the command that
// clears it.
TEST(FreshFile, AnotherUsersFileIsNamedWithItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  test::TempDir dir;
  const std::string path = dir.file("theirs");
  test::writeFile(path, kPrecious);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  // EACCES is passed by hand because root, which this test needs for chown, is not normally
  // refused by file permissions.
  const std::string owner = freshFileProblem(path, EACCES);
  // rfind from position 0 tests for a prefix. The owner's name itself is not compared.
  EXPECT_EQ(owner.rfind("Permission denied; the file there belongs to ", 0), 0u) << owner;
  EXPECT_NE(owner.find(": remove it as "), std::string::npos) << owner;
  EXPECT_NE(owner.find(" (sudo rm -f " + path + "), or stop that user's node, which writes it"),
            std::string::npos)
      << owner;
}

}  // namespace
}  // namespace vesperin
