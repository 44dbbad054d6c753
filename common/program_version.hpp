// The version every program gives for --version: one line, "NAME VERSION",
// the version being the project's own (CMake's project version, compiled in
// as VESPERIN_VERSION), so the programs of one build all name the same one.
#pragma once

#include <string>

namespace vesperin {

// The option that asks for the version.
inline constexpr const char* kVersionOption = "--version";

// The project's version, such as "0.1.0".
inline constexpr const char* kProgramVersion = VESPERIN_VERSION;

// "NAME VERSION\n" for the program called `program`.
inline std::string versionLine(const std::string& program) {
  return program + " " + kProgramVersion + "\n";
}

}  // namespace vesperin
