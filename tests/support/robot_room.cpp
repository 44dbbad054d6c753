/*
 * Runs the robot-room program as a child process and turns its text log into events that callers
 * can wait for and index. Commands go out as single lines over a Unix socket, while answers come
 * back only through the child's standard output, which is parsed afresh on every query. The
 * constructor therefore has to see the start event before it connects, and a command's outcome is
 * found by watching the log grow. Separate helpers make the audio such a room plays: they
 * synthesise speech, measure its level without the pauses and scale it to a wanted level.
 */
#include "robot_room.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "audio_file.hpp"
#include "robot_net.hpp"
#include "room_protocol.hpp"
#include "wav.hpp"

namespace vesperin::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 10s;
constexpr auto kEventLimit = 10s;

// The environment variable overrides the default, so a differently named interface needs no
// rebuild.
std::string robotInterface() {
  const char* name = std::getenv("VESPERIN_ROBOT_IF");
  return name ? name : "vrobot";
}

std::string decibels(double db) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", db);
  return text;
}

// Joins the delays with commas, the form shared by the command line and the delay command: {250,
// 400} gives "250,400", and no delays give an empty string.
std::string delayList(const std::vector<int64_t>& delaysMs) {
  std::string list;
  for (const int64_t ms : delaysMs) list += (list.empty() ? "" : ",") + std::to_string(ms);
  return list;
}

}  // namespace

