#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "sim_state.hpp"

namespace robot_sim {
namespace {

// Refused requests answer with this code; the real SDK's codes are its own.
constexpr int32_t kRefusedCode = 1;

struct CallName {
  const char* key;      // as written in the switch
  const char* sdkName;  // as the fault's exception names it
  Call call;
  bool returnsCode;
};

constexpr CallName kCallNames[] = {
    {"channelinit", "ChannelFactory::Init", Call::kChannelInit, false},
    {"clientcreate", "AudioClient construction", Call::kClientCreate, false},
    {"clientinit", "AudioClient::Init", Call::kClientInit, false},
    {"settimeout", "SetTimeout", Call::kSetTimeout, false},
    {"setvolume", "SetVolume", Call::kSetVolume, true},
    {"playstream", "PlayStream", Call::kPlayStream, true},
};

const CallName* findCall(const std::string& key) {
  for (const CallName& name : kCallNames) {
    if (key == name.key) return &name;
  }
  return nullptr;
}

// A call number of decimal digits only, small enough to count to.
bool parseNumber(const std::string& text, std::size_t& number) {
  if (text.empty() || text.size() > 9) return false;
  number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

// One entry, CALL:NUMBER:ACTION. Returns an empty string or what is wrong.
std::string parseEntry(const std::string& entry, Faults& faults) {
  const std::size_t first = entry.find(':');
  const std::size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
  if (second == std::string::npos) return "expected CALL:NUMBER:ACTION";
  const std::string key = entry.substr(0, first);
  const std::string numberText = entry.substr(first + 1, second - first - 1);
  const std::string action = entry.substr(second + 1);

  const CallName* name = findCall(key);
  if (name == nullptr) return "unknown call '" + key + "'";
  std::size_t number = 0;
  if (!parseNumber(numberText, number)) return "bad call number '" + numberText + "'";
  std::optional<Fault>& fault = faults[static_cast<std::size_t>(name->call)];
  if (fault) return "a second fault for " + key;

  if (action == "throw") {
    fault = Fault{number, number + 1, true, 0,
                  "simulated robot fault on " + std::string(name->sdkName) + " call " +
                      std::to_string(number)};
  } else if (action == "refuse" && name->returnsCode) {
    fault = Fault{number, number + 1, false, kRefusedCode, {}};
  } else if (action == "refuse") {
    return std::string(name->sdkName) + " returns no code to refuse with";
  } else {
    return "unknown action '" + action + "'";
  }
  return "";
}

}  // namespace

std::string parseFaultSwitch(const std::string& text, Faults& faults) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string entry = text.substr(start, end - start);
    const std::string problem = parseEntry(entry, faults);
    if (!problem.empty()) {
      return std::string(kFaultSwitchVariable) + ": " + problem + " in '" + entry + "'";
    }
    start = end + 1;
  }
  return "";
}

}  // namespace robot_sim
