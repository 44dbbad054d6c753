// The voice node's top-level object: owns the whole configuration and the
// engines, and runs the spoken conversation turn after turn.
//
// Built once by the entry, initialised with the network interface named on
// the command line, then run until a stop is requested (SIGINT or SIGTERM).
// Every turn takes one path, listen -> chat -> speak the reply's parts
// (reply_parts.hpp, spoken_reply.hpp), whether the reply is streamed or not.
// The turn runs on the calling thread, but for the reply reader's thread,
// which the chat of each turn starts and joins. The conversation also owns
// the turn's timeline, which each engine is handed at construction to note
// its own points on, and switches the robot's light at the stages of the
// turn. Members are destroyed in reverse order, so the timeline goes first
// (no engine notes anything while being destroyed), then the light and the
// robot audio client, and the chat history dies with the conversation.
#pragma once

#include <memory>
#include <string>

#include "base/config.hpp"
#include "base/turn_stop.hpp"
#include "chat/llm.hpp"
#include "listen/stt.hpp"
#include "speak/robot_audio.hpp"
#include "speak/robot_light.hpp"
#include "speak/speech_points.hpp"
#include "speak/spoken_reply.hpp"
#include "speak/synthesiser.hpp"
#include "turn/early_start.hpp"
#include "turn/turn_timing.hpp"

namespace vesperin {

class Conversation {
 public:
  // Keeps `conversationConfig`, builds each engine from its own record and
  // hands it the turn's timeline. Touches nothing outside the object.
  explicit Conversation(ConversationConfig conversationConfig);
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

  // The turn loop: listen, chat, speak, again. A turn that hears nothing,
  // gets no reply or fails in any engine is reported (by the engine, or here
  // in one line on standard error) and the next turn starts. Returns once a
  // stop was requested: at once while listening, after the current reply's
  // playback while speaking. Installs the SIGINT and SIGTERM handlers.
  // After each answered turn it prints the turn's latency ("Latency: 1.23 s
  // (silence 0.93, ...)", see turn_timing.hpp); when config timingLog
  // names a file, it appends every turn that heard speech to it.
  void run();

 private:
  ConversationConfig config;
  // Whether the turn under way is to end; asked by every stage of a reply.
  TurnStop stop;
  SpeechToText stt;
  LLM llm;
  Synthesiser synthesiser;
  RobotAudio robot;
  // The robot's light, set through the robot's audio client.
  RobotLight light;

  // The timeline of the current turn, noting each engine's points under the
  // turn's own. The chat's points come from the reply reader's thread, the
  // others from the turn's; each point has a place of its own, and the
  // whole is read only once the reader is joined.
  class TurnRecorder final : public TimingRecorder<SpeechInputPoint>,
                             public TimingRecorder<ChatPoint>,
                             public TimingRecorder<SpeechOutputPoint>,
                             public TimingRecorder<SpeechPartPoint> {
   public:
    void record(SpeechInputPoint point, int64_t ns) override;
    void record(ChatPoint point, int64_t ns) override;
    void record(SpeechOutputPoint point, int64_t ns) override;
    void record(SpeechPartPoint point, int64_t ns) override;

    void reset() { timeline.reset(); }
    TurnTimeline& marks() { return timeline; }
    const TurnTimes& times() const { return timeline.times(); }

   private:
    TurnTimeline timeline;
  };
  TurnRecorder turnTiming;
  // What the person said in a turn whose reply they did not wait for, to be
  // asked again with their next utterance (config.bargeIn).
  std::string spokenBefore;
  // Made only when config.earlyStartMs asks for it.
  std::unique_ptr<EarlyStart> early;

  // One turn: listen, chat, speak the reply's parts. True when the reply
  // was spoken.
  bool takeTurn();
  // The turn after `text` was recognised, on the conversation's own chat
  // and timeline; nothing when a stop came or nothing was heard.
  bool answerTurn(const std::string& text);
  // One turn listening through it (config.bargeIn): a person who speaks
  // over the reply interrupts it and is answered as the next turn; one who
  // goes on speaking before the reply is heard is answered once, for both
  // utterances, in the next turn.
  bool takeTurnListening();
  // The turn after the words were recognised: the chat with `chat` (the
  // conversation's own, or an early start's copy) and the reply's parts
  // spoken as `observers` are told. True when the reply was spoken.
  bool answer(const std::string& text, LLM& chat, ReplyObservers observers);
  // One turn with the early start (early_start.hpp): the recording, then
  // the work started at its last pause adopted, or the turn as without it.
  bool takeTurnStartingEarly();
  // The work of one early start, on its own copies of speech input and of
  // the chat (its history taken on only once adopted) and its own timeline.
  bool workStartedEarly(EarlyTask& task);
};

}  // namespace vesperin
