// Runs one command line through the system shell, as system() and popen()
// would, but so that the node keeps seeing its stop signals: system() ignores
// SIGINT and blocks SIGCHLD in the caller while the child runs, and neither
// call can be cut short. Here the shell "/bin/sh -c COMMAND" is started with
// posix_spawn, in the node's own process group, with the default signal
// dispositions and an empty signal mask, and waited for with waitpid.
//
// When a stop is requested (stop_request.hpp) while the command runs, the
// shell is sent SIGTERM at once and SIGKILL if it has not ended a second
// later; the call then returns its status. Blocks the calling thread until
// the shell has ended and been reaped.
#pragma once

#include <string>

namespace vesperin {

// Runs `command`, the child's standard streams those of the node. Returns the
// raw wait status of the shell, or -1 when it could not be started.
int runShell(const std::string& command);

// Runs `command` with its standard output read into `output` (appended, to
// its end), like popen(command, "r") and pclose. Returns the raw wait status,
// or -1 when the shell could not be started (nothing is read then).
int runShellReading(const std::string& command, std::string& output);

// True for a status of runShell that means the shell ended normally with
// exit status 0.
bool ranCleanly(int status);

}  // namespace vesperin
