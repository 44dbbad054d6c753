#include "fresh_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

namespace vesperin {
namespace {

constexpr const char* kReplaced = "Replaced what was not a plain file of its own at ";
constexpr const char* kBelongsTo = "; the file there belongs to ";
constexpr const char* kRemoveAs = "remove it as ";
constexpr const char* kRemoveCommand = " (sudo rm -f ";
constexpr const char* kOtherNode = "), or stop that user's node, which writes it";
constexpr const char* kDirectoryThere = "; a directory stands there";
constexpr const char* kRemoveDirectory = "remove it (rmdir ";
constexpr const char* kFolderOf = "; the folder ";
constexpr const char* kFolderBelongsTo = " belongs to ";
constexpr const char* kFolderFix = "let the node's user write there";
constexpr const char* kUid = "uid ";
// The permission bit of a folder in which only a name's owner may remove it
// (/tmp has it).
constexpr mode_t kStickyBit = S_ISVTX;

// A regular file that no other name leads to.
bool isOwnFile(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; }

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// The user name of `uid`, or "uid N" when it has none.
std::string userName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return kUid + std::to_string(uid);
}

// The folder that holds `path`'s name.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether this process may remove a name owned by `owner` from `folder`: in
// a sticky folder only the name's owner, the folder's and root may.
bool mayRemove(const struct stat& folder, uid_t owner) {
  const uid_t self = geteuid();
  return (folder.st_mode & kStickyBit) == 0 || self == 0 || self == owner || self == folder.st_uid;
}

}  // namespace

FreshFileTrouble freshFileTrouble(const std::string& path, int error) {
  FreshFileTrouble trouble{std::strerror(error), ""};
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      trouble.reason += kDirectoryThere;
      trouble.remedy = kRemoveDirectory + path + ")";
    } else if (info.st_uid != geteuid()) {
      const std::string owner = userName(info.st_uid);
      trouble.reason += kBelongsTo + owner;
      trouble.remedy = kRemoveAs + owner + kRemoveCommand + path + kOtherNode;
    }
    return trouble;
  }
  const std::string folder = folderOf(path);
  if (stat(folder.c_str(), &info) == 0 && (error == EACCES || error == EPERM)) {
    trouble.reason += kFolderOf + folder + kFolderBelongsTo + userName(info.st_uid);
    trouble.remedy = kFolderFix;
  }
  return trouble;
}

std::string freshFileProblem(const std::string& path, int error) {
  const FreshFileTrouble trouble = freshFileTrouble(path, error);
  return trouble.reason + (trouble.remedy.empty() ? "" : ": " + trouble.remedy);
}

std::optional<FreshFileTrouble> freshFileObstacle(const std::string& path) {
  struct stat folder {};
  const std::string folderPath = folderOf(path);
  if (stat(folderPath.c_str(), &folder) != 0) return freshFileTrouble(path, errno);
  if (!S_ISDIR(folder.st_mode)) return freshFileTrouble(path, ENOTDIR);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    // A name that is not there yet: the folder must take a new one.
    if (errno != ENOENT) return freshFileTrouble(path, errno);
    if (access(folderPath.c_str(), W_OK | X_OK) == 0) return std::nullopt;
    return freshFileTrouble(path, errno);
  }
  if (S_ISDIR(info.st_mode)) return freshFileTrouble(path, EISDIR);
  if (!isOwnFile(info)) {
    // writeFreshFile removes it first.
    if (access(folderPath.c_str(), W_OK | X_OK) != 0) return freshFileTrouble(path, errno);
    if (mayRemove(folder, info.st_uid)) return std::nullopt;
    return freshFileTrouble(path, EPERM);
  }
  // Opened for writing as writeFreshFile opens it, but neither created nor
  // truncated: the content stays as it is.
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return freshFileTrouble(path, errno);
  close(fd);
  return std::nullopt;
}

bool writeFreshFile(const std::string& path, const std::string& bytes) {
  struct stat info {};
  // A directory is left alone: the open below fails on it.
  if (lstat(path.c_str(), &info) == 0 && !isOwnFile(info) && !S_ISDIR(info.st_mode)) {
    if (unlink(path.c_str()) != 0) return false;
    std::cerr << kReplaced << path << "\n";
  }
  // O_NOFOLLOW: a link made since the look above is refused, not followed.
  // O_NONBLOCK: a pipe made since then cannot stall the open.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (fstat(fd, &info) != 0 || !isOwnFile(info)) {
    close(fd);
    errno = EEXIST;
    return false;
  }
  // From here the file is this call's own: a failed write (a full disk)
  // removes it rather than leave a truncated one at the name.
  bool written = ftruncate(fd, 0) == 0 && writeAll(fd, bytes);
  int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) unlink(path.c_str());
  errno = error;
  return written;
}

}  // namespace vesperin
