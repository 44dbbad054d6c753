// The node's settings from its environment: the TALVANE_* variables that the
// service's environment file sets, read the same way when the node is started
// by hand. A setting that is unset or empty counts as not given.
//
// The lookup is a function so that tests can hand in a table instead of the
// process environment; nothing here reads the environment on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vesperin {

// Returns the value of the variable `name`, or nullopt when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The lookup of the process environment (getenv).
EnvironmentLookup processEnvironment();

// A lookup that finds nothing: every setting takes its default.
EnvironmentLookup emptyEnvironment();

// The value of the setting `name`: nullopt when it is unset or empty.
std::optional<std::string> settingValue(const EnvironmentLookup& environment,
                                        const std::string& name);

// Reads an on/off setting. Unset, empty or "off" is false, "on" is true.
// Returns false and sets `error` to one line naming the setting and the values
// it takes for anything else; `value` is then unchanged.
bool readOnOffSetting(const EnvironmentLookup& environment, const std::string& name, bool& value,
                      std::string& error);

// The most seconds a time-limit setting takes: one day.
inline constexpr int32_t kMaxLimitSeconds = 86400;

// Reads a time limit in whole seconds, 1 to kMaxLimitSeconds. Unset or empty
// leaves `seconds` as it is. Returns false and sets `error` to one line
// naming the setting and the values it takes for anything else; `seconds`
// is then unchanged.
bool readSecondsSetting(const EnvironmentLookup& environment, const std::string& name,
                        int32_t& seconds, std::string& error);

}  // namespace vesperin
