// The robot's light as the node's state shows on it: which calls a sequence
// of states makes, the stop, a failed call, and the colours' setting form.
#include "speak/robot_light.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tts_support.hpp"

namespace vesperin {
namespace {

using State = NodeState;

// The off state reaches the call as an ordinary colour with every channel at zero, so the tests
// compare it like the rest.
const LightColour kOff{0, 0, 0};

// No channel value occurs twice and none is zero, so a recorded colour tells which state it came
// from and can't be mistaken for kOff.
LightConfig lightOn() {
  LightConfig config;
  config.enabled = true;
  config.listening = {1, 2, 3};
  config.thinking = {4, 5, 6};
  config.speaking = {7, 8, 9};
  return config;
}

TEST(RobotLight, ShowsEachChangeOfStateOnce) {
  struct Case {
    const char* name;
    bool enabled;
    std::vector<State> states;
    std::vector<LightColour> calls;
  };
  const LightConfig on = lightOn();
  // The first case comes back to listening after speaking and expects a fourth call: a state is a
  // repeat only when it equals the one shown just before, not one shown earlier.
  const std::vector<Case> cases = {
      {"a turn, then the stop",
       true,
       {State::kListening, State::kThinking, State::kSpeaking, State::kListening, State::kOff},
       {on.listening, on.thinking, on.speaking, on.listening, kOff}},
      {"quiet listening windows repeat no call",
       true,
       {State::kListening, State::kListening, State::kListening, State::kOff},
       {on.listening, kOff}},
      {"off before anything was shown needs no call", true, {State::kOff}, {}},
      {"disabled: no call at all",
       false,
       {State::kListening, State::kThinking, State::kSpeaking, State::kOff},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LightConfig config = on;
    config.enabled = c.enabled;
    std::vector<LightColour> calls;
    // The lambda holds calls by reference, so calls is declared first and outlives the light.
    // Returning 0 counts as success; another value would end the light.
    RobotLight light(config, [&](const LightColour& colour) {
      calls.push_back(colour);
      return int32_t{0};
    });
    test::CapturedOutput output;
    for (const State state : c.states) light.show(state);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(output.err(), "");
  }
}

// Once the node stops, only the light's switching off is still sent.
TEST(RobotLight, AfterAStopOnlyOffIsShown) {
  // Captured by reference, so flipping it between two show() calls changes what the light is told
  // without building a new one.
  bool stopping = false;
  std::vector<LightColour> calls;
  RobotLight light(
      lightOn(),
      [&](const LightColour& colour) {
        calls.push_back(colour);
        return int32_t{0};
      },
      [&] { return stopping; });
  light.show(State::kListening);
  stopping = true;
  light.show(State::kThinking);
  light.show(State::kOff);
  // Three states shown, two calls: thinking differs from listening and would have been sent, had
  // the stop not come first.
  EXPECT_EQ(calls, (std::vector<LightColour>{lightOn().listening, kOff}));
}

// A refused or throwing call is told once, and the light is left alone from
// then on: no further call, no further line.
TEST(RobotLight, AFailedCallIsToldOnceAndEndsTheLight) {
  struct Case {
    const char* name;
    std::function<int32_t()> fail;
    std::string err;
  };
  // The thrown message has a newline and the expected line a space in its place, which keeps each
  // failure to one line of output.
  const std::vector<Case> cases = {
      {"refused", [] { return int32_t{3}; },
       "Robot light failed: LedControl returned 3; the light is left as it is from now on\n"},
      {"throws", []() -> int32_t { throw std::runtime_error("request timed out\nagain"); },
       "Robot light failed: request timed out again; the light is left as it is from now on\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    RobotLight light(lightOn(), [&](const LightColour&) {
      ++calls;
      // Listening succeeds and thinking fails. Later calls would return 0 again, so only the
      // count, still 2 after five states, shows that none was made.
      return calls == 2 ? c.fail() : int32_t{0};
    });
    test::CapturedOutput output;
    for (const State state :
         {State::kListening, State::kThinking, State::kSpeaking, State::kListening, State::kOff}) {
      light.show(state);
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(output.err(), c.err);
    EXPECT_EQ(output.out(), "");
  }
}

TEST(RobotLight, ColoursAreReadAsRedGreenBlue) {
  // Spaces around a number are allowed. "0001" is refused although its value is in range, so the
  // check covers the number's form as well as 0 to 255.
  const std::vector<std::pair<std::string, std::optional<LightColour>>> cases = {
      {"0,255,0", LightColour{0, 255, 0}},
      {" 12 , 0,7 ", LightColour{12, 0, 7}},
      {"255,255,255", LightColour{255, 255, 255}},
      {"256,0,0", std::nullopt},
      {"1,2", std::nullopt},
      {"1,2,3,4", std::nullopt},
      {"1,,3", std::nullopt},
      {"-1,2,3", std::nullopt},
      {"0x10,0,0", std::nullopt},
      {"green", std::nullopt},
      {"0001,0,0", std::nullopt},
  };
  for (const auto& [text, colour] : cases) EXPECT_EQ(parseLightColour(text), colour) << text;
}

}  // namespace
}  // namespace vesperin
