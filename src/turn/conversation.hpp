// The voice node's top-level object: owns the whole configuration and the
// engines, and runs the spoken conversation turn after turn.
//
// Built once by the entry, initialised with the network interface named on
// the command line, then run until a stop is requested (SIGINT or SIGTERM).
// The turns run on the calling thread through the turn engine
// (turn_engine.hpp), which owns the chat history and the jobs; each job
// runs on a thread of its own the way every turn goes, listen -> chat ->
// speak the reply's parts (reply_parts.hpp, spoken_reply.hpp). The
// conversation wires the engine to the microphone (mic_loop.hpp) and gives
// the jobs their work, and switches the robot's light at the stages of the
// turn. Members are destroyed in reverse order, so the microphone goes
// first, then the light and the robot audio client.
#pragma once

#include <memory>
#include <string>

#include "base/config.hpp"
#include "base/turn_stop.hpp"
#include "chat/llm.hpp"
#include "listen/mic_loop.hpp"
#include "listen/setup_retry.hpp"
#include "listen/stt.hpp"
#include "speak/robot_audio.hpp"
#include "speak/robot_light.hpp"
#include "speak/speech_points.hpp"
#include "speak/spoken_reply.hpp"
#include "speak/synthesiser.hpp"
#include "turn/turn_engine.hpp"
#include "turn/turn_job.hpp"
#include "turn/turn_timing.hpp"

namespace vesperin {

class Conversation {
 public:
  // Keeps `conversationConfig` and builds each engine from its own record.
  // Touches nothing outside the object.
  explicit Conversation(ConversationConfig conversationConfig);
  ~Conversation();
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // Prepares the voice system: checks that the recogniser, the
  // whisper model and the piper voice exist (for a recognition server URL:
  // that the server answers, instead of the recogniser and the model) and
  // that the piper launcher can run (piper_check.hpp), prints the chat
  // endpoint and connects speech output to the robot on `interfaceName`.
  // Returns true only when the voice system can run; false after messages
  // on standard error that say which path or part failed and what to do.
  bool init(const std::string& interfaceName);

  // The turn loop (turn_engine.hpp): what the microphone hears drives the
  // turns, each one path: the recording recognised, the chat, the reply's
  // parts spoken. A turn that hears nothing, gets no reply or fails in any
  // engine is reported (by the engine, or in one line on standard error)
  // and the next turn starts. Returns once a stop was requested: at once
  // while listening, after the current reply's playback while speaking.
  // Installs the SIGINT and SIGTERM handlers. After each answered turn it
  // prints the turn's latency ("Latency: 1.23 s (silence 0.93, ...)", see
  // turn_timing.hpp); when config timingLog names a file, it appends every
  // turn that heard speech to it.
  void run();

 private:
  // The work of one job (turn_job.hpp): the recording recognised, the
  // carried words before it, the chat on the job's copy of the history and
  // the reply spoken, each engine on a copy of its own with the job's own
  // timeline.
  JobResult work(const JobInput& input, JobControl& control);
  // The chat with `chat` on `history` and the reply's parts spoken as
  // `observers` are told. True when the reply was spoken.
  bool answer(const std::string& text, LLM& chat, ChatHistory& history, ReplyObservers observers);
  // The eager end is on and longer than the early start's pause.
  bool eagerEndUsable() const;
  // A turn has ended: its latency line and its trace.
  void reportTurn(const TurnReport& report);
  // The turn loop with one recording per turn, or with the stream heard
  // through every turn (barge-in).
  void runPerRecording(TurnEngine& engine);
  void runListening(TurnEngine& engine);

  ConversationConfig config;
  // Whether the reply under way is to end; asked by every stage of a reply.
  TurnStop stop;
  SpeechToText stt;
  LLM llm;
  Synthesiser synthesiser;
  RobotAudio robot;
  // The robot's light, set through the robot's audio client.
  RobotLight light;
  // The microphone: the one reader of its stream.
  std::unique_ptr<MicLoop> mic;
  // How the set-up of the microphone stream has been failing, across turns.
  SetupRetry micRetry;
  // The turns that heard speech, numbered in the trace.
  int tracedTurns = 0;
};

}  // namespace vesperin
