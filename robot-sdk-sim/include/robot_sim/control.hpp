// Test-only control of the simulated robot (the SDK headers under unitree/):
// makes chosen SDK calls fail or take their time, fixes the SDK clock, and
// tells what the calls were given. Only tests include this header; the voice node never does.
//
// State lives for the whole process until reset(). Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace robot_sim {

// The SDK calls a fault can be attached to.
enum class Call {
  kChannelInit,   // ChannelFactory::Init
  kClientCreate,  // AudioClient construction
  kClientInit,    // AudioClient::Init
  kSetTimeout,    // AudioClient::SetTimeout
  kSetVolume,     // AudioClient::SetVolume
  kPlayStream,    // AudioClient::PlayStream
  kPlayStop,      // AudioClient::PlayStop
  kLedControl,    // AudioClient::LedControl
};

// Makes the call of that kind numbered `fromCall` (0 = the first since the
// last reset) and every later one return `code` instead of 0. Only SetVolume,
// PlayStream and LedControl return codes; for the other calls this has no
// effect.
// A refused PlayStream plays nothing.
void failWithCode(Call call, int32_t code, std::size_t fromCall = 0);

// Makes the call of that kind numbered `fromCall` and every later one throw
// std::runtime_error(message) before doing anything else.
void failWithException(Call call, const std::string& message, std::size_t fromCall = 0);

// The environment variable through which a separate process, the voice node
// itself, gets faults: read once, when the simulation first starts.
inline constexpr const char* kFaultSwitchVariable = "R1_SIM_FAULTS";

// Installs the faults that `text` describes, in the form R1_SIM_FAULTS takes:
// entries CALL:NUMBER:ACTION[:MS] separated by commas, where CALL is
// channelinit, clientcreate, clientinit, settimeout, setvolume, playstream,
// playstop or ledcontrol; NUMBER is the call of that kind, counted from 0,
// that alone gets the fault; ACTION is refuse (result code 1; only
// setvolume, playstream and ledcontrol), throw (std::runtime_error
// "simulated robot fault on CALL call NUMBER", with the SDK's name of the
// call) or slow (the call succeeds); MS, at most kMaxFaultWaitMs, is how long
// the call blocks first, as a request to a busy service does (slow needs
// it). An empty text installs nothing.
// Returns an empty string on success, replacing earlier faults of the calls
// named; otherwise changes nothing and returns what is wrong.
std::string applyFaultSwitch(const std::string& text);

// The longest time a fault of the switch may make a call block.
inline constexpr int64_t kMaxFaultWaitMs = 600000;

// The environment variable naming the file that every request of the audio
// client is appended to, one line each, when it starts.
inline constexpr const char* kCallLogVariable = "R1_SIM_LOG";

// GetCurrentTimeMillisecond returns `ms` from now on.
void fixClock(uint64_t ms);

struct PlayedChunk {
  std::string appName;
  std::string streamId;
  std::size_t bytes = 0;
};

// A colour given to LedControl.
struct LightColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const LightColour& other) const {
    return red == other.red && green == other.green && blue == other.blue;
  }
};

// What the SDK calls were given since the last reset, failed calls included
// (except a client construction that threw, which made no client).
struct CallLog {
  std::vector<int32_t> channelDomains;
  std::vector<std::string> channelInterfaces;
  std::size_t clientsCreated = 0;
  std::size_t clientsAlive = 0;  // constructed and not yet destroyed
  std::size_t clientInits = 0;
  std::vector<float> timeouts;
  std::vector<uint8_t> volumes;
  std::vector<PlayedChunk> chunks;
  std::vector<std::string> playStops;  // the application names, in order
  std::vector<LightColour> lights;
};
const CallLog& calls();

// Forgets faults (those of R1_SIM_FAULTS too), the log (the count of live clients stays true), the
// fixed clock and the speaker: the next accepted chunk reads R1_SIM_SPEAKER again and starts a new
// file.
void reset();

}  // namespace robot_sim
