// A trace of both sides of the robot's audio loop as the room saw them: each
// microphone datagram it sent and each piece of PCM the speaker played into
// it, with when. What a voice node heard can be replayed from it in process,
// the same datagrams against the same chunks at the same moments.
//
// A file of records, each: a kind byte, its time (CLOCK_MONOTONIC
// nanoseconds, little-endian int64), a length (little-endian uint32), and
// that many bytes:
//   'M'  a microphone datagram, sent at the time: its PCM
//   'P'  the speaker's PCM of one PlayStream, received at the time: the
//        stream's id, a NUL byte, then the PCM
//   'S'  a PlayStop, at the time the speaker was told: no bytes
//   'V'  the person's voice, at its onset: the room's `voice` event line
//        (room_events.hpp)
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace robot_sim {

struct TraceRecord {
  enum class Kind : char { kMic = 'M', kPlay = 'P', kStop = 'S', kVoice = 'V' };
  Kind kind = Kind::kMic;
  int64_t ns = 0;
  std::string stream;        // kPlay
  std::vector<int16_t> pcm;  // kMic, kPlay
};

class TraceWriter {
 public:
  // Opens `path` anew; false with a message in `error`.
  bool open(const std::string& path, std::string& error);
  void mic(int64_t ns, const int16_t* samples, std::size_t count);
  void play(int64_t ns, const std::string& stream, const std::vector<int16_t>& pcm);
  void stop(int64_t ns);
  void voice(int64_t ns, const std::string& eventLine);
  void flush() { file.flush(); }

 private:
  void record(char kind, int64_t ns, const std::string& head, const int16_t* samples,
              std::size_t count);
  std::ofstream file;
};

// Every record of the trace at `path`, in order; false with a message in
// `error` when it cannot be read or is cut short (a room still writing it),
// `records` then holding those before the cut.
bool readTrace(const std::string& path, std::vector<TraceRecord>& records, std::string& error);

}  // namespace robot_sim
