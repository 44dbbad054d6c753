// Audio files as the microphone stream carries them: 16 kHz mono signed
// 16-bit little-endian PCM. A WAV file already in that format is read
// directly; any other file ffmpeg reads is converted by it. Shared by the
// tools that play or inspect recordings.
//
// ffmpeg is started without a shell and the path goes behind its "file:"
// protocol, so no file name can change the command or make ffmpeg read from
// elsewhere. Blocks until the file is read or ffmpeg has ended.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesperin {

// Loads the PCM of the file at `path` into `pcm`. Returns false with a
// one-line reason in `error` when the file cannot be opened or ffmpeg cannot
// run or convert it. Prints nothing of its own (ffmpeg's own messages go to
// standard error).
bool loadStreamPcm(const std::string& path, std::vector<uint8_t>& pcm, std::string& error);

// Reads from `fd` until `bytes` bytes are in, the input ends or reading
// fails. Returns the count read (short only at the end), or -1.
ssize_t readFull(int fd, unsigned char* buffer, std::size_t bytes);

}  // namespace vesperin
