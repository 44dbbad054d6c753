/*
 * Loads a recording by trying the WAV reader first and falling back to an ffmpeg child process
 * whose standard output becomes the samples. While the WAV reader runs, std::cerr is pointed at a
 * buffer that discards text, and it is restored before the fallback starts. The descriptor read
 * loop stands apart from this path and serves callers that need a full buffer.
 */
#include "audio_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <streambuf>

#include "child_run.hpp"
#include "pcm_format.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

// Reads errno at the moment of the call, so it belongs right after the failing operation.
std::string systemText() { return std::strerror(errno); }

// Converts any audio file ffmpeg reads into the stream's format.
bool convertWithFfmpeg(const std::string& path, std::vector<uint8_t>& pcm, std::string& error) {
  // "-nostdin" keeps ffmpeg from consuming the caller's input, and "pipe:1" sends the samples to
  // standard output, where they are captured.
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
  ChildRun conversion;
  conversion.argv = args;
  conversion.output = ChildStream::kCaptured;
  const ChildResult result = runChild(conversion);
  // Tested before the exit check because a child that never started has an errno value to report
  // instead of an exit result.
  if (result.end == ChildEnd::kNotStarted) {
    error = std::string("cannot run ffmpeg: ") + std::strerror(result.startError);
    return false;
  }
  if (!ranCleanly(result)) {
    error = "ffmpeg could not convert " + path;
    return false;
  }
  pcm.assign(result.captured.begin(), result.captured.end());
  return true;
}

// Swallows everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  // With no put area, characters arrive here; returning the character rather than EOF reports
  // success, so the stream using this buffer does not enter a failed state.
  int overflow(int c) override { return c; }
};

}  // namespace

ssize_t readFull(int fd, unsigned char* buffer, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = read(fd, buffer + done, bytes - done);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is retried and the count so far
      // stays valid.
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool loadStreamPcm(const std::string& path, std::vector<uint8_t>& pcm, std::string& error) {
  // Checked up front because the reader's own message is discarded below, and a missing file
  // should be reported as such, not as a failed conversion.
  if (!std::ifstream(path, std::ios::binary)) {
    error = "cannot open " + path + ": " + systemText();
    return false;
  }
  // The reader's complaints about other formats are no error here (ffmpeg
  // takes those files), so they are kept off the terminal.
  NullBuffer quiet;
  // This redirects std::cerr for the whole process, so text other threads write to it meanwhile is
  // lost too.
  std::streambuf* const saved = std::cerr.rdbuf(&quiet);
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  bool direct = false;
  // The buffer lives on this stack frame, so std::cerr must be restored on the exception path as
  // well, or it would keep a dangling pointer.
  try {
    // The reader already refuses anything but mono 16-bit PCM, which leaves the rate to check: a
    // 22050 Hz file reads well but still goes to ffmpeg.
    direct = readWavPcm(path, pcm, rate, channels, bits) && rate == kPcmSampleRate;
  } catch (...) {
    std::cerr.rdbuf(saved);
    throw;
  }
  std::cerr.rdbuf(saved);
  if (direct) return true;
  // A file with the wrong rate has already filled pcm; clearing it keeps those samples from
  // reaching the caller if the conversion fails.
  pcm.clear();
  return convertWithFfmpeg(path, pcm, error);
}

}  // namespace vesperin
