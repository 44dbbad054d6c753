/*
 * Writes and reads WAV data through small helpers that move raw fields between memory and a
 * stream. Writing emits the header fields in their fixed order, then the samples. Reading walks
 * the chunks until both the format and the data have been seen, remembering where the data lies
 * instead of loading it. Only after the format and the claimed size pass their checks does it seek
 * back and fill the caller's buffer.
 */
#include "wav.hpp"

#include <cstring>
#include <fstream>
#include <iostream>

namespace vesperin {
namespace {

constexpr const char* kCannotOpen = "Cannot open WAV: ";
constexpr const char* kNotRiff = "Invalid RIFF file\n";
constexpr const char* kNotWave = "Invalid WAVE file\n";
constexpr const char* kMissingChunk = "WAV missing fmt/data chunk\n";
constexpr const char* kBadFormatChunk = "Invalid fmt chunk\n";
constexpr const char* kNotPcm = "WAV is not PCM\n";
constexpr const char* kNotMono = "WAV must be mono, got ";
constexpr const char* kNot16Bit = "WAV must be 16-bit PCM, got ";
constexpr const char* kDataReadFailed = "Failed reading PCM data\n";

// T sets the field's width in the file, so calls name it explicitly: a plain literal 1 would go
// out as a four-byte int.
template <typename T>
void put(std::ostream& out, T value) {
  // Every field is little-endian, which is the target's own byte order.
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
bool get(std::istream& in, T& value) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof value));
}

bool readId(std::istream& in, char (&id)[4]) { return static_cast<bool>(in.read(id, 4)); }

// Compares exactly four bytes because a chunk id has no terminating NUL.
bool isId(const char (&id)[4], const char* expected) { return std::memcmp(id, expected, 4) == 0; }

// Seeking a file past its end need not fail, so an oversized chunk may show only at the next read
// or in the final size check.
void skip(std::istream& in, std::streamoff bytes) { in.seekg(bytes, std::ios::cur); }

}  // namespace

void writeWavHeader(std::ostream& out, uint32_t dataBytes) {
  out.write("RIFF", 4);
  // The RIFF size leaves out its own id and size field, 8 of the 44 header bytes: 3200 data bytes
  // give 3236.
  put<uint32_t>(out, dataBytes + 36);
  out.write("WAVE", 4);
  out.write("fmt ", 4);
  put<uint32_t>(out, 16);
  put<uint16_t>(out, 1);  // integer PCM
  put<uint16_t>(out, kPcmChannels);
  put<uint32_t>(out, kPcmSampleRate);
  put<uint32_t>(out, kPcmBytesPerSecond);                                        // byte rate
  put<uint16_t>(out, static_cast<uint16_t>(kPcmChannels * kPcmBytesPerSample));  // block align
  put<uint16_t>(out, kPcmBitsPerSample);
  out.write("data", 4);
  put<uint32_t>(out, dataBytes);
}

void writeWavPcm16(std::ostream& out, const std::vector<int16_t>& samples) {
  writeWavHeader(out, static_cast<uint32_t>(samples.size() * sizeof(int16_t)));
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
}

bool readWavPcm(const std::string& path, std::vector<uint8_t>& pcm, uint32_t& sampleRate,
                uint16_t& channels, uint16_t& bitsPerSample) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << kCannotOpen << path << "\n";
    return false;
  }

  char id[4];
  if (!readId(in, id) || !isId(id, "RIFF")) {
    std::cerr << kNotRiff;
    return false;
  }
  uint32_t riffSize = 0;  // not compared with the file's length
  if (!get(in, riffSize)) return false;
  if (!readId(in, id) || !isId(id, "WAVE")) {
    std::cerr << kNotWave;
    return false;
  }

  uint16_t formatTag = 0;
  bool formatSeen = false;
  bool dataSeen = false;
  // Kept because the data chunk may come before the format chunk, in which case the walk has to go
  // on past it.
  std::streampos dataPos;
  uint32_t dataSize = 0;
  for (;;) {
    if (!readId(in, id)) {
      std::cerr << kMissingChunk;
      return false;
    }
    uint32_t size = 0;
    if (!get(in, size)) return false;

    if (isId(id, "fmt ")) {
      if (size < 16) {
        std::cerr << kBadFormatChunk;
        return false;
      }
      uint32_t byteRate = 0;
      uint16_t blockAlign = 0;
      if (!get(in, formatTag) || !get(in, channels) || !get(in, sampleRate) || !get(in, byteRate) ||
          !get(in, blockAlign) || !get(in, bitsPerSample)) {
        return false;
      }
      // An extended format chunk is longer than the 16 bytes read here; a size of 18 skips 2 more.
      if (size > 16) skip(in, size - 16);
      formatSeen = true;
    } else if (isId(id, "data")) {
      dataPos = in.tellg();
      dataSize = size;
      skip(in, size);
      dataSeen = true;
    } else {
      skip(in, size);
    }
    // Chunks are padded to an even length, and the size field does not count the pad byte: a
    // 5-byte chunk takes up 6.
    if (size % 2 == 1) skip(in, 1);

    // A failed skip is no error once both chunks are known, since the size check below judges the
    // data.
    if (!in) {
      if (formatSeen && dataSeen) break;
      std::cerr << kMissingChunk;
      return false;
    }
    if (formatSeen && dataSeen) break;
  }

  if (formatTag != 1) {
    std::cerr << kNotPcm;
    return false;
  }
  if (channels != kPcmChannels) {
    std::cerr << kNotMono << channels << "\n";
    return false;
  }
  if (bitsPerSample != kPcmBitsPerSample) {
    std::cerr << kNot16Bit << bitsPerSample << "\n";
    return false;
  }

  // A corrupt header may claim up to 4 GiB; check the claim against what the
  // file still holds before allocating for it.
  in.clear();
  in.seekg(0, std::ios::end);
  const std::streamoff fileSize = in.tellg();
  const std::streamoff available = fileSize - static_cast<std::streamoff>(dataPos);
  // With data at offset 44 in a 1044-byte file, 1000 bytes are available and a claim of 1001
  // fails. A negative fileSize means the position could not be told.
  if (fileSize < 0 || static_cast<std::streamoff>(dataSize) > available) {
    std::cerr << kDataReadFailed;
    return false;
  }

  in.seekg(dataPos);
  pcm.resize(dataSize);
  // An empty data chunk succeeds with an empty pcm, while a failed read leaves pcm already
  // resized.
  if (!in.read(reinterpret_cast<char*>(pcm.data()), dataSize)) {
    std::cerr << kDataReadFailed;
    return false;
  }
  return true;
}

}  // namespace vesperin
