// talvane, the voice node: listens to the robot's microphone, has the
// utterance transcribed, asks the language model and speaks the reply.
#include <iostream>
#include <string>
#include <vector>

#include "conversation.hpp"
#include "entry.hpp"
#include "line_output.hpp"

namespace {

constexpr const char* kInitFailed = "Failed to initialize voice system\n";

}  // namespace

int main(int argc, char** argv) {
  vesperin::makeOutputLineBuffered();
  if (argc < 2) {
    std::cerr << vesperin::usageText(argv[0]);
    return 1;
  }
  const std::string interfaceName = argv[1];
  const std::vector<std::string> optional(argv + 2, argv + (argc < 5 ? argc : 5));
  const vesperin::VoiceNodeSetup setup =
      vesperin::resolveVoiceNode(optional, vesperin::processEnvironment());
  if (!setup.errors.empty()) {
    for (const std::string& line : setup.errors) std::cerr << line << '\n';
    std::cerr << kInitFailed;
    return 1;
  }
  const vesperin::ConversationConfig& config = setup.config;

  int status = 0;
  {
    vesperin::Conversation conversation(config);
    if (!conversation.init(interfaceName)) {
      std::cerr << kInitFailed;
      status = 1;
    } else {
      conversation.run();
    }
  }
  return status;
}
