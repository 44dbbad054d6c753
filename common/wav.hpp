// WAV files: the fixed 44-byte header for 16 kHz mono 16-bit PCM that both
// recorders write, and a reader that walks the RIFF chunks of any WAVE file
// and accepts only uncompressed mono 16-bit PCM.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pcm_format.hpp"

namespace vesperin {

// Writes the 44-byte header for `dataBytes` bytes of 16 kHz mono 16-bit
// PCM (RIFF size dataBytes + 36, in unsigned 32-bit arithmetic).
void writeWavHeader(std::ostream& out, uint32_t dataBytes);

// Writes the 44-byte header followed by the samples, as they are in memory
// (little-endian on the target), in one write. The data size is the byte
// length modulo 2^32. Write errors are left to the caller to notice on `out`.
void writeWavPcm16(std::ostream& out, const std::vector<int16_t>& samples);

// Reads the data chunk of the WAV file at `path` into `pcm`.
// Returns true when the file is mono 16-bit integer PCM and its data chunk
// was read whole. On failure returns false after at most one message on
// standard error. `sampleRate`, `channels` and `bitsPerSample` receive the
// format chunk's fields as they are read, so after a failure they may hold
// the file's values, some of them, or the caller's untouched values; `pcm`
// is changed only once the format is accepted. A data chunk claiming more
// bytes than the file holds fails without allocating for the claim.
bool readWavPcm(const std::string& path, std::vector<uint8_t>& pcm, uint32_t& sampleRate,
                uint16_t& channels, uint16_t& bitsPerSample);

}  // namespace vesperin
