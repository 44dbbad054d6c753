// Escaping of values that the voice node places inside quoted words of a
// shell command line, so that no path can change what the shell runs. For
// ordinary values (no special characters) the result equals the input, so
// the commands read exactly as written.
#pragma once

#include <string>

namespace vesperin {

// For use between double quotes: puts a backslash before each of the four
// characters the shell still interprets there: " \ $ and `.
std::string escapeInDoubleQuotes(const std::string& value);

// For use between single quotes: writes each single quote as '\'' (close the
// quote, an escaped quote, open again). Nothing else is special there.
std::string escapeInSingleQuotes(const std::string& value);

}  // namespace vesperin
