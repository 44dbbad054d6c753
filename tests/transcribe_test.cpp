// Transcription: the recogniser command, its output and status handling,
// with small recognisers written by the test and with the whisper-cli
// stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "listen/stt.hpp"
#include "temp_files.hpp"
#include "trim.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// A recogniser that logs its arguments (NUL-separated) and then runs `body`.
std::string writeRecogniser(const std::string& path, const std::string& log,
                            const std::string& body) {
  // The script's status is that of `body`, which runs last. The log is opened with `>`, so it
  // holds the latest run only, and its path stands in single quotes, so it must not contain one.
  // The line on standard error proves that the command discards the recogniser's own messages: it
  // would otherwise show up in the `err` that the tests compare exactly.
  writeFile(path,
            "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + log +
                "'\necho 'recogniser noise' >&2\n" + body + "\n",
            0755);
  return path;
}

// NUL ends each part rather than separating them, as the script's printf writes it: "a\0\0" gives
// "a" and an empty string. Empty arguments are therefore kept, and text after the last NUL is
// dropped.
std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : text) {
    if (c == '\0') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

// The returned transcript and what the call wrote to each standard stream.
struct Transcription {
  std::string text;
  std::string out;
  std::string err;
};

// Capturing starts after the constructor, so only output of the call itself is compared. Both
// captures must be fetched before the next call, because gtest allows one active capture per
// stream.
Transcription transcribe(const SttConfig& config, const std::string& wav) {
  SpeechToText stt(config);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Transcription t;
  t.text = stt.transcribe(wav);
  t.out = testing::internal::GetCapturedStdout();
  t.err = testing::internal::GetCapturedStderr();
  return t;
}

// Language and thread count are left unset here, so this also pins their defaults, cs and 8.
TEST(RecogniserCommand, OrdinaryPathsReadAsWritten) {
  SttConfig config;
  config.whisperCli = "/opt/vesperin/whisper.cpp/build/bin/whisper-cli";
  config.whisperModel = "/opt/vesperin/whisper.cpp/models/ggml-medium.bin";
  EXPECT_EQ(recogniserCommand(config, "/tmp/vesperin_record.wav"),
            "\"/opt/vesperin/whisper.cpp/build/bin/whisper-cli\" -m "
            "\"/opt/vesperin/whisper.cpp/models/ggml-medium.bin\" -f \"/tmp/vesperin_record.wav\" "
            "-l cs -t 8 --no-timestamps -nt 2>/dev/null");
}

// `text` is the returned transcript, while `out` and `err` must match the two streams in full.
struct OutputCase {
  const char* name;
  std::string body;  // shell commands that make the output and the status
  std::string text;
  std::string out;
  std::string err;
};

TEST(Transcribe, OutputAndStatus) {
  const std::string long5000(5000, 'a');
  // The failure number is the raw wait status, with the exit code in the high byte: exit 3 gives 3
  // * 256 = 768. `printf 'x%.0s' $(seq N)` prints N times x, as the format repeats for each
  // argument and prints none of it. The length limit counts the trimmed text: 16384 x with a space
  // and a line feed are 16386 bytes of output and still pass. `exec` puts yes or sleep in place of
  // the script's shell, so no separate child is left to end.
  const std::vector<OutputCase> cases = {
      {"inner line breaks and their spaces are kept",
       "printf ' first line  \\n  second\\tline \\n\\n'", "first line  \n  second\tline",
       "Transcribing...\nYou: first line  \n  second\tline\n", ""},
      {"only space, tab, CR and LF are trimmed", "printf '\\f\\t text \\302\\240\\r\\n'",
       "\f\t text \xc2\xa0", "Transcribing...\nYou: \f\t text \xc2\xa0\n", ""},
      {"only line breaks give nothing", "printf '\\n\\r\\n\\n'", "", "Transcribing...\n", ""},
      {"blanks only give nothing", "printf ' \\t \\n'", "", "Transcribing...\n", ""},
      {"no output at all gives nothing", "true", "", "Transcribing...\n", ""},
      {"an output longer than one read buffer arrives whole",
       "printf ' %s%s \\n' " + long5000 + " " + long5000, long5000 + long5000,
       "Transcribing...\nYou: " + long5000 + long5000 + "\n", ""},
      {"text and then exit 1 is a failure shown as the raw status", "echo ' Ahoj'; exit 1", "",
       "Transcribing...\n", "whisper-cli failed: 256\n"},
      {"exit 3", "exit 3", "", "Transcribing...\n", "whisper-cli failed: 768\n"},
      {"a transcript of the longest length is passed on",
       "printf ' %s\\n' $(printf 'x%.0s' $(seq 16384))", std::string(16384, 'x'),
       "Transcribing...\nYou: " + std::string(16384, 'x') + "\n", ""},
      {"a longer transcript is not", "printf ' %s\\n' $(printf 'x%.0s' $(seq 16385))", "",
       "Transcribing...\n", "The transcript is longer than 16384 bytes; the turn ends here\n"},
      {"an output without end is cut at 1 MiB and the recogniser ended", "exec yes", "",
       "Transcribing...\n", "whisper-cli printed more than 1048576 bytes; the turn ends here\n"},
      {"a recogniser past its time limit is ended", "exec sleep 30", "", "Transcribing...\n",
       "whisper-cli gave no transcript within 1 s (TALVANE_WHISPER_LIMIT); the recording is kept "
       "and heard with the next utterance\n"},
  };
  TempDir dir;
  SttConfig config;
  config.whisperModel = dir.path() + "/model.bin";
  // Keeps the `sleep 30` case short, but every other case has to finish within this second too.
  config.recogniserLimitSeconds = 1;
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    config.whisperCli = writeRecogniser(dir.path() + "/whisper-cli", dir.path() + "/args", c.body);
    // Neither the recording nor the model exists; these recognisers only log the paths they are
    // given.
    const Transcription t = transcribe(config, dir.path() + "/in.wav");
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.out, c.out);
    EXPECT_EQ(t.err, c.err);
  }
}

