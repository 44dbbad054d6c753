// The chat history of a conversation, bounded by what a request carries:
// only the last kHistoryWindow messages are ever sent (composeChatRequest),
// so only they are kept. Adding a message beyond the window lets the oldest
// one go, so memory stays flat however long the conversation runs, and every
// request body is the same as that of the whole history.
//
// A plain value: copies are independent histories. Not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "chat/chat_message.hpp"
#include "chat/chat_request.hpp"

namespace vesperin {

class ChatHistory {
 public:
  // Appends `message` as the newest; the oldest goes when there are more
  // than kHistoryWindow.
  void add(ChatMessage message) {
    if (kept.size() == kHistoryWindow) kept.erase(kept.begin());
    kept.push_back(std::move(message));
  }

  // The newest assistant message becomes `content`: what of the reply was
  // heard. Added when the newest message is the user's (a reply cut off
  // before it was complete), removed when `content` is empty.
  void keepReplyAs(std::string content) {
    const bool replied = !kept.empty() && kept.back().role == "assistant";
    if (replied && content.empty()) {
      kept.pop_back();
    } else if (replied) {
      kept.back().content = std::move(content);
    } else if (!content.empty()) {
      add({"assistant", std::move(content)});
    }
  }

  // The exchange that began with the person's `userText` is taken back, as
  // if it had never been asked: the newest messages, the reply (when there
  // is one) and the person's text before it, go. Nothing else changes.
  void withdraw(const std::string& userText) {
    std::size_t end = kept.size();
    if (end > 0 && kept[end - 1].role == "assistant") --end;
    if (end == 0 || kept[end - 1].role != "user" || kept[end - 1].content != userText) return;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(end - 1), kept.end());
  }

  // The messages kept, oldest first: the last kHistoryWindow added (all of
  // them when there were fewer).
  const std::vector<ChatMessage>& messages() const { return kept; }

 private:
  std::vector<ChatMessage> kept;
};

}  // namespace vesperin
