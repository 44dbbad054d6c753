#include "fresh_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace vesperin {
namespace {

constexpr const char* kReplaced = "Replaced what was not a plain file of its own at ";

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

}  // namespace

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
