// The lines robot-room logs on its standard output, one per event, and a
// reader for them, so the tests and the benchmarks that drive the room know
// when the robot's voice and the person's reached the microphone. Every
// line is a kind, for some kinds a number, then NAME=VALUE fields; a
// `name=` field, when there is one, comes last and takes the rest of the
// line. Times are CLOCK_MONOTONIC nanoseconds, offsets samples of the
// microphone stream counted from its first one (16 kHz):
//
//   room origin_ns=NS rate=16000
//       the stream's sample 0 is heard at NS
//   reply N stream=ID play_ns=NS delay_ms=MS echo_offset=S
//       reply N (from 1) started playing at NS; its echo starts at sample S
//   stop reply=N at_ns=NS echo_end_offset=S
//       a PlayStop at NS during or after reply N (0: before any); the
//       reply's direct echo ends at sample S (the tail rings on a little)
//   voice N start_ns=NS offset=S onset_ns=NS onset_offset=S end_offset=S gain_db=DB name=PATH
//       the person's utterance N (from 1): its file starts at sample S, its
//       sound (the first 10 ms within 20 dB of its loudest) at onset_offset,
//       and it ends before end_offset
//   ended reply=N echo_end_offset=S
//       the direct echo of reply N has been heard to sample S (a reply whose
//       chunks come with gaps ends more than once; its tail rings on)
//   late reply=N missed_ms=MS
//       audio of reply N came after its echo was due; that much was not heard
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace robot_sim {

inline constexpr const char* kRoomEventStart = "room";
inline constexpr const char* kRoomEventReply = "reply";
inline constexpr const char* kRoomEventStop = "stop";
inline constexpr const char* kRoomEventVoice = "voice";
inline constexpr const char* kRoomEventEnded = "ended";
inline constexpr const char* kRoomEventLate = "late";

struct RoomEvent {
  std::string kind;
  int number = 0;  // of a reply or a voice; 0 for the other kinds
  std::map<std::string, std::string> fields;

  // A field as a number; `fallback` when it is missing or not a number.
  int64_t integer(const std::string& name, int64_t fallback = -1) const;
  const std::string& text(const std::string& name) const;
};

// The event of one line (its line feed optional); nothing for a line that
// is not one.
std::optional<RoomEvent> parseRoomEvent(const std::string& line);
// Every event in `text`, in order, other lines passed over.
std::vector<RoomEvent> parseRoomEvents(const std::string& text);

}  // namespace robot_sim
