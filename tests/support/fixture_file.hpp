// Reading the recorded answers and requests under tests/fixtures.
#pragma once

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace vesperin::test {

// The bytes of tests/fixtures/`path`. Throws std::runtime_error when the file
// cannot be read, so a missing fixture never passes as an empty answer.
inline std::string readFixture(const std::string& path) {
  const std::string full = std::string(VESPERIN_SOURCE_DIR) + "/tests/fixtures/" + path;
  std::ifstream in(full, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read fixture " + full);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vesperin::test
