/*
 * Turns the text of the fault switch into one optional fault per call kind. parseFaultSwitch cuts
 * the text at commas and hands each entry to parseEntry, which splits it at colons, looks the call
 * up in the name table and fills that call's slot. The first problem ends the parsing and comes
 * back as a message quoting the entry; entries before it stay stored, so callers must discard or
 * ignore the partial result.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The slot of a fault comes from the Call value, not from the row's position, so rows may be
// reordered freely.
constexpr CallName kCallNames[] = {
    {"channelinit", "ChannelFactory::Init", Call::kChannelInit, false},
    {"clientcreate", "AudioClient construction", Call::kClientCreate, false},
    {"clientinit", "AudioClient::Init", Call::kClientInit, false},
    {"settimeout", "SetTimeout", Call::kSetTimeout, false},
    {"setvolume", "SetVolume", Call::kSetVolume, true},
    {"playstream", "PlayStream", Call::kPlayStream, true},
    {"playstop", "PlayStop", Call::kPlayStop, false},
    {"ledcontrol", "LedControl", Call::kLedControl, true},
};

const CallName* findCall(const std::string& key) {
  for (const CallName& name : kCallNames) {
    if (key == name.key) return &name;
  }
  return nullptr;
}

// A call number of decimal digits only, small enough to count to.
bool parseNumber(const std::string& text, std::size_t& number) {
  // Nine digits give at most 999999999, so the sum below cannot overflow even a 32-bit size_t.
  if (text.empty() || text.size() > 9) return false;
  number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

// The fields of `entry` between its colons.
std::vector<std::string> fields(const std::string& entry) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = entry.find(':', start);
    // Empty fields are kept: "playstop::throw" gives three parts, the middle one empty, which
    // parseNumber then refuses.
    parts.push_back(entry.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// One entry, CALL:NUMBER:ACTION[:MS]. Returns an empty string or what is
// wrong.
std::string parseEntry(const std::string& entry, Faults& faults) {
  const std::vector<std::string> parts = fields(entry);
  if (parts.size() != 3 && parts.size() != 4) return "expected CALL:NUMBER:ACTION[:MS]";
  const std::string& key = parts[0];
  const std::string& numberText = parts[1];
  const std::string& action = parts[2];

  const CallName* name = findCall(key);
  if (name == nullptr) return "unknown call '" + key + "'";
  std::size_t number = 0;
  if (!parseNumber(numberText, number)) return "bad call number '" + numberText + "'";
  std::optional<Fault>& fault = faults[static_cast<std::size_t>(name->call)];
  // Each kind has a single slot, so a repeated call name is refused rather than overwriting the
  // first. This relies on the caller passing in empty faults.
  if (fault) return "a second fault for " + key;
  std::size_t delayMs = 0;
  // The wait is optional for throw and refuse and stays 0 when left out.
  if (parts.size() == 4 &&
      (!parseNumber(parts[3], delayMs) || delayMs > static_cast<std::size_t>(kMaxFaultWaitMs))) {
    return "bad wait '" + parts[3] + "' (milliseconds, at most " + std::to_string(kMaxFaultWaitMs) +
           ")";
  }

  if (action == "throw") {
    // The range covers a single call: "setvolume:2:throw" gives 2 up to 3, which is the third
    // call, as counting starts at 0.
    fault = Fault{number, number + 1, true, 0,
                  "simulated robot fault on " + std::string(name->sdkName) + " call " +
                      std::to_string(number)};
  } else if (action == "refuse" && name->returnsCode) {
    fault = Fault{number, number + 1, false, kRefusedCode, {}};
  } else if (action == "refuse") {
    return std::string(name->sdkName) + " returns no code to refuse with";
  } else if (action == "slow" && parts.size() == 4) {
    // With neither a throw nor a code, enter waits and then returns 0, as for a call without a
    // fault.
    fault = Fault{number, number + 1, false, 0, {}};
  } else if (action == "slow") {
    return "slow needs a wait: CALL:NUMBER:slow:MS";
  } else {
    return "unknown action '" + action + "'";
  }
  // Each branch that did not return has filled the slot, so there is a fault to give the wait to.
  fault->delayMs = static_cast<int64_t>(delayMs);
  return "";
}

}  // namespace

std::string parseFaultSwitch(const std::string& text, Faults& faults) {
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further comma the entry runs to the end of the text, and start then moves past it
    // and ends the loop. A trailing comma adds no entry, but an empty one before another comma is
    // refused.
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
