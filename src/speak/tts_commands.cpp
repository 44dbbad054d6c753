/*
 * Builds the synthesis and conversion command lines as strings and runs nothing itself; both quote
 * their file paths through one helper.
 */
#include "speak/tts_commands.hpp"

#include "base/shell_quote.hpp"
#include "pcm_format.hpp"

namespace vesperin {
namespace {

std::string quoted(const std::string& value) { return "'" + escapeInSingleQuotes(value) + "'"; }

// Order matters: 2>&1 copies wherever stdout points by then, so placed first it would leave stderr
// undiscarded.
constexpr const char* kQuiet = " >/dev/null 2>&1";

}  // namespace

std::string synthesisCommand(const std::string& launcher, const std::string& model,
                             const std::string& outputWav, const std::string& inputText) {
  return launcher + " --model " + quoted(model) + " --output_file " + quoted(outputWav) + " < " +
         quoted(inputText) + kQuiet;
}

std::string resampleCommand(const std::string& inputWav, const std::string& outputWav) {
  // Without -y, ffmpeg would ask before overwriting a WAV left by an earlier reply.
  return "ffmpeg -y -loglevel error -i " + quoted(inputWav) + " -ar " +
         std::to_string(kPcmSampleRate) + " -ac " + std::to_string(kPcmChannels) +
         " -c:a pcm_s16le " + quoted(outputWav) + kQuiet;
}

}  // namespace vesperin
