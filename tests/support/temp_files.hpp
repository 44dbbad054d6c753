// Files for tests: a fresh temporary folder removed with everything in it,
// and reading and writing whole files.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace vesperin::test {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vesperin-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    filePath = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(filePath, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return filePath; }
  std::string file(const std::string& name) const { return filePath + "/" + name; }

 private:
  std::string filePath;
};

// The whole content of `path`; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` as the whole content of `path` with permissions `mode`;
// returns the path.
inline std::string writeFile(const std::string& path, const std::string& bytes,
                             mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
  return path;
}

}  // namespace vesperin::test
