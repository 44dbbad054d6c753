// Makes every line a program prints reach its stream at once, also when
// standard output is a pipe or the systemd journal, so people and scripts can
// follow the node live.
#pragma once

namespace vesperin {

// Switches standard output to line buffering. std::cout writes through C's
// stdout (the streams stay synchronised), so this covers both. Standard
// error is unbuffered already. Call once, before the first output.
void makeOutputLineBuffered();

}  // namespace vesperin
