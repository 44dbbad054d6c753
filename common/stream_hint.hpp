// What a program tells the user when the robot's microphone stream does not
// arrive on an interface: the likely causes, each with the command that
// shows or mends it. Shared by the programs that wait for the stream, so
// they all say the same. Pure text; prints nothing.
#pragma once

#include <string>

namespace vesperin {

// "Nothing has arrived on NAME for N s. Likely causes:" (or "The stream
// stopped: nothing has arrived ..." when audio had come before), then one
// line per cause, each ending in a line feed.
std::string nothingArrivedHint(const std::string& interfaceName, bool hadAudio, int seconds);

}  // namespace vesperin
