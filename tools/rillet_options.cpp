/*
 * Turns rillet's argument list into a RilletOptions and writes its help text. Each option value
 * passes through one strict number parser and then a range check of its own, while positional
 * arguments are gathered and counted only after the loop. Parsing stops at the first problem, with
 * the options before it already stored, so the result is usable only when the returned message is
 * empty.
 */
#include "rillet_options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "mic_stream.hpp"
#include "option_split.hpp"
#include "stream_pacing.hpp"

namespace vesperin {
namespace {

// A whole decimal or floating-point number and nothing else.
bool parseNumber(const std::string& text, double& value) {
  // strtod would stop at once on an empty string, where *end is already '\0', and the test below
  // would accept it as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would reject a good number.
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // The end test refuses trailing text such as "1.5x", errno refuses "1e999", and isfinite refuses
  // "inf" and "nan", which strtod reads as numbers. `value` is written even when the result is
  // false.
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

// For example, "--speed fast" gives "--speed needs a number of 0 or more, got 'fast'".
std::string badValue(const std::string& option, const std::string& wants, const std::string& got) {
  return option + " needs " + wants + ", got '" + got + "'";
}

}  // namespace

std::string parseRilletOptions(const std::vector<std::string>& args, RilletOptions& options) {
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const ArgumentKind kind = argumentKind(arg, optionsEnded);
    if (kind == ArgumentKind::kPositional) positional.push_back(arg);
    optionsEnded = optionsEnded || kind == ArgumentKind::kOptionsEnd;
    if (kind == ArgumentKind::kHelp) {
      options.help = true;
      return "";
    }
    // The version is printed only when no help is asked for further on.
    if (kind == ArgumentKind::kVersion) {
      options.version = true;
      continue;
    }
    if (kind != ArgumentKind::kOption) continue;
    // Matched whole and before the split, since it takes no value; "--no-loop=1" goes on to be
    // refused as unknown.
    if (arg == "--no-loop") {
      options.loop = false;
      continue;
    }

    // The options with a value: "--name value" or "--name=value".
    std::string name;
    std::string value;
    const bool inlineValue = splitOption(arg, name, value);
    if (name != "--speed" && name != "--size" && name != "--silence") {
      // Lets rillet's run() print the usage text and return a status of its own, where other
      // problems get only a hint to try --help.
      options.unknownOption = true;
      return "unknown option '" + arg + "'";
    }
    if (!inlineValue) {
      const std::string problem = takeNextValue(args, i, name, value);
      if (!problem.empty()) return problem;
    }
    double number = 0;
    // Each branch must test isNumber first: a failed parse can leave 0 in `number`, which is a
    // valid speed and a valid silence.
    const bool isNumber = parseNumber(value, number);
    if (name == "--speed") {
      if (!isNumber || number < 0) return badValue(name, "a number of 0 or more", value);
      options.speed = number;
    } else if (name == "--size") {
      // The range test comes before the cast, which is undefined for a double that does not fit a
      // long. The floor test stops 2.5 from being cut to 2 and passing as even. "1e3" is accepted
      // as 1000; 7 is refused as odd.
      if (!isNumber || number < 2 || number > static_cast<double>(kMicReceiveBytes) ||
          number != std::floor(number) || static_cast<long>(number) % 2 != 0) {
        return badValue(
            name, "an even number of bytes from 2 to " + std::to_string(kMicReceiveBytes), value);
      }
      options.datagramBytes = static_cast<std::size_t>(number);
    } else {
      // The limit is tested through kMaxSilenceSeconds but spelled out in the message, so the two
      // must change together.
      if (!isNumber || number < 0 || number > kMaxSilenceSeconds) {
        return badValue(name, "seconds from 0 to 86400", value);
      }
      options.silenceSeconds = number;
    }
  }
  // The version needs no positional argument.
  if (options.version) return "";
  // Checked only after the loop because options may stand between the two; their order alone tells
  // the interface from the source.
  if (positional.size() != 2) return "expected an interface and a WAV file or '-'";
  options.interfaceName = positional[0];
  options.source = positional[1];
  return "";
}

// count() prints a bare number, so the word "microseconds" in the text relies on kMinimumGap's
// unit. The double constants print without a fraction when whole: 1.0 appears as "1".
std::string rilletUsage(const std::string& program) {
  std::ostringstream text;
  text << "Usage: " << program << " [options] <interface> <file.wav | ->\n"
       << "\n"
       << "Sends audio to the robot's microphone group " << kMicGroup << ":" << kMicPort
       << " out of <interface>,\n"
       << "as raw 16 kHz mono 16-bit little-endian PCM datagrams, the way the robot\n"
       << "streams its microphone. A WAV file that is not 16 kHz mono 16-bit is\n"
       << "converted with ffmpeg; '-' reads raw 16 kHz mono s16le PCM from standard\n"
       << "input, for example a laptop microphone through ffmpeg:\n"
       << "  ffmpeg -f pulse -i default -f s16le -ac 1 -ar 16000 - | " << program << " wlan0 -\n"
       << "\n"
       << "Options:\n"
       << "  --speed X     pace at X times real time (default " << kDefaultSpeed
       << "); 0, or anything faster\n"
       << "                than a receiver safely takes, sends at " << kFastestSpeed
       << " times real time;\n"
       << "                datagrams are always at least " << kMinimumGap.count()
       << " microseconds apart\n"
       << "  --size BYTES  datagram size, even, 2 to " << kMicReceiveBytes << " (default "
       << kDefaultDatagramBytes << ")\n"
       << "  --silence S   seconds of silence sent after the audio (default "
       << kDefaultSilenceSeconds << ")\n"
       << "  --no-loop     do not loop the datagrams back to members on this computer\n"
       << "                (loop-back is on by default, so a voice node on the same\n"
       << "                computer hears the stream)\n"
       << "  -h, --help    print this text and exit\n"
       << "  --version     print the version and exit\n";
  return text.str();
}

}  // namespace vesperin
