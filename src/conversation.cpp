#include "conversation.hpp"

#include <iostream>
#include <utility>

namespace vesperin {

Conversation::Conversation(ConversationConfig config) : config(std::move(config)) {}

bool Conversation::init(const std::string& interfaceName) {
  (void)interfaceName;
  std::cerr << "The voice system is not built yet: speech input, the language model client and "
               "speech output are missing\n";
  return false;
}

void Conversation::run() {}

}  // namespace vesperin
