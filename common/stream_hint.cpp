/*
 * Builds the whole hint by string concatenation, choosing the opening from whether audio had come
 * before and repeating the interface name inside the suggested commands.
 */
#include "stream_hint.hpp"

#include "mic_stream.hpp"

namespace vesperin {
namespace {

constexpr const char* kStreamStopped = "The stream stopped: nothing has arrived on ";
constexpr const char* kNothingArrived = "Nothing has arrived on ";
constexpr const char* kLikelyCauses = ". Likely causes:\n";
constexpr const char* kCauseNotStreaming =
    "  - the robot is not streaming its microphone (is it on, and not asleep?)\n";

}  // namespace

std::string nothingArrivedHint(const std::string& interfaceName, bool hadAudio, int seconds) {
  const std::string& name = interfaceName;
  // The parentheses are needed because + binds tighter than ?:. With hadAudio false, eth0 and 5,
  // head becomes "Nothing has arrived on eth0 for 5 s".
  const std::string head = (hadAudio ? kStreamStopped : kNothingArrived) + name + " for " +
                           std::to_string(seconds) + " s";
  return head + kLikelyCauses + kCauseNotStreaming + "  - " + name +
         " is not on the robot's network 192.168.123.0/24 (ip addr show " + name + ")\n" +
         "  - no multicast route for it (ip route add 224.0.0.0/4 dev " + name + ")\n" +
         "  - a firewall drops UDP port " + std::to_string(kMicPort) + "\n";
}

}  // namespace vesperin
