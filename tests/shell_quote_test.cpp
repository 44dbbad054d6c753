#include "base/shell_quote.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace vesperin {
namespace {

// What the shell makes of `command`, as printf prints its arguments.
std::string shellWords(const std::string& command) {
  FILE* pipe = popen(("printf '[%s]' " + command).c_str(), "r");
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

TEST(ShellQuote, OrdinaryValuesAreUnchanged) {
  EXPECT_EQ(escapeInDoubleQuotes("/opt/vesperin/whisper.cpp/build/bin/whisper-cli"),
            "/opt/vesperin/whisper.cpp/build/bin/whisper-cli");
  EXPECT_EQ(escapeInSingleQuotes("/tmp/r1_tts.wav"), "/tmp/r1_tts.wav");
  EXPECT_EQ(escapeInDoubleQuotes(""), "");
  EXPECT_EQ(escapeInSingleQuotes(""), "");
}

TEST(ShellQuote, EveryValueReachesTheProgramAsOneUnchangedWord) {
  const std::vector<std::string> values = {
      "a\"b", "a\\b", "a$HOME",       "a`id`b",  "$(touch /tmp/x)",
      "it's", "''",   "a b;c|d&e\nf", "\\\"$`'",
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(shellWords("\"" + escapeInDoubleQuotes(v) + "\""), "[" + v + "]");
    EXPECT_EQ(shellWords("'" + escapeInSingleQuotes(v) + "'"), "[" + v + "]");
  }
}

}  // namespace
}  // namespace vesperin
