// The start-up check that the piper launcher can run, so a missing piper is
// reported when the node starts instead of as "Piper failed" at the first
// reply.
//
// A launcher of the form "INTERPRETER -m MODULE" (the default "python3 -m
// piper") is checked by running INTERPRETER, looked up on PATH, to import
// MODULE: that finds a missing interpreter, a missing module and a module
// whose own imports fail (piper without onnxruntime). Any other launcher is
// taken as it is: the node cannot know how to ask it. Blocks the caller at
// most `limit`; the interpreter is killed when it takes longer. Never throws.
#pragma once

#include <chrono>
#include <string>

namespace vesperin {

inline constexpr std::chrono::milliseconds kPiperCheckLimit{30000};

// Empty when `launcher` can run; otherwise one line saying why not, such as
// "python3 -m piper: ModuleNotFoundError: No module named 'piper'".
std::string piperLauncherProblem(const std::string& launcher,
                                 std::chrono::milliseconds limit = kPiperCheckLimit);

// The lines that tell how to install piper where the default launcher finds
// it: a virtual environment under the base directory, first on PATH.
std::string piperInstallHint();

}  // namespace vesperin