TEST(Transcribe, AMissingRecogniserIsTheShellsExitCode127) {
  TempDir dir;
  SttConfig config;
  config.whisperCli = dir.path() + "/no-such-whisper-cli";
  config.whisperModel = dir.path() + "/model.bin";
  const Transcription t = transcribe(config, dir.path() + "/in.wav");
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.out, "Transcribing...\n");
  // 127 * 256 = 32512, the raw status again. The shell's own complaint about the missing command
  // does not appear.
  EXPECT_EQ(t.err, "whisper-cli failed: " + std::to_string(127 * 256) + "\n");
}

// Each path holds every character the shell still interprets between double
// quotes; each must reach the recogniser as one unchanged argument, and none
// may run the command it spells.
TEST(Transcribe, PathsWithShellCharactersReachTheRecogniserUnchanged) {
  TempDir dir;
  const std::string odd = dir.path() + "/q\"b\\s$HOME`id`";
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  // This file appears only if the shell runs one of the `touch` commands embedded in the paths
  // below.
  const std::string marker = dir.path() + "/ran";
  SttConfig config;
  // The script has to exist under its odd name to be started, while its log keeps a plain path.
  config.whisperCli = writeRecogniser(odd + "/whisper \"cli\" $(id) `id`", dir.path() + "/args",
                                      "echo ' Dobrý den'");
  config.whisperModel = odd + "/m$PATH\\\"`touch " + marker + "`.bin";
  // Differs from the default 8, so the logged "3" must come from the configuration.
  config.threads = 3;
  const std::string wav = odd + "/a\\\"b$(touch " + marker + ")`c`.wav";

  const Transcription t = transcribe(config, wav);
  EXPECT_EQ(t.text, "Dobrý den");
  EXPECT_EQ(t.out, "Transcribing...\nYou: Dobrý den\n");
  EXPECT_EQ(t.err, "");
  // The first entry is the script's `$0`, which checks the program path along with the arguments.
  EXPECT_EQ(splitNul(readFile(dir.path() + "/args")),
            (std::vector<std::string>{config.whisperCli, "-m", config.whisperModel, "-f", wav, "-l",
                                      "cs", "-t", "3", "--no-timestamps", "-nt"}));
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a path ran a command";
}

TEST(Trim, OnlyTheFourBlanksAtTheEnds) {
  // Vertical tab, form feed and the UTF-8 no-break space (c2 a0) are not among the four blanks and
  // stay, even at the ends.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"a", "a"},
      {" a b ", "a b"},
      {"\na\n\nb\r\n", "a\n\nb"},
      {"\va\f", "\va\f"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trimmed(in), out) << in;
}

// The whisper-cli stand-in that the end-to-end tests and demos use honours
// the node's command line.
class StandIn : public testing::Test {
 protected:
  // The model's content is arbitrary, but the WAV must be a real one. The stream closes when this
  // function returns, so the file is complete before a test reads it.
  void SetUp() override {
    config.whisperCli = std::string(VESPERIN_SOURCE_DIR) + "/stand-ins/whisper-cli";
    config.whisperModel = dir.path() + "/model.bin";
    writeFile(config.whisperModel, "model");
    std::ofstream out(wav, std::ios::binary);
    writeWavPcm16(out, std::vector<int16_t>(1600, 5));
  }
  // The variable belongs to the whole test process and is inherited by each recogniser, so leaving
  // it set would change the transcript in later tests.
  void TearDown() override { unsetenv("VESPERIN_STANDIN_TRANSCRIPT"); }

  // Must stay declared before `wav`, whose initialiser calls `dir.path()`.
  TempDir dir;
  SttConfig config;
  const std::string wav = dir.path() + "/in.wav";
};

TEST_F(StandIn, PrintsTheCzechQuestionOrTheGivenTranscript) {
  Transcription t = transcribe(config, wav);
  EXPECT_EQ(t.text, "Ahoj, jak se máš?");
  EXPECT_EQ(t.out, "Transcribing...\nYou: Ahoj, jak se máš?\n");
  EXPECT_EQ(t.err, "");

  setenv("VESPERIN_STANDIN_TRANSCRIPT", "Kolik je hodin?", 1);
  t = transcribe(config, wav);
  EXPECT_EQ(t.text, "Kolik je hodin?");
}

TEST_F(StandIn, FailsOnAMissingModelOrAnUnreadableWav) {
  const std::string notWav = dir.path() + "/not.wav";
  writeFile(notWav, "plain text");
  // A copy, so that the two WAV checks below still have a valid model. Exit code 3 (768) stands
  // for the missing model and 2 (512) for a WAV that is malformed or absent.
  SttConfig noModel = config;
  noModel.whisperModel = dir.path() + "/missing.bin";
  EXPECT_EQ(transcribe(noModel, wav).err, "whisper-cli failed: 768\n");
  EXPECT_EQ(transcribe(config, notWav).err, "whisper-cli failed: 512\n");
  EXPECT_EQ(transcribe(config, dir.path() + "/missing.wav").err, "whisper-cli failed: 512\n");
}

}  // namespace
}  // namespace vesperin
