// Listening through a turn, to be interrupted by a person: while the node
// recognises, asks the model and speaks, a thread of its own reads the
// microphone socket that the recording kept open, feeds every datagram to
// the barge-in detector (barge_in_detector.hpp) and keeps the recent audio,
// so that a person's utterance can be recorded from a little before its
// onset. What is sent to the robot reaches the detector from the turn's
// thread as the reference of the robot's own voice.
//
// Owned by SpeechToText, which owns the socket (mic_socket.hpp) and hands
// its descriptor in; the listener never opens or closes it. Thread-safe: the
// reference calls and the questions may come from any thread while the
// reader runs. `onPerson` is called on the reader's thread each time a
// person is confirmed (once per run of their speech); it must return
// quickly. The audio kept is
// bounded by the listening window.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/config.hpp"
#include "cancellation.hpp"
#include "listen/barge_in_detector.hpp"

namespace vesperin {

class TurnListener {
 public:
  // Uses config's preRollMs (at most 300 ms of it) and maxRecordMs for the
  // audio kept and `bargeIn` for the detector. Throws std::bad_alloc when
  // speexdsp cannot make its states.
  TurnListener(const SttConfig& config, const BargeInConfig& bargeIn);
  ~TurnListener() { stop(); }
  TurnListener(const TurnListener&) = delete;
  TurnListener& operator=(const TurnListener&) = delete;

  // Starts reading `descriptor` on the listener's thread, forgetting the
  // audio of an earlier turn. REQUIRES: not running; `descriptor` stays open
  // until stop() returned.
  void start(int descriptor, std::function<void()> onPerson);
  // Ends the reading and joins the thread. Safe to call when not running.
  void stop();

  // The reference of the robot's own voice (BargeInDetector).
  void beginReply();
  void addReference(const std::vector<uint8_t>& chunk, int64_t acceptedMs);
  void stopReference(int64_t stoppedMs);

  // One datagram received on the turn's thread while the reader is not
  // running (the recording): fed to the detector and kept like the reader's.
  // Returns true when it may be handed to the energy detector as it is:
  // no echo of the robot's voice is expected, or a person is speaking.
  bool feed(const void* data, ssize_t received, int64_t arrivalMs);

  // A person was confirmed since start().
  bool interrupted() const { return personHeard.load(); }

  // The audio kept from a little before the person's onset (the pre-roll,
  // at most 300 ms) to now, as the datagrams were received; empty when no
  // person was confirmed. Leaves the listener holding none of it.
  std::vector<std::vector<uint8_t>> takeUtterance();

 private:
  void read(int descriptor);
  // Keeps `received` bytes; trims what lies before the pre-roll of an onset
  // (or of now, when nobody speaks). REQUIRES: lock held.
  void keep(const void* data, ssize_t received);
  // A person was confirmed just now. REQUIRES: lock held.
  void notePerson();

  const std::size_t leadSamples;  // kept before an onset
  const std::size_t windowSamples;
  std::mutex lock;
  BargeInDetector detector;
  // The datagrams kept, oldest first, and where the oldest starts among the
  // samples the detector was fed.
  std::vector<std::vector<uint8_t>> kept;
  int64_t keptStart = 0;
  std::size_t keptSamples = 0;
  std::atomic<bool> personHeard{false};
  int64_t personOnset = 0;  // of the first confirmation since start(), once personHeard
  std::atomic<bool> running{false};
  std::function<void()> person;
  // Raised by stop() to end the reader's wait; one per start.
  std::unique_ptr<Cancellation> ending;
  std::thread reader;
};

}  // namespace vesperin
