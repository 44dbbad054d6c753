/*
 * Keeps the one process-wide simulation state and decides how a simulated call ends. enter numbers
 * the call within its kind and looks in that kind's fault slot, which the environment switch,
 * applyFaultSwitch or the failWith functions fill. Tests read what happened through calls and
 * clear it with reset.
 */
#include "robot_sim/control.hpp"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "sim_state.hpp"

namespace robot_sim {
namespace {

std::size_t slot(Call call) { return static_cast<std::size_t>(call); }

// Blocks the calling thread for `ms`, as a request waiting for its answer
// does: signals do not cut it short.
void block(int64_t ms) {
  timespec want{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec left{};
  while (nanosleep(&want, &left) == -1 && errno == EINTR) want = left;
}

}  // namespace

SimState::SimState() {
  const char* text = std::getenv(kFaultSwitchVariable);
  if (text != nullptr) {
    switchError = parseFaultSwitch(text, faults);
    // Parsing stops at the bad entry with earlier ones already stored, so a rejected switch is
    // emptied as a whole.
    if (!switchError.empty()) faults = {};
  }
}

SimState& state() {
  static SimState instance;
  return instance;
}

int32_t enter(Call call) {
  SimState& s = state();
  // Numbers start at 0, and a call is counted even when no fault applies or it goes on to throw.
  const std::size_t number = s.counts[slot(call)]++;
  const std::optional<Fault>& fault = s.faults[slot(call)];
  if (!fault || number < fault->fromCall || number >= fault->untilCall) return 0;
  if (fault->delayMs > 0) block(fault->delayMs);
  if (fault->throws) throw std::runtime_error(fault->message);
  return fault->code;
}

void logRequest(const std::string& line) {
  const char* path = std::getenv(kCallLogVariable);
  if (path == nullptr || *path == '\0') return;
  std::ofstream log(path, std::ios::app);
  log << line << "\n";
}

void failWithCode(Call call, int32_t code, std::size_t fromCall) {
  // Replaces the kind's earlier fault but leaves its count running: after three calls, a fromCall
  // of 0 hits the next one, number 3, and those after it.
  state().faults[slot(call)] = Fault{fromCall, SIZE_MAX, false, code, {}};
}

void failWithException(Call call, const std::string& message, std::size_t fromCall) {
  state().faults[slot(call)] = Fault{fromCall, SIZE_MAX, true, 0, message};
}

std::string applyFaultSwitch(const std::string& text) {
  // Parsed aside first, so a bad text changes no active fault; a good one replaces just the kinds
  // it names.
  Faults parsed;
  const std::string error = parseFaultSwitch(text, parsed);
  if (!error.empty()) return error;
  for (std::size_t i = 0; i < kCallKinds; ++i) {
    if (parsed[i]) state().faults[i] = parsed[i];
  }
  return "";
}

void fixClock(uint64_t ms) { state().fixedClock = ms; }

const CallLog& calls() { return state().log; }

void reset() {
  SimState& s = state();
  const std::size_t alive = s.log.clientsAlive;
  s.log = CallLog{};
  s.log.clientsAlive = alive;
  // The environment switch is not read again, since the state is constructed once per process.
  s.faults = {};
  s.switchError.clear();
  s.counts = {};
  s.fixedClock.reset();
  s.speaker.restart();
}

}  // namespace robot_sim
