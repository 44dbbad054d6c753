// The voice node's command line: the usage text and the configuration the
// entry hands to the Conversation. Pure functions, so the entry's decisions
// can be checked without starting the node.
#pragma once

#include <string>
#include <vector>

#include "config.hpp"

namespace vesperin {

// The usage text written to standard error when the interface argument is
// missing; `program` is the name the program was invoked as (argv[0]).
std::string usageText(const std::string& program);

// The configuration the voice node runs with: the record defaults overlaid
// with the node's values and the optional positional arguments.
// REQUIRES: `args` holds the arguments after the program name and after the
// interface name (whisper_cli, whisper_model, llm_url); later ones are ignored.
ConversationConfig makeVoiceNodeConfig(const std::vector<std::string>& args);

}  // namespace vesperin
