// Whether the files the node starts or reads are there: a regular file, and
// a program the shell would find and could run. Shared by the start-up
// checks and the readiness check, so both judge a path the same way. Pure
// look-ups of the file system; nothing is started or printed.
#pragma once

#include <string>

namespace vesperin {

// True when `path` names a regular file (after links).
bool isRegularFile(const std::string& path);

// True when the shell would find `command` and may run it: a path with a
// '/' must be an executable regular file; a bare name is looked up in each
// directory of PATH in turn (an empty entry is the current directory).
bool isExecutableCommand(const std::string& command);

}  // namespace vesperin
