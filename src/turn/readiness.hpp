// The voice node's readiness check (talvane --check [interface]): every
// outside part a turn needs, tried the way a turn uses it, with one line per
// part that says whether it is ready, what was found and, when it is not,
// the one thing to do. Also the one line the node writes at its start about
// the servers that do not take a connection yet.
//
// The pure part (a part's line, the summary, the exit status, the verdict on
// what came of the microphone stream) is plain functions. Each probe reaches
// its outside thing through the node's own module for it (the recognition
// server's client, the HTTP exchange, piper's check, the microphone socket,
// speech output's robot client) and takes what that module would write to
// standard output and standard error into its line instead. Every probe is
// bounded in time: the recogniser, piper's and the chat server by their
// clients' limits, the stream by kStreamWaitMs, child processes by their
// time limits. Runs on the calling thread; not thread-safe (the capture of
// the standard streams is process-wide). Nothing throws but for memory.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "turn/entry.hpp"

namespace vesperin {

// One part as the check found it.
struct PartCheck {
  std::string part;  // "recogniser", "chat server", ...
  bool ready = false;
  std::string found;  // what the probe found, one line
  std::string fix;    // for a part that is not ready: the one thing to do
};

// "✓ chat server  answered in 0.42 s ...\n"; for a part that is not ready
// "✗ chat server  FOUND → FIX\n". The part's name is padded to one column.
std::string checkLine(const PartCheck& check);

// The last line: "Ready: all 7 parts.\n", or "Not ready: 2 of 7 parts
// (chat server, microphone).\n".
std::string summaryLine(const std::vector<PartCheck>& checks);

// The exit status of the check: 0 when every part is ready, else 1.
int readinessStatus(const std::vector<PartCheck>& checks);

// How long the stream is waited for, and how long it is then listened to
// for its level.
inline constexpr int64_t kStreamWaitMs = 3000;
inline constexpr int64_t kStreamListenMs = 1000;

// What came of the microphone stream while it was listened to.
struct StreamSample {
  int64_t datagrams = 0;   // datagrams of at least one byte
  int64_t bytes = 0;       // their bytes
  float loudest = 0.0f;    // the highest RMS level (full scale 1.0) of one datagram
  float quietest = 0.0f;   // the lowest one
  int64_t listenedMs = 0;  // from the first datagram to the end of the listening
};

// The microphone's line for `sample` on `interfaceName` against
// `threshold`: ready when any datagram came, with the levels in dBFS.
PartCheck streamVerdict(const std::string& interfaceName, const StreamSample& sample,
                        float threshold);

// The probes, one per part. `interfaceName` is the interface the node is
// started on; the stream is joined on `micInterface` (R1_NETWORK_INTERFACE
// when it is set, as the node does).
PartCheck checkRecogniser(const SttConfig& config);
PartCheck checkChatServer(const LlmConfig& config);
PartCheck checkPiper(const TtsConfig& config);
PartCheck checkFfmpeg();
PartCheck checkInterface(const std::string& interfaceName);
PartCheck checkMicStream(const std::string& micInterface, const SttConfig& config);
PartCheck checkRobotAudio(const TtsConfig& config, const std::string& interfaceName);

// The whole check with the node's settings in `setup`: a line for each bad
// setting, then each part in the order a turn uses them, each line written
// to `out` once its part is tried, then the summary. Returns the exit
// status (readinessStatus).
int runReadinessCheck(const VoiceNodeSetup& setup, const std::string& interfaceName,
                      const std::string& micInterface, std::ostream& out);

// The chat server's and piper's server's (when set) answer to a connection
// alone, each bounded by a few seconds and sending no request: one line
// that names those that take none and why, ending in a line feed, or empty
// when all do. For the node's start, which goes on either way: a server may
// still be coming up.
std::string serversNotAnsweringLine(const ConversationConfig& config,
                                    const std::string& interfaceName);

}  // namespace vesperin
