/*
 * Turns environment variables and command-line arguments into a RoomOptions, or into a one-line
 * complaint at the first thing that does not fit. parseRoomOptions rewrites the variables as
 * arguments placed ahead of the given ones and walks the joined list once, so a later value
 * replaces an earlier one. The number helpers refuse trailing text, and a value's range is tested
 * before its field is set. After a complaint, `options` may already hold the values read before
 * it.
 */
#include "room_options.hpp"

#include <cstdlib>
#include <utility>

#include "option_split.hpp"
#include "room_protocol.hpp"

namespace robot_sim {
namespace {

// strtod must use up the whole text, so "3dB" fails at the 'd'. Comparing the value with itself
// refuses NaN, which would slip past range tests of the form `number < low || number > high`.
// Infinity still passes, also from an overflow such as "1e999", so callers must test both bounds.
bool toNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && value == value;
}

// Takes plain digits only: a sign, a space or a decimal point fails. The limit of 12 characters,
// leading zeros included, keeps strtoll from overflowing and still admits the largest bound used
// here, 4294967295.
bool toWhole(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 12) {
    return false;
  }
  value = std::strtoll(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

// "SECONDS:GAIN_DB:PATH".
bool parseTimedVoice(const std::string& text, TimedVoice& voice) {
  // Only the first two colons separate fields, so the path may hold more. In "2.5:-6:/tmp/a:b.wav"
  // they stand at 3 and 6, giving 2.5 seconds, -6 dB and "/tmp/a:b.wav". On failure `voice` may be
  // partly filled.
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return false;
  voice.path = text.substr(second + 1);
  return toNumber(text.substr(0, first), voice.seconds) && voice.seconds >= 0 &&
         voice.seconds <= kMaxRoomSeconds &&
         toNumber(text.substr(first + 1, second - first - 1), voice.gainDb) &&
         voice.gainDb >= -120 && voice.gainDb <= 40 && !voice.path.empty();
}

}  // namespace

// Collects into a local list and moves it over at the end, so a bad entry leaves `delays` as it
// was. "50,200" gives two delays; "", "50," and "50,,200" fail because toWhole refuses an empty
// piece.
bool parseDelays(const std::string& text, std::vector<int64_t>& delays) {
  std::vector<int64_t> parsed;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    int64_t ms = 0;
    if (!toWhole(text.substr(from, comma == std::string::npos ? comma : comma - from), 0,
                 kMaxRoomDelayMs, ms)) {
      return false;
    }
    parsed.push_back(ms);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  delays = std::move(parsed);
  return true;
}

std::string parseRoomOptions(const std::vector<std::string>& given, RoomOptions& options) {
  std::vector<std::string> args;
  const std::pair<const char*, const char*> fromEnvironment[] = {
      {kRoomSocketVariable, "--socket"},    {kRoomDelayVariable, "--delay"},
      {kRoomDelayInVariable, "--delay-in"}, {kRoomEchoVariable, "--echo"},
      {kRoomReverbVariable, "--reverb"},    {kRoomReverbLevelVariable, "--reverb-level"},
      {kRoomNoiseVariable, "--noise"},      {kRoomSeedVariable, "--seed"}};
  for (const auto& [variable, option] : fromEnvironment) {
    const char* value = std::getenv(variable);
    // An empty variable counts as unset. A malformed one is reported even when the command line
    // gives a good value for the same option, since both are parsed.
    if (value != nullptr && *value != '\0') args.push_back(std::string(option) + "=" + value);
  }
  args.insert(args.end(), given.begin(), given.end());

  std::vector<std::string> positional;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const vesperin::ArgumentKind kind = vesperin::argumentKind(arg, optionsEnd);
    if (kind == vesperin::ArgumentKind::kPositional) positional.push_back(arg);
    optionsEnd = optionsEnd || kind == vesperin::ArgumentKind::kOptionsEnd;
    if (kind == vesperin::ArgumentKind::kHelp) {
      options.help = true;
      return "";
    }
    // The room has no version of its own: --version is an option it does not
    // know.
    if (kind != vesperin::ArgumentKind::kOption && kind != vesperin::ArgumentKind::kVersion) {
      continue;
    }
    // Takes no value, so it is settled before the code below looks for one and could take the next
    // argument, perhaps the interface, as its value.
    if (arg == "--no-loop") {
      options.loop = false;
      continue;
    }
    std::string name;
    std::string value;
    if (!vesperin::splitOption(arg, name, value)) {
      const std::string problem = vesperin::takeNextValue(args, i, name, value);
      if (!problem.empty()) return problem;
    }
    // The start of each range message: "--echo=30" returns "invalid --echo '30': -120 to 20 dB".
    // The bounds in those messages are written out by hand, so they must change together with the
    // tests and constants.
    const std::string bad = "invalid " + name + " '" + value + "'";
    double number = 0;
    int64_t whole = 0;
    RoomSettings& room = options.room;
    if (name == "--socket") {
      // A Unix socket address on Linux holds 108 bytes of path, so 99 and a closing NUL fit.
      if (value.empty() || value.size() >= 100) return bad + ": a path of 1 to 99 bytes";
      options.socketPath = value;
    } else if (name == "--delay") {
      if (!parseDelays(value, room.delaysMs)) return bad + ": MS[,MS...], each 0 to 10000";
    } else if (name == "--delay-in") {
      if (value != "room" && value != "queue") return bad + ": room or queue";
      room.delayInQueue = value == "queue";
    } else if (name == "--echo") {
      if (!toNumber(value, number) || number < -120 || number > 20) return bad + ": -120 to 20 dB";
      room.echoDb = number;
    } else if (name == "--reverb") {
      if (!toWhole(value, 0, kMaxReverbMs, whole)) return bad + ": 0 to 2000 ms";
      room.reverbMs = whole;
    } else if (name == "--reverb-level") {
      if (!toNumber(value, number) || number < -60 || number > 10) return bad + ": -60 to 10 dB";
      room.reverbDb = number;
    } else if (name == "--noise") {
      if (value == "off") {
        // One below the lowest level a number may give, so "off" cannot be confused with a level
        // that was asked for.
        room.noiseDb = kNoNoiseDb - 1;
      } else if (!toNumber(value, number) || number < kNoNoiseDb || number > 0) {
        return bad + ": -120 to 0 dB of full scale, or off";
      } else {
        room.noiseDb = number;
      }
    } else if (name == "--seed") {
      if (!toWhole(value, 0, UINT32_MAX, whole)) return bad + ": 0 to 4294967295";
      room.seed = static_cast<uint32_t>(whole);
    } else if (name == "--say") {
      TimedVoice voice;
      if (!parseTimedVoice(value, voice)) return bad + ": SECONDS:GAIN_DB:PATH";
      options.voices.push_back(voice);
    } else if (name == "--record") {
      if (value.empty()) return bad;
      options.recordPath = value;
    } else if (name == "--trace") {
      if (value.empty()) return bad;
      options.tracePath = value;
    } else if (name == "--seconds") {
      // Zero is refused because in RoomOptions it means running without a time limit.
      if (!toNumber(value, number) || number <= 0 || number > kMaxRoomSeconds) {
        return bad + ": above 0, at most 86400";
      }
      options.seconds = number;
    } else {
      return "unknown option '" + name + "'";
    }
  }
  if (positional.size() != 1) return "expected one INTERFACE";
  options.interfaceName = positional[0];
  return "";
}

