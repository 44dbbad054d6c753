#include "base/setting_names.hpp"

namespace vesperin {
namespace {

constexpr const char* kServiceHintStart = " (for the service: ";
constexpr const char* kServiceHintIn = " in ";
constexpr const char* kServiceHintEnd = ")";

}  // namespace

std::string serviceSettingHint(const char* name) {
  return std::string(kServiceHintStart) + name + kServiceHintIn + kServiceSettingsFile +
         kServiceHintEnd;
}

}  // namespace vesperin
