/*
 * Looks settings up by name through a replaceable lookup and reads their text as a switch or as
 * seconds. Both readers go through settingValue, so an empty variable counts as one not given; on
 * refused text they return false, fill `error` and leave the value untouched.
 */
#include "settings.hpp"

#include <cstdlib>

namespace vesperin {

EnvironmentLookup processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    // Tested first, since building a std::string from a null pointer is undefined.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

EnvironmentLookup emptyEnvironment() {
  return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

std::optional<std::string> settingValue(const EnvironmentLookup& environment,
                                        const std::string& name) {
  std::optional<std::string> value = environment(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool readOnOffSetting(const EnvironmentLookup& environment, const std::string& name, bool& value,
                      std::string& error) {
  const std::optional<std::string> text = settingValue(environment, name);
  if (!text || *text == "off") {
    value = false;
    return true;
  }
  if (*text == "on") {
    value = true;
    return true;
  }
  error = name + " must be on or off, got '" + *text + "'";
  return false;
}

bool readSecondsSetting(const EnvironmentLookup& environment, const std::string& name,
                        int32_t& seconds, std::string& error) {
  const std::optional<std::string> text = settingValue(environment, name);
  // `seconds` keeps the caller's value here, whereas the on/off reader sets false.
  if (!text) return true;
  int64_t value = 0;
  // At most six digits keep `value` far from overflow. Once a character fails, `digits` stays
  // false: "12a" stops at 12 and is refused.
  bool digits = text->size() <= 6;
  for (const char c : *text) {
    if (c < '0' || c > '9') digits = false;
    if (digits) value = value * 10 + (c - '0');
  }
  if (!digits || value < 1 || value > kMaxLimitSeconds) {
    error = name + " must be a whole number of seconds from 1 to " +
            std::to_string(kMaxLimitSeconds) + ", got '" + *text + "'";
    return false;
  }
  seconds = static_cast<int32_t>(value);
  return true;
}

}  // namespace vesperin
