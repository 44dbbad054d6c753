// Helpers shared by the speech output tests: capturing what the code under
// test writes to std::cout and std::cerr, and a temporary folder with files.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "temp_files.hpp"

namespace vesperin::test {

// PCM bytes that differ from chunk to chunk, so a misplaced slice shows.
inline std::vector<uint8_t> testPcm(std::size_t bytes) {
  std::vector<uint8_t> pcm(bytes);
  for (std::size_t i = 0; i < bytes; ++i) pcm[i] = static_cast<uint8_t>(i * 31 + i / 251);
  return pcm;
}

// Collects std::cout and std::cerr while it lives.
class CapturedOutput {
 public:
  CapturedOutput()
      : oldOut(std::cout.rdbuf(outText.rdbuf())), oldErr(std::cerr.rdbuf(errText.rdbuf())) {}
  ~CapturedOutput() {
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::string out() const { return outText.str(); }
  std::string err() const { return errText.str(); }

 private:
  std::ostringstream outText;
  std::ostringstream errText;
  std::streambuf* oldOut;
  std::streambuf* oldErr;
};

}  // namespace vesperin::test
