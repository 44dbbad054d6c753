// Command line of purl, the microphone level viewer: watch the live stream
// on an interface, or read a recording, and optionally draw it. Pure
// functions, so every option can be checked without a stream or a file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vesperin {

// The datagram size a file is cut into: rillet's, so a file and the same
// file streamed by rillet are cut alike.
inline constexpr std::size_t kPurlDefaultDatagramBytes = 1024;

struct PurlOptions {
  std::string interfaceName;  // live: the interface the microphone group is joined on
  std::string file;           // or a recording to read instead
  std::string svgPath;        // with a file: where to write the picture; empty for none
  std::size_t datagramBytes = kPurlDefaultDatagramBytes;  // with a file: even, 2 to 5120
  bool help = false;
  bool version = false;        // --version: the version line, and nothing else done
  bool unknownOption = false;  // the problem is an option this tool does not know
};

// Fills `options` from the arguments after the program name. Options may
// come before or after the interface; "--" ends them. Returns an empty
// string on success (also for --help and --version), else a one-line
// message naming what is wrong.
std::string parsePurlOptions(const std::vector<std::string>& args, PurlOptions& options);

// The --help text.
std::string purlUsage(const std::string& program);

}  // namespace vesperin
