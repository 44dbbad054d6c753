/*
 * Turns the node's state into a colour for the robot and converts colours between settings text
 * and three bytes. show compares each state with the last one it sent and gives up after the first
 * failure, so repeated states cost no request. parseLightColour alone decides which text is a
 * colour; readLightColour adds the refusal line, and lightColourText writes the same form back.
 */
#include "speak/robot_light.hpp"

#include <exception>
#include <iostream>
#include <utility>
#include <vector>

#include "base/error_line.hpp"
#include "base/settings.hpp"
#include "trim.hpp"

namespace vesperin {
namespace {

constexpr const char* kLightFailed = "Robot light failed: ";
constexpr const char* kLightReturned = "LedControl returned ";
constexpr const char* kLightLeftAlone = "; the light is left as it is from now on\n";

constexpr const char* kUnknownFailure = "unknown exception";

constexpr LightColour kOffColour{0, 0, 0};

constexpr const char* kTakesColour = "R,G,B with each of 0 to 255";
constexpr const char* kPartSeparator = ",";
constexpr uint8_t kMaxPart = 255;

// A decimal number from 0 to 255, white space around it allowed.
std::optional<uint8_t> parsePart(const std::string& text) {
  // The range check comes before the cast, so the narrowing to 8 bits cannot change the value.
  const std::optional<int64_t> value = readWholeNumber(trimmed(text), 0, kMaxPart);
  if (!value) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

}  // namespace

RobotLight::RobotLight(LightConfig lightConfig, SetColour setColourFunction,
                       std::function<bool()> stoppedFunction)
    : config(lightConfig),
      setColour(std::move(setColourFunction)),
      stopped(std::move(stoppedFunction)) {}

void RobotLight::show(NodeState state) {
  // An empty `shown` equals no state, so the first state passes this comparison.
  if (!config.enabled || failed || shown == state) return;
  if (state == NodeState::kOff && !shown) return;
  if (state != NodeState::kOff && stopped && stopped()) return;
  const LightColour colour = state == NodeState::kListening  ? config.listening
                             : state == NodeState::kThinking ? config.thinking
                             : state == NodeState::kSpeaking ? config.speaking
                                                             : kOffColour;
  // Noted before the call, so it holds what was asked for, not what the robot accepted. After a
  // failure `failed` blocks every later call, so the two are never confused.
  shown = state;
  std::string problem;
  try {
    const int32_t code = setColour(colour);
    if (code != 0) problem = kLightReturned + std::to_string(code);
  } catch (const std::exception& error) {
    problem = oneLine(error.what());
  } catch (...) {
    // A function that throws something other than a std::exception must not end the turn either.
    problem = kUnknownFailure;
  }
  if (problem.empty()) return;
  failed = true;
  std::cerr << kLightFailed << problem << kLightLeftAlone;
}

std::optional<LightColour> parseLightColour(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(kPartSeparator, start);
    // Empty parts are kept: "1,2," gives "1", "2" and "", and an empty text gives one empty part.
    // The count below then refuses "1,2" and "1,2,3,4", and parsePart judges what each of three
    // parts holds.
    parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  const std::optional<uint8_t> red = parsePart(parts[0]);
  const std::optional<uint8_t> green = parsePart(parts[1]);
  const std::optional<uint8_t> blue = parsePart(parts[2]);
  if (!red || !green || !blue) return std::nullopt;
  return LightColour{*red, *green, *blue};
}

std::string readLightColour(const std::string& name, const std::string& text, LightColour& value) {
  const std::optional<LightColour> colour = parseLightColour(text);
  if (!colour) return refusal(name, kTakesColour, text);
  // Written only once the whole text has been read, so a refused setting leaves the earlier colour
  // in place.
  value = *colour;
  return "";
}

std::string lightColourText(const LightColour& colour) {
  return std::to_string(colour.red) + kPartSeparator + std::to_string(colour.green) +
         kPartSeparator + std::to_string(colour.blue);
}

}  // namespace vesperin