// Only the program name and the default socket path are filled in; the variable names, ranges and
// other defaults are plain text and must be kept in step with the code by hand.
std::string roomUsage(const std::string& program) {
  return "Usage: " + program +
         " [OPTIONS] INTERFACE\n"
         "The simulated robot's room: sends the robot's microphone stream to the\n"
         "microphone group out of INTERFACE in real time, mixing what the simulated\n"
         "speaker plays (delayed, scaled, reverberant) with the person's voice and noise.\n"
         "\n"
         "  --socket PATH          where the speaker and a controller connect ($R1_SIM_ROOM;\n"
         "                         default " +
         std::string(kDefaultRoomSocket) +
         ")\n"
         "  --delay MS[,MS...]     echo delay of each reply in turn, 0-10000 ($ROBOT_ROOM_DELAY; "
         "0)\n"
         "  --delay-in room|queue  where the delay lies: after the speaker, or in the robot's\n"
         "                         queue, which a PlayStop drops ($ROBOT_ROOM_DELAY_IN; room)\n"
         "  --echo DB              the robot's voice at the microphone ($ROBOT_ROOM_ECHO; 0)\n"
         "  --reverb MS            reverberation tail to -60 dB, 0-2000 ($ROBOT_ROOM_REVERB; 0)\n"
         "  --reverb-level DB      the tail's energy against the direct sound\n"
         "                         ($ROBOT_ROOM_REVERB_LEVEL; -6)\n"
         "  --noise DB|off         white noise RMS in dB of full scale ($ROBOT_ROOM_NOISE; off)\n"
         "  --seed N               of the tail and the noise ($ROBOT_ROOM_SEED; 1)\n"
         "  --say SECONDS:DB:PATH  the person says PATH SECONDS after the start (repeatable)\n"
         "  --record FILE          everything sent, as a 16 kHz WAV file\n"
         "  --trace FILE           everything sent and played, with times, to replay what a\n"
         "                         node heard\n"
         "  --seconds S            end after S seconds (default: at \"quit\" or a signal)\n"
         "  --no-loop              no multicast loop-back to this computer's own members\n"
         "  -h, --help             this text\n";
}

}  // namespace robot_sim
