// The voice node's readiness check (talvane --check [interface]): every
// outside part a turn needs, tried the way a turn uses it, with one line per
// part that says whether it is ready, what was found and, when it is not,
// each problem found with the one thing to do about it. Also the one line the node writes at its
// start about the servers that do not take a connection yet.
//
// The pure part (a part's line, the summary, the exit status, the verdict on
// what came of the microphone stream) is plain functions. Each probe reaches
// its outside thing through the node's own module for it (the recognition
// server's client, the HTTP exchange, piper's check, the microphone socket,
// speech output's robot client) and takes what that module would write to
// standard output and standard error into its line instead. Every probe is
// bounded in time by the limits below and the stream by kStreamWaitMs; only
// the robot's SDK keeps its own (10 s). Runs on the calling thread, but for
// a helper thread per slow part that writes its waiting line; not
// thread-safe (the capture of the standard streams is process-wide).
// Nothing throws but for memory.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "turn/entry.hpp"

namespace vesperin {

// One thing wrong with a part: what was found, and what to do about it.
struct PartProblem {
  std::string found;  // one line
  std::string fix;    // the one thing to do; may be empty
};

// One part as the check found it: ready when it has no problem.
struct PartCheck {
  std::string part;                   // "recogniser", "chat server", ...
  std::string found;                  // for a ready part: what the probe found, one line
  std::vector<PartProblem> problems;  // every problem found, in the order found
  bool ready() const { return problems.empty(); }
};

// "✓ chat server  answered in 0.42 s ...\n"; for a part that is not ready
// one line per problem, "✗ piper        FOUND → FIX\n". The part's name is
// padded to one column.
std::string checkLine(const PartCheck& check);

// The line of a bad setting: "✗ settings     ERROR → correct it ...\n".
std::string settingLine(const std::string& error);

// The last line. Parts and settings are counted apart: "Ready: all 8
// parts.\n", "Not ready: 2 of 8 parts (chat server, microphone).\n", "Not
// ready: 2 of 8 parts (chat server, piper) and 4 bad settings.\n", or "Not
// ready: 1 bad setting; all 8 parts ready.\n".
std::string summaryLine(const std::vector<PartCheck>& checks, std::size_t badSettings = 0);

// The exit status of the check: 0 when every part is ready and no setting
// is bad, else 1.
int readinessStatus(const std::vector<PartCheck>& checks, std::size_t badSettings = 0);

// How long each part may take, so the whole check ends within about 30 s
// with every server hanging: a connection first (a server that takes none
// is told from one that takes it and never answers), then the part's own
// work, as a turn does it, within the part's limit.
inline constexpr long kConnectLimitSeconds = 2;
inline constexpr long kRecogniserLimitSeconds = 6;
inline constexpr long kChatLimitSeconds = 5;
inline constexpr long kPiperLimitSeconds = 6;
inline constexpr long kFfmpegLimitSeconds = 3;
// A part that has not answered after this long gets a line that says what
// it waits for, and for how long at most.
inline constexpr int64_t kSlowPartMs = 1000;

// True when the routing table in the text of /proc/net/route sends
// multicast (239.168.123.161, the microphone's group) out of
// `interfaceName`: a route of that interface whose destination and mask
// hold the group.
bool routesMulticastTo(const std::string& routeTable, const std::string& interfaceName);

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
// `threshold`: ready when any datagram came, with the levels in dBFS. When
// none came, the advice adds the multicast route only when `routed` says
// there is none.
PartCheck streamVerdict(const std::string& interfaceName, const StreamSample& sample,
                        float threshold, bool routed = false);

// The probes, one per part. `interfaceName` is the interface the node is
// started on; the stream is joined on `micInterface` (R1_NETWORK_INTERFACE
// when it is set, as the node does).
// The node's fixed files under /tmp are looked at, never written. The
// recogniser, the chat server, piper and ffmpeg are each run once as a turn
// runs them, on inputs of the check's own (a second of a quiet tone, a short
// text) in a folder of its own, within the limits above; a line goes to
// `notices` as a part starts waiting past kSlowPartMs.
PartCheck checkFixedFiles();
PartCheck checkRecogniser(const SttConfig& config, std::ostream& notices);
PartCheck checkChatServer(const LlmConfig& config, std::ostream& notices);
PartCheck checkPiper(const TtsConfig& config, std::ostream& notices);
PartCheck checkFfmpeg(std::ostream& notices);
PartCheck checkInterface(const std::string& interfaceName);
PartCheck checkMicStream(const std::string& micInterface, const SttConfig& config);
PartCheck checkRobotAudio(const TtsConfig& config, const std::string& interfaceName);

// The whole check with the node's settings in `setup`: a line for each bad
// setting, then each part in the order a turn uses them, each line written
// to `out` once its part is tried, then the summary. Every outside text in
// them (paths, names, URLs, what servers and programs said) is shown on one
// line with its control bytes escaped (error_line.hpp). Returns the exit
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
