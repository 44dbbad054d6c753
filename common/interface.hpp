// Lookup of a local network interface's IPv4 address, needed to join the
// robot's microphone multicast group on the right interface.
#pragma once

#include <string>

namespace vesperin {

// Returns the first IPv4 address (dotted quad) that the system lists for the
// interface named exactly `name`, whether the interface is up or not.
// Returns an empty string when the interface list cannot be read, when no
// interface has that name (an empty name matches none) or when it has no
// IPv4 address. Prints nothing.
std::string findInterfaceIpv4(const std::string& name);

}  // namespace vesperin