RobotRoom::RobotRoom(const RoomSetup& wanted) : setup(wanted) {
  if (!inRobotNet()) throw std::runtime_error("the room needs the private robot network");
  const robot_sim::RoomSettings& s = setup.settings;
  std::vector<std::string> argv = {VESPERIN_ROBOT_ROOM,
                                   "--socket",
                                   setup.socketPath,
                                   "--delay",
                                   delayList(s.delaysMs),
                                   "--delay-in",
                                   s.delayInQueue ? "queue" : "room",
                                   "--echo",
                                   decibels(s.echoDb),
                                   "--reverb",
                                   std::to_string(s.reverbMs),
                                   "--reverb-level",
                                   decibels(s.reverbDb),
                                   "--seed",
                                   std::to_string(s.seed),
                                   "--noise",
                                   s.noiseDb < robot_sim::kNoNoiseDb ? "off" : decibels(s.noiseDb)};
  // Each option is added together with its value and only when a path is set, so the room never
  // gets an option with an empty path.
  if (!setup.recordPath.empty()) {
    argv.push_back("--record");
    argv.push_back(setup.recordPath);
  }
  if (!setup.tracePath.empty()) {
    argv.push_back("--trace");
    argv.push_back(setup.tracePath);
  }
  argv.push_back(robotInterface());
  // The room's settings come from this command line alone.
  room = std::make_unique<ChildProcess>(
      argv, std::map<std::string, std::string>{{robot_sim::kRoomSocketVariable, ""},
                                               {"ROBOT_ROOM_DELAY", ""},
                                               {"ROBOT_ROOM_DELAY_IN", ""},
                                               {"ROBOT_ROOM_ECHO", ""},
                                               {"ROBOT_ROOM_REVERB", ""},
                                               {"ROBOT_ROOM_REVERB_LEVEL", ""},
                                               {"ROBOT_ROOM_NOISE", ""},
                                               {"ROBOT_ROOM_SEED", ""}});
  // Once this wait succeeds at least one start event is in the log, which is what makes front()
  // below valid.
  if (!waitForEvents(robot_sim::kRoomEventStart, 1, kStartLimit)) {
    throw std::runtime_error("robot-room did not start:\n" + room->out() + room->err());
  }
  origin = events(robot_sim::kRoomEventStart).front().integer("origin_ns");

  // Close-on-exec keeps programs started later, such as a node or espeak-ng, from inheriting the
  // control connection.
  control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array holds leaves the last byte at the zero set above, so the
  // path stays terminated.
  std::strncpy(address.sun_path, setup.socketPath.c_str(), sizeof address.sun_path - 1);
  if (control < 0 || connect(control, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot reach robot-room at " + setup.socketPath);
  }
}

RobotRoom::~RobotRoom() {
  if (control >= 0) close(control);
}

std::map<std::string, std::string> RobotRoom::nodeEnvironment() const {
  return {{robot_sim::kRoomSocketVariable, setup.socketPath}};
}

// The newline ends a command. MSG_NOSIGNAL turns a write to a room that has gone into an error
// instead of a SIGPIPE that would kill the test; quit() relies on the exception that follows. A
// partly sent line counts as failure too.
void RobotRoom::command(const std::string& line) {
  const std::string text = line + "\n";
  if (send(control, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("robot-room did not take: " + line);
  }
}

robot_sim::RoomEvent RobotRoom::sayWhen(const std::string& when, const std::string& path,
                                        double gainDb) {
  // The log only grows, so the count taken before the command is the index of the first voice
  // event logged after it: with 2 events before, the wait is for 3 and at(2) is returned.
  const std::size_t before = events(robot_sim::kRoomEventVoice).size();
  command(std::string(robot_sim::kRoomSay) + " " + decibels(gainDb) + " " + when + " " + path);
  if (!waitForEvents(robot_sim::kRoomEventVoice, before + 1, kEventLimit)) {
    throw std::runtime_error("robot-room did not schedule " + path + ":\n" + room->err());
  }
  return events(robot_sim::kRoomEventVoice).at(before);
}

robot_sim::RoomEvent RobotRoom::say(const std::string& path, double gainDb) {
  return sayWhen(robot_sim::kRoomNow, path, gainDb);
}

robot_sim::RoomEvent RobotRoom::sayIn(std::chrono::milliseconds in, const std::string& path,
                                      double gainDb) {
  // The plus sign marks a time relative to now: 1500 ms is sent as "+1500".
  return sayWhen("+" + std::to_string(in.count()), path, gainDb);
}

// Returns without waiting for a voice event, since the utterance hangs on a reply that may start
// much later or not at all.
void RobotRoom::sayAfterPlay(std::chrono::milliseconds after, const std::string& path,
                             double gainDb) {
  command(std::string(robot_sim::kRoomSay) + " " + decibels(gainDb) + " " +
          robot_sim::kRoomAfterPlay + std::to_string(after.count()) + " " + path);
}

void RobotRoom::setDelays(const std::vector<int64_t>& delaysMs) {
  command(std::string(robot_sim::kRoomDelay) + " " + delayList(delaysMs));
}

std::vector<robot_sim::RoomEvent> RobotRoom::events() {
  room->readAvailable();
  return robot_sim::parseRoomEvents(room->out());
}

std::vector<robot_sim::RoomEvent> RobotRoom::events(const std::string& kind) {
  std::vector<robot_sim::RoomEvent> chosen;
  // events() builds a new vector on each call, so moving elements out of it loses nothing.
  for (auto& event : events()) {
    if (event.kind == kind) chosen.push_back(std::move(event));
  }
  return chosen;
}

bool RobotRoom::waitForEvents(const std::string& kind, std::size_t count,
                              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (events(kind).size() >= count) return true;
    // runsFor() both paces the loop and reads new output. When it reports that the room has ended,
    // or time is up, the log is counted once more, so events in the room's last output still
    // count.
    if (std::chrono::steady_clock::now() > deadline || !room->runsFor(5ms)) {
      return events(kind).size() >= count;
    }
  }
}

bool RobotRoom::quit() {
  if (ended) return true;
  // Set before the command goes out, so a later call never writes to a room already told to end.
  ended = true;
  try {
    command(robot_sim::kRoomQuit);
  } catch (const std::runtime_error&) {
    return false;
  }
  // wait() kills a room still running after 5 s, which then counts as not ended cleanly.
  return exitCode(room->wait(5s)) == 0;
}

void writeWavFile(const std::string& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  writeWavPcm16(out, samples);
  // A failed open leaves the stream in its failed state, so this one check after writing catches
  // that as well.
  if (!out) throw std::runtime_error("cannot write " + path);
}

double speechLevelDb(const std::vector<int16_t>& samples) {
  constexpr std::size_t kFrame = 320;  // 20 ms
  std::vector<double> frames;
  // Only whole frames are measured; a shorter rest at the end is left out.
  for (std::size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
    double sum = 0;
    for (std::size_t i = at; i < at + kFrame; ++i)
      sum += static_cast<double>(samples[i]) * samples[i];
    frames.push_back(sum / kFrame);
  }
  const double loudest = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
  if (loudest <= 0) return -200.0;
  double sum = 0;
  std::size_t counted = 0;
  for (const double frame : frames) {
    // Frames hold mean squares, so a factor of 1000 is 30 dB. With a loudest frame of 1,000,000,
    // one of 500 is skipped and one of 2000 counts. The loudest always passes, so the division
    // below never meets a zero count.
    if (frame < loudest / 1000) continue;  // more than 30 dB below the loudest
    sum += frame;
    ++counted;
  }
  return 10 * std::log10(sum / static_cast<double>(counted) / (32768.0 * 32768.0));
}

std::vector<int16_t> readAudioSamples(const std::string& path) {
  std::vector<uint8_t> pcm;
  std::string error;
  if (!loadStreamPcm(path, pcm, error)) throw std::runtime_error(error);
  std::vector<int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  return samples;
}

void writeSpokenWav(const std::string& path, const std::string& text, double levelDb,
                    const std::string& voice) {
  const std::string spoken = path + ".espeak.wav";
  // The "--" ends the options, so a text that begins with a dash is still spoken.
  ChildProcess espeak({"espeak-ng", "-v", voice, "-w", spoken, "--", text});
  if (exitCode(espeak.wait(30s)) != 0) {
    throw std::runtime_error("espeak-ng did not speak: " + espeak.err());
  }
  std::vector<int16_t> samples = readAudioSamples(spoken);
  std::remove(spoken.c_str());
  // Amplitudes scale by 20 dB per factor of ten: speech measured at -20 dB and wanted at -26 dB
  // gets a gain of about 0.5.
  const double gain = std::pow(10.0, (levelDb - speechLevelDb(samples)) / 20.0);
  for (int16_t& s : samples) {
    // Limits the result before the cast, so a peak raised too far is clipped instead of wrapping
    // round to the opposite sign.
    s = static_cast<int16_t>(std::clamp<long>(std::lround(s * gain), -32768, 32767));
  }
  writeWavFile(path, samples);
}

}  // namespace vesperin::test
