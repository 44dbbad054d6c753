/*
 * Turns the decisions of ReplyPlayback into requests to the robot's audio client, and sets its
 * light through the same client. init has to succeed before the functions from replyIo are called,
 * because they use the client without a check; setLight checks for itself. Those functions share
 * this object and the caller's TurnStop by address, but keep their own stream id and start time,
 * so each call of replyIo begins a separate reply with its own clock.
 */
#include "speak/robot_audio.hpp"

#include <chrono>
#include <exception>
#include <iostream>
#include <unitree/common/time/time_tool.hpp>
#include <unitree/robot/channel/channel_factory.hpp>
#include <unitree/robot/r1/audio/audio_client.hpp>
#include <utility>

#include "base/error_line.hpp"
#include "stop_request.hpp"

namespace vesperin {
namespace {

constexpr int32_t kChannelDomain = 0;
constexpr float kRequestTimeoutSeconds = 10.0f;

constexpr const char* kEmptyInterface = "TTS: network interface is empty\n";
constexpr const char* kInitFailed = "TTS init failed: ";
constexpr const char* kSetVolumeFailed = "TTS: SetVolume failed: ";
constexpr const char* kInitialized = "TTS initialized\n";
constexpr const char* kPiperModelLine = "  Piper model: ";
constexpr const char* kInterfaceLine = "  R1 interface: ";
constexpr const char* kPlayStopFailed = "TTS: PlayStop failed: ";
constexpr int32_t kNoClient = -1;
// Written by the stop signal itself while the robot has not answered yet.
constexpr const char* kStopWaitsForPlayStream =
    "Stop requested: waiting for the robot to answer PlayStream (at most 10 s)\n";
constexpr const char* kStopWaitsForLedControl =
    "Stop requested: waiting for the robot to answer LedControl (at most 10 s)\n";

}  // namespace

RobotAudio::RobotAudio(TtsConfig ttsConfig) : config(std::move(ttsConfig)) {}

RobotAudio::~RobotAudio() = default;

bool RobotAudio::init(const std::string& interfaceName) {
  if (interfaceName.empty()) {
    std::cerr << kEmptyInterface;
    return false;
  }
  try {
    unitree::robot::ChannelFactory::Instance()->Init(kChannelDomain, interfaceName);
    // The earlier client, if any, goes only once the new one has its place.
    audioClient = std::make_unique<unitree::robot::r1::AudioClient>();
    audioClient->Init();
    audioClient->SetTimeout(kRequestTimeoutSeconds);
    // The cast keeps the low 8 bits, so 100 stays 100 while 300 becomes 44.
    const int32_t code = audioClient->SetVolume(static_cast<uint8_t>(config.volume));
    if (code != 0) std::cerr << kSetVolumeFailed << code << "\n";
  } catch (const std::exception& e) {
    std::cerr << kInitFailed << e.what() << "\n";
    // The client is stored before it is set up, so without this reset a throw halfway would leave
    // ready() true for a client that never finished init. A client from an earlier init goes too.
    audioClient.reset();
    return false;
  }
  std::cout << kInitialized << kPiperModelLine << oneLine(config.piperModel) << "\n"
            << kInterfaceLine << oneLine(interfaceName) << "\n";
  return true;
}

PlaybackIo RobotAudio::replyIo(const TurnStop& stop) {
  // Made once per reply and copied into playChunk, so that the robot takes all the chunks as one
  // stream.
  const std::string streamId = std::to_string(unitree::common::GetCurrentTimeMillisecond());
  const auto start = std::chrono::steady_clock::now();
  PlaybackIo io;
  io.playChunk = [this, streamId](const std::vector<uint8_t>& chunk) {
    // The playback sends a chunk only when it saw no stop: one that is
    // requested by now came after that look, and the call waits for the
    // robot all the same.
    const StopNotesWait notice(kStopWaitsForPlayStream, StopNotesWait::EarlierStop::kNoted);
    return audioClient->PlayStream(config.appName, streamId, chunk);
  };
  io.sleepMs = [&stop](int64_t ms) {
    // finish sleeps again after a stop when PlayStop was refused, for at most 3600 ms. A sleep
    // that a stop ends could not cover that time, so the plain one is used.
    if (stop.requested()) {
      sleepMilliseconds(ms);
    } else {
      stop.sleep(ms);
    }
  };
  io.stopped = [&stop] { return stop.requested(); };
  io.stopPlayback = [this] {
    // A false result sends finish back to waiting for the audio already sent.
    const int32_t code = audioClient->PlayStop(config.appName);
    if (code != 0) std::cerr << kPlayStopFailed << code << "\n";
    return code == 0;
  };
  // The steady clock keeps pauses and waits right when the system time is changed during a reply.
  io.elapsedMs = [start] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
  };
  return io;
}

int32_t RobotAudio::setLight(const LightColour& colour) {
  // As -1 is not 0, RobotLight counts a missing client as a failed call and makes no more.
  if (!audioClient) return kNoClient;
  const StopNotesWait notice(kStopWaitsForLedControl);
  return audioClient->LedControl(colour.red, colour.green, colour.blue);
}

}  // namespace vesperin
