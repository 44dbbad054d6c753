// The voice node's top-level object: owns the configuration and runs the
// spoken conversation. Built once by the entry, initialised with the network
// interface from the command line, then run until it returns.
#pragma once

#include <string>

#include "config.hpp"

namespace vesperin {

class Conversation {
 public:
  explicit Conversation(ConversationConfig config);
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // Returns true only when the voice system can run; false after a message
  // on standard error.
  bool init(const std::string& interfaceName);

  // The turn loop. Blocks until the conversation ends.
  void run();

 private:
  ConversationConfig config;
};

}  // namespace vesperin
