// White space around a text, as the programs take it off a transcript or a
// sentence before they show or speak it.
#pragma once

#include <string>

namespace vesperin {

// `text` without the spaces, tabs, carriage returns and line feeds at its
// start and end; everything between is kept. All white space gives "".
std::string trimmed(const std::string& text);

}  // namespace vesperin
