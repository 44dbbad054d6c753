/*
 * Reads named settings through a replaceable lookup function, so the same parsing works on the
 * process environment or on an empty one.
 */
#include "settings.hpp"

#include <cstdlib>

namespace vesperin {

EnvironmentLookup processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, since a later change to the environment may invalidate getenv's pointer.
    return std::string(value);
  };
}

EnvironmentLookup emptyEnvironment() {
  return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

std::optional<std::string> settingValue(const EnvironmentLookup& environment,
                                        const std::string& name) {
  std::optional<std::string> value = environment(name);
  // A variable set to nothing counts as unset, so readOnOffSetting takes it as off.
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
  // `value` keeps what it had; only `error` is written. The match is exact, so "ON" ends here.
  error = name + " must be on or off, got '" + *text + "'";
  return false;
}

}  // namespace vesperin
