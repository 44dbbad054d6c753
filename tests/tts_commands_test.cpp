// The two shell command lines of speech output, as the shell will read them.
#include "speak/tts_commands.hpp"

#include <gtest/gtest.h>

namespace vesperin {
namespace {

TEST(TtsCommands, OrdinaryPathsGiveTheCommandsAsWritten) {
  EXPECT_EQ(
      synthesisCommand("python3 -m piper", "/opt/vesperin/piper/cs_medium.onnx", "/tmp/r1_tts.wav"),
      "python3 -m piper --model '/opt/vesperin/piper/cs_medium.onnx' --output_file "
      "'/tmp/r1_tts.wav' < '/tmp/r1_tts_input.txt' >/dev/null 2>&1");
  // The output name is fixed, whatever the input path, so -y is needed to overwrite the file an
  // earlier call left.
  EXPECT_EQ(resampleCommand("/tmp/r1_tts.wav"),
            "ffmpeg -y -loglevel error -i '/tmp/r1_tts.wav' -ar 16000 -ac 1 -c:a pcm_s16le "
            "'/tmp/r1_tts_16k.wav' >/dev/null 2>&1");
}

// The launcher may carry its own arguments; quoted, the shell would look for one program named by
// the whole string.
TEST(TtsCommands, LauncherStaysUnquotedAndQuotesInPathsAreEscaped) {
  // Each ' becomes '\'' (close, escaped quote, reopen), so it's stays one word.
  EXPECT_EQ(synthesisCommand("/usr/local/bin/piper --debug", "/v/it's.onnx", "/w/a'b'.wav"),
            "/usr/local/bin/piper --debug --model '/v/it'\\''s.onnx' --output_file "
            "'/w/a'\\''b'\\''.wav' < '/tmp/r1_tts_input.txt' >/dev/null 2>&1");
  // The semicolons fall inside the reopened quotes, so ffmpeg gets one odd file name.
  EXPECT_EQ(resampleCommand("/w/'; rm -rf ~; '.wav"),
            "ffmpeg -y -loglevel error -i '/w/'\\''; rm -rf ~; '\\''.wav' -ar 16000 -ac 1 "
            "-c:a pcm_s16le '/tmp/r1_tts_16k.wav' >/dev/null 2>&1");
}

}  // namespace
}  // namespace vesperin
