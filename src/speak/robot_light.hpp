// The robot's light as a sign of what the voice node does: one colour while
// it listens, one while it recognises the utterance and asks the language
// model, one while it speaks (and hears nothing), off once it stops.
//
// RobotLight owns its configuration and the function that sets the robot's
// light (RobotAudio::setLight in the node, a recorder in tests). It makes
// no call at all when the light is not enabled, and one call per change of
// state otherwise. A failed call never fails a turn: the first one is
// reported in one line on standard error, and from then on the light is
// left alone, so a robot that does not answer costs no further waits and
// fills no log. Single-threaded; calls block for as long as setColour does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/config.hpp"

namespace vesperin {

// What the light shows, in the order of a turn.
enum class NodeState { kListening, kThinking, kSpeaking, kOff };

class RobotLight {
 public:
  // Sets the robot's light; returns the robot's result code (0 = accepted).
  // May throw, as the robot's SDK does.
  using SetColour = std::function<int32_t(const LightColour& colour)>;

  // `stopped` (optional) tells that the node is stopping: then only kOff is
  // still shown, so a stop is followed by no other request to the robot.
  RobotLight(LightConfig lightConfig, SetColour setColour, std::function<bool()> stopped = {});

  // Shows `state` unless the light is disabled, already shows it, has
  // failed before, or the node is stopping and `state` is not kOff. kOff
  // is shown only once the light has shown something.
  void show(NodeState state);

 private:
  LightConfig config;
  SetColour setColour;
  std::function<bool()> stopped;
  std::optional<NodeState> shown;
  bool failed = false;
};

// Reads a colour written "R,G,B", each a decimal number from 0 to 255
// (spaces around them allowed). Returns nullopt for anything else.
std::optional<LightColour> parseLightColour(const std::string& text);

// Reads a colour setting written as parseLightColour reads it (a
// SettingReader, settings.hpp): "" when taken, else the line that refuses it.
std::string readLightColour(const std::string& name, const std::string& text, LightColour& value);

// `colour` written "R,G,B", as parseLightColour reads it.
std::string lightColourText(const LightColour& colour);

}  // namespace vesperin
