// Command line of rillet, the microphone stream sender: what to send, where
// from and how fast. Pure functions, so every option can be checked without
// sending anything.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vesperin {

inline constexpr double kDefaultSpeed = 1.0;
inline constexpr std::size_t kDefaultDatagramBytes = 1024;
inline constexpr double kDefaultSilenceSeconds = 0.0;
inline constexpr double kMaxSilenceSeconds = 86400.0;

// The source name that means raw PCM on standard input.
inline constexpr const char* kStdinSource = "-";

struct RilletOptions {
  std::string interfaceName;     // the interface the datagrams leave by
  std::string source;            // a WAV file's path, or "-" for raw 16 kHz mono s16le PCM
  double speed = kDefaultSpeed;  // multiple of real time; 0 is the fastest safe pace
  std::size_t datagramBytes = kDefaultDatagramBytes;  // even, 2 to 5120
  double silenceSeconds = kDefaultSilenceSeconds;     // quiet audio sent after the source
  bool loop = true;  // multicast loop-back to this computer's own members
  bool help = false;
  bool version = false;        // --version: the version line, and nothing else done
  bool unknownOption = false;  // the problem is an option this tool does not know
};

// Fills `options` from the arguments after the program name. Options may come
// before, between and after the two positional arguments; "--" ends them, so
// a file whose name starts with '-' can follow it.
// Returns an empty string on success (also for --help and --version, which
// need no positional argument), else a one-line message naming what is wrong.
std::string parseRilletOptions(const std::vector<std::string>& args, RilletOptions& options);

// The --help text, with the defaults.
std::string rilletUsage(const std::string& program);

}  // namespace vesperin
