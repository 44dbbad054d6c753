/*
 * Turns the room's log lines back into events: the text is cut into lines, the first word of each
 * must be a known kind, and the words after it become the number or named fields. Values stay text
 * until integer() converts one.
 */
#include "room_events.hpp"

#include <cstdlib>
#include <sstream>

namespace robot_sim {

int64_t RoomEvent::integer(const std::string& name, int64_t fallback) const {
  const auto found = fields.find(name);
  if (found == fields.end() || found->second.empty()) return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(found->second.c_str(), &end, 10);
  // Text with anything after the digits, such as 12ms, gives the fallback.
  return *end == '\0' ? value : fallback;
}

const std::string& RoomEvent::text(const std::string& name) const {
  // Static, so that the reference returned for a missing field stays valid.
  static const std::string none;
  const auto found = fields.find(name);
  return found == fields.end() ? none : found->second;
}

std::optional<RoomEvent> parseRoomEvent(const std::string& input) {
  std::string line = input;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  RoomEvent event;
  std::size_t at = line.find(' ');
  event.kind = line.substr(0, at);
  const bool known = event.kind == kRoomEventStart || event.kind == kRoomEventReply ||
                     event.kind == kRoomEventStop || event.kind == kRoomEventVoice ||
                     event.kind == kRoomEventEnded || event.kind == kRoomEventLate;
  if (!known || at == std::string::npos) return std::nullopt;
  while (at != std::string::npos) {
    const std::size_t from = at + 1;
    if (line.compare(from, 5, "name=") == 0) {
      event.fields["name"] = line.substr(from + 5);
      break;
    }
    at = line.find(' ', from);
    // At the last word `at` is npos, which as a length takes the rest of the line and then ends
    // the loop.
    const std::string word = line.substr(from, at == std::string::npos ? at : at - from);
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
      char* end = nullptr;
      event.number = static_cast<int>(std::strtol(word.c_str(), &end, 10));
      // The test for an empty word is needed because strtol stops at its terminator too; a doubled
      // or trailing space therefore rejects the line.
      if (word.empty() || *end != '\0') return std::nullopt;
    } else {
      event.fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
  }
  return event;
}

std::vector<RoomEvent> parseRoomEvents(const std::string& text) {
  std::vector<RoomEvent> events;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (auto event = parseRoomEvent(line)) events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace robot_sim
