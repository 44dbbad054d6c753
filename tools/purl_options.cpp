/*
 * Turns purl's argument list into a PurlOptions in two stages. A loop classifies each argument,
 * checks and stores option values and collects the positional ones; the checks after it then
 * decide whether the combination describes a live stream or a recording. The first problem found
 * ends the parse and is returned as text, so the options may then be only partly filled.
 */
#include "purl_options.hpp"

#include <sstream>

#include "mic_stream.hpp"
#include "option_split.hpp"

namespace vesperin {

std::string parsePurlOptions(const std::vector<std::string>& args, PurlOptions& options) {
  std::vector<std::string> positional;
  bool optionsEnded = false;
  // Kept apart because datagramBytes has a default: "--size 1024" without --file must be refused
  // too, though it leaves the field unchanged.
  bool sizeGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const ArgumentKind kind = argumentKind(arg, optionsEnded);
    if (kind == ArgumentKind::kPositional) positional.push_back(arg);
    optionsEnded = optionsEnded || kind == ArgumentKind::kOptionsEnd;
    // Help ends the parse at once, so mistakes after it go unreported, while an unknown option
    // before it has already returned its message.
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
    // The options with a value: "--name value" or "--name=value".
    std::string name;
    std::string value;
    const bool inlineValue = splitOption(arg, name, value);
    // Checked before a value is fetched, so an unknown option is reported as unknown and not as
    // lacking a value.
    if (name != "--file" && name != "--svg" && name != "--size") {
      options.unknownOption = true;
      return "unknown option '" + arg + "'";
    }
    if (!inlineValue) {
      const std::string problem = takeNextValue(args, i, name, value);
      if (!problem.empty()) return problem;
    }
    if (name == "--size") {
      // Digits alone, at most four, keep std::stoul from throwing on text or overflow. "-2", "1e3"
      // and an empty value become 0, which the lower bound below refuses with the same message;
      // "0512" is read as decimal 512.
      const bool digits = !value.empty() && value.size() <= 4 &&
                          value.find_first_not_of("0123456789") == std::string::npos;
      const std::size_t bytes = digits ? std::stoul(value) : 0;
      if (bytes < 2 || bytes > kMicReceiveBytes || bytes % 2 != 0) {
        return "--size needs an even number of bytes from 2 to " +
               std::to_string(kMicReceiveBytes) + ", got '" + value + "'";
      }
      options.datagramBytes = bytes;
      sizeGiven = true;
    } else if (value.empty()) {
      // An empty path is refused here because the checks after the loop take an empty string to
      // mean that the option was not given.
      return name + " needs a path";
    } else if (name == "--file") {
      options.file = value;
    } else {
      options.svgPath = value;
    }
  }
  // The version needs no positional argument.
  if (options.version) return "";
  // This runs before the --file check, so two positional arguments get this message with or
  // without a recording.
  if (positional.size() > 1)
    return "expected one interface, got " + std::to_string(positional.size()) + " arguments";
  if (!options.file.empty()) {
    if (!positional.empty()) return "give an interface or --file, not both";
    return "";
  }
  // From here on there is no recording. The options that depend on one are refused before a
  // missing interface is, so "--svg x.svg" alone asks for --file.
  if (!options.svgPath.empty()) return "--svg draws a recording: it needs --file";
  if (sizeGiven) return "--size cuts a recording: it needs --file";
  if (positional.empty()) return "expected an interface, or --file and a recording";
  options.interfaceName = positional[0];
  return "";
}

// Limits and defaults are streamed in from the constants the parser uses, so the text follows
// them; the line breaks are set by hand around those numbers.
std::string purlUsage(const std::string& program) {
  std::ostringstream text;
  // One usage line for each form, the later ones begun with "or:", as
  // help2man reads them into the manual page's synopsis.
  text << "Usage: " << program << " <interface>\n"
       << "   or: " << program << " --file <recording> [--svg <picture.svg>] [--size BYTES]\n"

       << "\n"
       << "Shows what the voice node's speech detector makes of the robot's microphone.\n"
       << "\n"
       << "Live, it joins the microphone group " << kMicGroup << ":" << kMicPort
       << " on <interface> as\n"
       << "the voice node does and redraws one line about ten times a second: the\n"
       << "level as a bar against a mark at the node's threshold, the level, the noise\n"
       << "floor and peak so far, and the detector's state. Each utterance the node\n"
       << "would record is printed when it ends. Ctrl-C ends with a summary of the\n"
       << "noise floor, the speech levels and the threshold's margins.\n"
       << "\n"
       << "From a file (the node's /tmp/vesperin_record.wav, earwick's\n"
       << "/tmp/r1_raw_test.wav, or any audio ffmpeg reads), it prints the same\n"
       << "utterances and summary.\n"
       << "\n"
       << "Options:\n"
       << "  --file PATH   read a recording instead of the live stream\n"
       << "  --svg PATH    with --file: draw the level over time, the threshold and\n"
       << "                the utterances the node would cut, as an SVG picture\n"
       << "  --size BYTES  with --file: the datagram size the recording is cut into,\n"
       << "                even, 2 to " << kMicReceiveBytes << " (default "
       << kPurlDefaultDatagramBytes << ", as rillet sends)\n"
       << "  -h, --help    print this text and exit\n"
       << "  --version     print the version and exit\n";
  return text.str();
}

}  // namespace vesperin
