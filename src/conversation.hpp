// The voice node's top-level object: owns the whole configuration and the
// three engines, and runs the spoken conversation turn after turn.
//
// Built once by the entry, initialised with the network interface named on
// the command line, then run until a stop is requested (SIGINT or SIGTERM).
// Everything runs on the calling thread. Members are destroyed in reverse
// order, so the robot audio client inside `tts` is released first and the
// chat history dies with the conversation.
#pragma once

#include <string>

#include "config.hpp"
#include "llm.hpp"
#include "stt.hpp"
#include "tts.hpp"

namespace vesperin {

class Conversation {
 public:
  // Keeps `config` and builds each engine from its own record. Touches
  // nothing outside the object.
  explicit Conversation(ConversationConfig config);
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // Prepares the voice system: when R1_NETWORK_INTERFACE is not set it is
  // set to `interfaceName` (speech input reads it at every recording; a
  // value the user exported is kept), checks that the recogniser, the
  // whisper model and the piper voice exist and that the piper launcher can
  // run (piper_check.hpp), prints the chat endpoint and
  // connects speech output to the robot on `interfaceName`.
  // Returns true only when the voice system can run; false after messages
  // on standard error that say which path or part failed and what to do.
  bool init(const std::string& interfaceName);

  // The turn loop: listen, chat, speak, again. A turn that hears nothing,
  // gets no reply or fails in any engine is reported (by the engine, or here
  // in one line on standard error) and the next turn starts. Returns once a
  // stop was requested: at once while listening, after the current reply's
  // playback while speaking. Installs the SIGINT and SIGTERM handlers.
  // After each answered turn it prints the turn's latency ("Latency: 1.23 s
  // (silence 0.93, ...)", see latency_report.hpp); when VESPERIN_TIMING_LOG
  // names a file, it appends every turn that heard speech to it
  // (timing_trace.hpp).
  void run();

 private:
  ConversationConfig config;
  SpeechToText stt;
  LLM llm;
  TextToSpeech tts;
};

}  // namespace vesperin
