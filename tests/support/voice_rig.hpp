// The real talvane binary as a test drives it, with the stand-ins a user
// runs (stand-ins/whisper-cli and the piper module of stand-ins/), real
// ffmpeg behind a pass-through shim, the chat server stand-in on 127.0.0.1
// and the microphone played from the robot's side of the private robot
// network, straight from memory. With the tone voice (the default) piper
// writes a short tone instead of speech, so whole turns take little more
// than the playback floor; the spoken voice is espeak-ng's, as a user hears
// it. Each stand-in can be armed with one fault for its next run only (the
// stand-ins' VESPERIN_STANDIN_ARM_DIR switch), so a test can break one turn
// and prove the next one good in the same process.
//
// Runs only inside robot-net.sh: its files lie under the private /tmp and
// the voice under the build's base directory, which the harness makes
// private (VESPERIN_NETNS_PRIVATE_DIRS). Every wait is bounded; the node and
// the chat server are killed when the rig goes away. Failures to set up
// throw std::runtime_error.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chat_server.hpp"
#include "child_process.hpp"
#include "robot_net.hpp"
#include "robot_room.hpp"

namespace vesperin::test {

// The rig's own directory: stand-ins, arm files, the recogniser's model.
inline const std::string kRigDir = "/tmp/rig";

// The stand-ins that can be armed, by the program name they stand for.
inline const std::string kRecogniser = "whisper-cli";
inline const std::string kPiper = "piper";
inline const std::string kFfmpeg = "ffmpeg";

// What every unarmed recognition gives, and the chat server's usual reply.
inline const std::string kRigTranscript = "Ahoj, jak se máš?";
inline const std::string kRigReply = "Dobře.";

// How long one utter() keeps the node busy in received audio, as the
// recorder reports it: 37 datagrams of 1024 bytes.
inline const std::string kUtteranceRecorded = "Recorded 1.184 seconds\n";

inline const std::string kListening = "\nListening...\n";
inline const std::string kPlaybackFinished = "TTS playback finished\n";

// A chat-completions answer of status 200 with `text` as the reply.
ScriptedAnswer replyWith(const std::string& text);

class VoiceRig {
 public:
  // What piper says: a short tone per character, or espeak-ng's speech.
  enum class Voice { kTone, kSpoken };

  // Sets up the stand-ins' directories, touches the model and the voice, and
  // starts the chat server with `script`.
  explicit VoiceRig(const std::vector<ScriptedAnswer>& script = {replyWith(kRigReply)},
                    Voice voice = Voice::kTone);
  ~VoiceRig();
  VoiceRig(const VoiceRig&) = delete;
  VoiceRig& operator=(const VoiceRig&) = delete;

  // Puts the simulated robot in a room (robot_room.hpp): from now on the
  // room is the microphone's one sender, utter() says its utterance into the
  // room, and a node started afterwards plays into it, so its own voice
  // comes back into its microphone. REQUIRES: no node running yet.
  RobotRoom& startRoom(const RoomSetup& setup = {});
  // The room; REQUIRES: startRoom was called.
  RobotRoom& room() { return *robotRoom; }
  bool inRoom() const { return robotRoom != nullptr; }

  // Starts talvane on the node's interface with the rig's recogniser, model
  // and chat endpoint; `env` adds variables for it (an empty value unsets
  // one). Returns once the node listens for the first time; throws when it
  // does not within 20 s.
  void startNode(const std::map<std::string, std::string>& env = {});
  // The same without waiting for anything.
  void launchNode(const std::map<std::string, std::string>& env = {});
  ChildProcess& node() { return *nodeProcess; }
  // Starts talvane with `args` after the program name in the rig's
  // environment plus `env`, and hands the process over; `wrapper`, when
  // given, is the command line talvane's runs under (setpriv ..., say).
  std::unique_ptr<ChildProcess> launch(const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env = {},
                                       const std::vector<std::string>& wrapper = {}) const;

  // The recogniser stand-in and the model file the node is given (ggml's
  // mark alone).
  static std::string recogniser();
  static std::string model();

  // Makes the next run of the stand-in `program` (kRecogniser, kPiper,
  // kFfmpeg) play the fault `mode` instead of its work:
  //   whisper-cli: "crash" (dies of SIGSEGV), "hang" (3 s, then status 1),
  //                "flood" (4 MB on each stream, then status 1),
  //                "long" (a 4 MB transcript, status 0),
  //                "endless" (prints without end);
  //   piper:       "fail" (writes its WAV file, then status 1);
  //   ffmpeg:      "fail" (status 1 without converting);
  //   all three:   "sleep" (60 s, then status 1).
  void arm(const std::string& program, const std::string& mode);
  // Waits until the armed `program` has started (it took its arm). Returns
  // false when the time is up or the node has ended first.
  bool waitUntilRunning(const std::string& program, std::chrono::milliseconds limit);

  // The chat server: stopped (nothing listens on its port) and started again
  // on the same port, with a new script.
  ChatServer* server() { return chatServer.get(); }
  void stopServer() { chatServer.reset(); }
  void startServer(const std::vector<ScriptedAnswer>& script = {replyWith(kRigReply)});
  // Fills the chat port with a listener whose accept queue is full, so a new
  // connection neither succeeds nor fails: it times out. REQUIRES: the server
  // is stopped. unblockChatPort closes it again.
  void blockChatPort();
  void unblockChatPort();

  // Takes the piper module out of the node's Python path, and puts it back.
  void hidePiper();
  void restorePiper();

  // One utterance as the robot's microphone sends it, at once: 8 loud and
  // 29 quiet datagrams of 1024 bytes, which end the utterance exactly. In a
  // room it is said there instead, paced in real time (1.184 s); the
  // room's `voice` event is returned then.
  std::optional<robot_sim::RoomEvent> utter();
  // The utterance of utter() as a WAV file, for saying it in the room.
  static std::string utteranceFile();
  // A datagram of `bytes` bytes: a loud square wave, or silence.
  static std::vector<uint8_t> datagram(std::size_t bytes, bool loud);
  // REQUIRES: no room (the room is then the one sender).
  void send(const std::vector<uint8_t>& datagram);

  // What the node has printed so far, both streams, for a failure message:
  // its output is read only while a test waits on the node, so a test that
  // waited on something else would otherwise show an old state.
  std::string nodeLog();

  // How often `text` stands on the node's standard output.
  std::size_t countOut(const std::string& text) const;
  // Waits until `text` stands `times` times on the node's standard output.
  // Returns false when the time is up or the node has ended first.
  bool waitForOut(const std::string& text, std::size_t times, std::chrono::milliseconds limit);
  // Waits until the node's standard error is exactly `text`.
  bool waitForErr(const std::string& text, std::chrono::milliseconds limit);

  // The node's resident memory in KiB (VmRSS) and its open descriptors.
  long residentKiB() const;
  // The most resident memory the node has had, in KiB (VmHWM).
  long peakResidentKiB() const;
  // The processor time the node has used so far, user and system, in seconds.
  double cpuSeconds() const;
  std::size_t openDescriptors() const;

 private:
  Voice voice;
  int chatPort = 0;
  std::unique_ptr<ChatServer> chatServer;
  std::unique_ptr<ChildProcess> nodeProcess;
  std::vector<int> blockers;
  MicSender mic;
  std::unique_ptr<RobotRoom> robotRoom;
};

// Every path under `dir`, sorted, without `dir` itself; the entries of
// `dir` named in `passedOver` are listed but not entered.
std::vector<std::string> listTree(const std::string& dir,
                                  const std::set<std::string>& passedOver = {});

}  // namespace vesperin::test
