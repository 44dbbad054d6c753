// The robot's microphone stream as every program sees it (the node and the
// tools): raw PCM of pcm_format.hpp in UDP datagrams sent to a fixed IPv4
// multicast group.
#pragma once

#include <cstddef>

#include "pcm_format.hpp"

namespace vesperin {

inline constexpr const char* kMicGroup = "239.168.123.161";
inline constexpr unsigned short kMicPort = 5555;

// One receive takes at most this many bytes; the rest of a longer datagram
// is lost.
inline constexpr std::size_t kMicReceiveBytes = 5120;

}  // namespace vesperin
