// The bounded chat history: it keeps what the request window carries, and a
// request composed from it is byte for byte that of the whole conversation.
#include "chat/chat_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat_request.hpp"
#include "turn/entry.hpp"

namespace vesperin {
namespace {

TEST(ChatHistory, KeepsTheWindowAndComposesAsTheWholeConversation) {
  const LlmConfig config = makeVoiceNodeConfig().llm;
  ChatHistory history;
  std::vector<ChatMessage> conversation;
  // Answered turns, then and there a turn without an answer (two user
  // messages in a row), as the client adds them.
  for (std::size_t added = 1; added <= 300; ++added) {
    const bool user = added % 2 == 1 || added % 7 == 0;
    const ChatMessage message = {user ? "user" : "assistant",
                                 std::string(added % 5 * 100, 'x') + std::to_string(added)};
    history.add(message);
    conversation.push_back(message);
    SCOPED_TRACE(added);
    const std::size_t kept = std::min(added, kHistoryWindow);
    ASSERT_EQ(history.messages().size(), kept);
    EXPECT_EQ(history.messages().front().content, conversation[added - kept].content);
    EXPECT_EQ(history.messages().back().content, conversation.back().content);
    EXPECT_EQ(composeChatRequest(config, history.messages()),
              composeChatRequest(config, conversation));
  }
  EXPECT_TRUE(ChatHistory().messages().empty());
}

TEST(ChatHistory, AWithdrawnExchangeGoesAndNothingElse) {
  const std::vector<ChatMessage> before = {{"user", "a"}, {"assistant", "b"}};
  struct Case {
    std::vector<ChatMessage> added;  // after `before`
    std::string withdrawn;
    std::size_t left;
  };
  const std::vector<Case> cases = {
      {{{"user", "q"}}, "q", 2},                      // asked, no reply yet
      {{{"user", "q"}, {"assistant", "r"}}, "q", 2},  // replied, not yet heard
      {{{"user", "q"}, {"assistant", "r"}}, "x", 4},  // another question: kept
      {{{"user", "q"}}, "a", 3},                      // asked before: kept
  };
  for (const Case& c : cases) {
    ChatHistory history;
    for (const ChatMessage& m : before) history.add(m);
    for (const ChatMessage& m : c.added) history.add(m);
    history.withdraw(c.withdrawn);
    EXPECT_EQ(history.messages().size(), c.left) << c.withdrawn;
    EXPECT_EQ(history.messages()[1].content, "b");
  }
}

}  // namespace
}  // namespace vesperin
