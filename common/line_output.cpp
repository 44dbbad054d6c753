/*
 * Makes C's stdout hand over its buffer at each line feed.
 */
#include "line_output.hpp"

#include <cstdio>

namespace vesperin {

void makeOutputLineBuffered() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

}  // namespace vesperin
