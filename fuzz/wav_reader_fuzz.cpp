// Fuzz target: arbitrary bytes as a WAV file through readWavPcm.
//
// Each input is written to one memory file that the reader opens by its
// /proc path, so the reader sees a real file without a temporary on disk.
// Checked for every input, besides the sanitizers' own checks:
// - the reader accepts exactly the files that a chunk walk over the bytes in
//   memory accepts, and then returns that walk's data chunk byte for byte;
// - no single allocation during the read exceeds the file's size plus the
//   file stream's own buffer, whatever size a chunk claims.
#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "wav.hpp"

namespace {

// The file stream allocates its buffer (8 KiB in libstdc++) besides what the
// file's content needs.
constexpr std::size_t kStreamAllowance = 16384;

bool measuring = false;
std::size_t largestAllocation = 0;

void recordAllocation(const volatile void*, std::size_t size) {
  if (measuring && size > largestAllocation) largestAllocation = size;
}
void ignoreFree(const volatile void*) {}

uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Expected {
  bool ok = false;
  std::size_t dataOffset = 0;
  std::size_t dataSize = 0;
};

// The outcome the reader must reach, found by walking the chunks of the
// bytes in memory: the first chunks up to the point where a format chunk and
// a data chunk have both been seen, the later format chunk winning.
Expected walkChunks(const uint8_t* data, std::size_t size) {
  Expected result;
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
    return result;
  }
  uint64_t pos = 12;
  bool formatSeen = false;
  bool dataSeen = false;
  uint16_t tag = 0, channels = 0, bits = 0;
  while (!(formatSeen && dataSeen)) {
    if (pos + 8 > size) return result;
    const uint8_t* header = data + pos;
    const uint32_t chunkSize = u32(header + 4);
    const uint64_t body = pos + 8;
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (chunkSize < 16 || body + 16 > size) return result;
      tag = u16(data + body);
      channels = u16(data + body + 2);
      bits = u16(data + body + 14);
      formatSeen = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      result.dataOffset = static_cast<std::size_t>(body);
      result.dataSize = chunkSize;
      dataSeen = true;
    }
    pos = body + chunkSize + (chunkSize % 2);
  }
  result.ok = tag == 1 && channels == 1 && bits == 16 &&
              result.dataOffset + uint64_t{result.dataSize} <= size;
  return result;
}

int memoryFile() {
  static const int fd = memfd_create("wav_reader_fuzz", 0);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader's failure messages would drown the fuzzer's own output.
  std::cerr.rdbuf(nullptr);
  __sanitizer_install_malloc_and_free_hooks(recordAllocation, ignoreFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const int fd = memoryFile();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::perror("writing the memory file");
    std::abort();
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  std::vector<uint8_t> pcm;
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  largestAllocation = 0;
  measuring = true;
  const bool ok = vesperin::readWavPcm(path, pcm, sampleRate, channels, bitsPerSample);
  measuring = false;

  if (largestAllocation > size + kStreamAllowance) {
    std::fprintf(stderr, "allocation of %zu bytes for a file of %zu bytes\n", largestAllocation,
                 size);
    std::abort();
  }
  const Expected expected = walkChunks(data, size);
  if (ok != expected.ok) {
    std::fprintf(stderr, "reader says %d, the chunk walk says %d\n", ok, expected.ok);
    std::abort();
  }
  if (ok && (pcm.size() != expected.dataSize ||
             !std::equal(pcm.begin(), pcm.end(), data + expected.dataOffset))) {
    std::fprintf(stderr, "read %zu bytes, the data chunk holds %zu at offset %zu\n", pcm.size(),
                 expected.dataSize, expected.dataOffset);
    std::abort();
  }
  return 0;
}
