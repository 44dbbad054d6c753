// The one owner of the robot's microphone stream in the voice node: it joins
// the multicast group, reads every datagram on one thread and hands each to
// what the node hears (hearing.hpp), whose events it passes on.
//
// Two ways to run, chosen by the settings:
//   - per recording (barge-in off): record() joins the stream, records one
//     utterance on the calling thread, telling the sink of every event as it
//     comes, and leaves the stream again; nobody listens between
//     recordings, as the robot's own voice would be taken for a person;
//   - for the node's whole life (barge-in on): start() joins the stream once
//     and reads it on a thread of its own (work_thread.hpp) until stop() or
//     the node's stop; the events wait in a queue for the turn's thread
//     (eventDescriptor, take). What is sent to the robot reaches the reader
//     through a lock-free queue (reference_queue.hpp), so the echo of the
//     robot's voice is told from a person.
//
// The set-up of the stream is paced as it fails (setup_retry.hpp): 1 s,
// growing to 5 s while the failure lasts, reported when it starts, then once
// a minute, and once more when the stream can be set up again. Once speech
// has started, 2 s without a datagram end the utterance (with a line on
// standard error). A stop request ends every wait at once.
//
// Thread-safety: the reference calls come from one thread at a time (the job
// that plays); take and eventDescriptor from the turn's thread; the rest
// from the owner's thread. Not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "listen/hearing.hpp"
#include "listen/reference_queue.hpp"
#include "listen/setup_retry.hpp"

namespace vesperin {

class MicSocket;
class WorkThread;

class MicLoop {
 public:
  // `bargeIn` (may be null) hears the stream for the node's whole life and
  // tells the robot's voice from a person; `pauseMs` above 0 tells of the
  // pauses inside an utterance, and `quietMs` above it of the quiet going on
  // after one (hearing.hpp).
  MicLoop(const SttConfig& config, const BargeInConfig* bargeIn, int pauseMs, int quietMs = 0);
  ~MicLoop();
  MicLoop(const MicLoop&) = delete;
  MicLoop& operator=(const MicLoop&) = delete;

  // Per recording: joins the stream on config interfaceName, records one
  // utterance and leaves the stream, telling `sink` of each event on the
  // calling thread. Returns true when the window ended (kEnd or kNoSpeech
  // told); false when the stream could not be set up (after its message;
  // with `retry`, after the pause it paces) or a stop came.
  bool record(SetupRetry* retry, const HeardSink& sink);
  // Called from within record's sink: the recording ends after this event,
  // as if the window had ended (the turn was taken as ended early).
  void endRecording() { recordingEnded = true; }

  // For the node's whole life: starts the reader. REQUIRES: not running.
  void start();
  // Ends the reader and leaves the stream. Safe to call when not running.
  void stop();
  // Readable while events wait to be taken (a poll beside others); -1
  // when none could be made (then look every few milliseconds).
  int eventDescriptor() const { return wakeFd; }
  // The events that came since the last call, oldest first.
  std::vector<Heard> take();

  // The robot's own voice, as sent; nothing per recording.
  void beginReply();
  void addReference(const std::vector<uint8_t>& chunk, int64_t acceptedMs);
  void stopReference(int64_t stoppedMs);

 private:
  // The reader's life: the stream joined (paced retries), then read.
  void read();
  // Reads `stream` into `hearing` until `done` or a stop; false on a stop.
  bool readStream(MicSocket& stream, const HeardSink& sink, const bool& done);
  void push(Heard&& event);

  const SttConfig config;
  const bool continuous;
  bool recordingEnded = false;
  std::unique_ptr<Hearing> hearing;
  SetupRetry readerRetry;
  ReferenceQueue reference;
  std::mutex lock;
  std::deque<Heard> events;
  int wakeFd = -1;
  std::unique_ptr<WorkThread> reader;
};

}  // namespace vesperin
