#include "audio_file.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <streambuf>

#include "pcm_format.hpp"
#include "wav.hpp"

extern char** environ;

namespace vesperin {
namespace {

std::string systemText() { return std::strerror(errno); }

// Converts any audio file ffmpeg reads into the stream's format.
bool convertWithFfmpeg(const std::string& path, std::vector<uint8_t>& pcm, std::string& error) {
  const std::vector<std::string> args = {"ffmpeg",
                                         "-nostdin",
                                         "-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-i",
                                         "file:" + path,
                                         "-f",
                                         "s16le",
                                         "-acodec",
                                         "pcm_s16le",
                                         "-ac",
                                         std::to_string(kPcmChannels),
                                         "-ar",
                                         std::to_string(kPcmSampleRate),
                                         "pipe:1"};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = "pipe failed: " + systemText();
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    error = std::string("cannot run ffmpeg: ") + std::strerror(spawned);
    return false;
  }

  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = readFull(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    pcm.insert(pcm.end(), buffer, buffer + n);
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "ffmpeg could not convert " + path;
    return false;
  }
  return true;
}

// Swallows everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

}  // namespace

ssize_t readFull(int fd, unsigned char* buffer, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = read(fd, buffer + done, bytes - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool loadStreamPcm(const std::string& path, std::vector<uint8_t>& pcm, std::string& error) {
  if (!std::ifstream(path, std::ios::binary)) {
    error = "cannot open " + path + ": " + systemText();
    return false;
  }
  // The reader's complaints about other formats are no error here (ffmpeg
  // takes those files), so they are kept off the terminal.
  NullBuffer quiet;
  std::streambuf* const saved = std::cerr.rdbuf(&quiet);
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  bool direct = false;
  try {
    direct = readWavPcm(path, pcm, rate, channels, bits) && rate == kPcmSampleRate;
  } catch (...) {
    std::cerr.rdbuf(saved);
    throw;
  }
  std::cerr.rdbuf(saved);
  if (direct) return true;
  pcm.clear();
  return convertWithFfmpeg(path, pcm, error);
}

}  // namespace vesperin
