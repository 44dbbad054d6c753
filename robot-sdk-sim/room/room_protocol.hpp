// What the simulated robot's room (robot-room) is told over its local
// socket: the simulated speaker hands it what it actually plays and when,
// and a test or a benchmark steers it. One line per message, fields
// separated by single spaces; only `play` carries bytes after its line.
//
//   play STREAM PLAY_NS BYTES\n<BYTES of 16 kHz mono s16le PCM>
//        the speaker starts playing these samples at CLOCK_MONOTONIC
//        PLAY_NS; a STREAM id other than the one before starts a new reply
//   stop AT_NS
//        PlayStop at CLOCK_MONOTONIC AT_NS: what was not played by then is
//        never heard
//   say GAIN_DB WHEN PATH
//        the person says the audio file PATH at GAIN_DB; WHEN is "now",
//        "+MS" (MS milliseconds from now) or "play+MS" (MS milliseconds after
//        the next reply's first sample starts playing)
//   delay MS[,MS...]
//        the echo delays of the replies that have not started, in turn
//   quit
//        the room ends
#pragma once

#include <cstddef>

namespace robot_sim {

// The environment variable naming the room's socket. The simulated speaker
// connects to it when it names one; robot-room listens on it by default.
inline constexpr const char* kRoomSocketVariable = "R1_SIM_ROOM";

inline constexpr const char* kRoomPlay = "play";
inline constexpr const char* kRoomStop = "stop";
inline constexpr const char* kRoomSay = "say";
inline constexpr const char* kRoomDelay = "delay";
inline constexpr const char* kRoomQuit = "quit";

// The "WHEN" forms of `say`.
inline constexpr const char* kRoomNow = "now";
inline constexpr const char* kRoomAfterPlay = "play+";

// The longest line and the most PCM one `play` may carry (ten minutes).
inline constexpr std::size_t kRoomMaxLine = 4096;
inline constexpr std::size_t kRoomMaxPlayBytes = 600 * 32000;

}  // namespace robot_sim
