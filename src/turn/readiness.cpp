/*
 * Tries the parts of a voice turn one after another and reports each as a line with what was found
 * or what to do about it. runReadinessCheck drives the sequence: each check function does a small
 * real piece of work and returns a PartCheck, which is printed at once and kept for the closing
 * summary and the exit status. Helper objects bound to a scope capture module output, announce
 * slow parts and remove temporary files, so their order of declaration matters. A separate
 * function makes a quick connection test of the servers for the node's start.
 */
#include "turn/readiness.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/error_line.hpp"
#include "base/setting_names.hpp"
#include "chat/chat_request.hpp"
#include "chat/llm.hpp"
#include "chat/reasoning_filter.hpp"
#include "chat/reply_cleaner.hpp"
#include "chat/reply_scanner.hpp"
#include "child_run.hpp"
#include "fresh_file.hpp"
#include "http/http_exchange.hpp"
#include "interface.hpp"
#include "listen/audio_context.hpp"
#include "listen/recognition_server.hpp"
#include "listen/stt.hpp"
#include "listen/utterance_detector.hpp"
#include "mic_socket.hpp"
#include "mic_stream.hpp"
#include "pcm_format.hpp"
#include "speak/piper_check.hpp"
#include "speak/robot_audio.hpp"
#include "speak/speech_server.hpp"
#include "speak/tts_commands.hpp"
#include "trim.hpp"
#include "turn/early_start.hpp"
#include "turn/program_lookup.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kReady = "\u2713 ";
constexpr const char* kNotReady = "\u2717 ";
constexpr const char* kFixArrow = " \u2192 ";
constexpr const char* kWaiting = "\u2026 ";
// The width a part's name is padded to. The longest names here, "chat server" and "robot audio",
// have 11 characters, so two spaces remain before the text.
constexpr std::size_t kPartColumn = 13;
constexpr const char* kReadyAll = "Ready: all ";
constexpr const char* kNotReadyOf = "Not ready: ";
constexpr const char* kHeading = "Trying each part a turn uses";
constexpr const char* kHeadingOn = ", on ";
constexpr const char* kHeadingNoInterface = ", with no interface named";

constexpr const char* kSettingsPart = "settings";
constexpr const char* kFilesPart = "files";
constexpr const char* kRecogniserPart = "recogniser";
constexpr const char* kChatPart = "chat server";
constexpr const char* kPiperPart = "piper";
constexpr const char* kFfmpegPart = "ffmpeg";
constexpr const char* kInterfacePart = "interface";
constexpr const char* kMicPart = "microphone";
constexpr const char* kRobotPart = "robot audio";

constexpr const char* kNoInterface = "not tried: no interface named";
constexpr const char* kNameOneFirst = "name one first";
constexpr const char* kNoSuchInterface = " is no interface of this computer";
constexpr const char* kNameTheRightOne =
    "name the interface that faces the robot (ip -br addr lists them)";
constexpr const char* kNoAddress = " has no IPv4 address";
constexpr const char* kSettingsFix =
    "correct it in the environment (for the service: /etc/default/talvane)";
constexpr const char* kCannotWriteUnderTmp = "cannot write a file to try it with under /tmp";
constexpr const char* kMakeTmpWritable = "see that /tmp is writable";

// What the check asks the language model: short, and in the language of the
// node's prompt, so the answer is what a turn would get. A few tokens show
// that the model answers; a whole reply could take longer than the limit.
constexpr const char* kQuestion = "Ahoj.";
// Goes into the request as maxTokens, in a copy of the configuration, so the node's own limit is
// untouched.
constexpr int32_t kQuestionTokens = 16;
// What the check has piper say.
constexpr const char* kSpokenText = "Ahoj.";
// The recording the recogniser is given: a second of a quiet tone.
constexpr int kToneSeconds = 1;
constexpr double kToneHz = 440.0;
// On the 16-bit scale of 32768 this peak is about -41 dBFS, since 20 * log10(300 / 32768) is
// -40.8.
constexpr double kToneAmplitude = 300.0;
// The longest reply or transcript quoted in a line.
constexpr std::size_t kQuotedBytes = 60;
// A whisper.cpp model begins with ggml's mark, 0x67676d6c read as a
// little-endian word.
constexpr const char* kGgmlMark = "lmgg";
// The shell's status for a command it cannot find.
constexpr int kCommandNotFound = 127;
// A status above this is read as a signal's number plus 128; childEnding subtracts it again.
constexpr int kShellSignalBase = 128;
// How close to its limit a failed exchange counts as one that never answered.
constexpr double kLimitSlackSeconds = 0.25;
// The kernel's IPv4 routing table as text, one heading line and then one route a line;
// routesMulticastTo parses it.
constexpr const char* kRouteTable = "/proc/net/route";
// How long a server may take to accept a connection at the node's start.
constexpr long kConnectSeconds = 3;

constexpr const char* kRecordingName = "/tone.wav";
constexpr const char* kTextName = "/text.txt";
constexpr const char* kSpokenName = "/spoken.wav";
constexpr const char* kConvertedName = "/converted.wav";
// mkdtemp needs the six X at the end and replaces them with characters that make the name unique,
// so two checks at once get different folders.
constexpr const char* kTempTemplate = "/tmp/talvane-check.XXXXXX";

// While it lives, what the node's modules write to standard output and
// standard error is kept instead, for the part's line.
class CapturedStreams {
 public:
  // Swaps the buffers of std::cout and std::cerr and keeps the old ones. This changes the streams
  // for the whole process, and it catches only what goes through these two objects: output by
  // printf or by a child process passes it by.
  CapturedStreams()
      : out(std::cout.rdbuf(outText.rdbuf())), err(std::cerr.rdbuf(errText.rdbuf())) {}
  ~CapturedStreams() {
    // The old buffers must be back before outText and errText are destroyed, or the global streams
    // would point at freed buffers. Doing it in the destructor also covers a part that throws.
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
  }
  // A copy would restore the same buffers a second time, at a moment when another capture might be
  // in place.
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;

  // The first line written to standard error, empty when there was none.
  std::string firstErrorLine() const {
    // Must be called while the capture still lives, so the callers copy the line out as the last
    // step of the capturing block.
    const std::string text = errText.str();
    const std::size_t start = text.find_first_not_of(" \n");
    if (start == std::string::npos) return "";
    // With "\n  no answer\nmore" the start is 3 and the next newline is at 12, so 9 characters,
    // "no answer", are taken. Without a further newline the count is huge and substr stops at the
    // end of the text.
    return oneLine(text.substr(start, text.find('\n', start) - start));
  }

 private:
  // The two text streams stand before the saved pointers because members are initialised in the
  // order of declaration, and the pointers' initialisers already install the buffers of these
  // streams.
  std::ostringstream outText;
  std::ostringstream errText;
  std::streambuf* out;
  std::streambuf* err;
};

// A folder of the check's own under /tmp for the files it has the parts
// read and make, removed with what is in it; the node's own fixed files are
// left alone, so a check beside a running node disturbs none of its turns.
class CheckDir {
 public:
  CheckDir() {
    // mkdtemp writes the final name into its argument, so it gets a modifiable copy of the
    // template. On failure `path` stays empty, which is the mark that file() and the destructor go
    // by.
    std::string name = kTempTemplate;
    if (mkdtemp(name.data()) != nullptr) path = name;
  }
  ~CheckDir() {
    // The overload with an error code is used because a destructor must not throw; a folder that
    // cannot be removed is left behind without a message.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  CheckDir(const CheckDir&) = delete;
  CheckDir& operator=(const CheckDir&) = delete;

  // The path of `name` in the folder, empty when it could not be made.
  std::string file(const char* name) const { return path.empty() ? "" : path + name; }

 private:
  std::string path;
};

// While it lives, a helper thread waits kSlowPartMs; when the part has not
// ended by then, it writes `line` (one line, ended) to `out` and flushes it.
// `out` is the check's own stream, which no capture redirects.
class SlowNotice {
 public:
  SlowNotice(std::ostream& out, std::string line)
      : waiter([this, &out, text = std::move(line)] {
          std::unique_lock<std::mutex> lock(mutex);
          // wait_for returns the value of the predicate: true when the destructor set `done` in
          // time, so nothing is written, and false when the wait ran out. The predicate also
          // covers spurious wakeups and a part that ended before the thread began to wait.
          if (wake.wait_for(lock, std::chrono::milliseconds(kSlowPartMs), [this] { return done; }))
            return;
          // Written with the mutex held, so the destructor waits for a line already begun. The
          // notice is therefore complete before the part's own result line is printed.
          out << text << std::flush;
        }) {}
  ~SlowNotice() {
    {
      // The flag is set under the mutex so that the change cannot fall between the waiter's test
      // of it and its going to sleep, which would lose the wakeup and delay the join until the
      // wait ran out.
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    wake.notify_all();
    // Joining makes sure the thread touches neither this object nor the stream afterwards;
    // destroying a thread that is still joinable would end the program.
    waiter.join();
  }
  SlowNotice(const SlowNotice&) = delete;
  SlowNotice& operator=(const SlowNotice&) = delete;

 private:
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  // Declared last so that the mutex, the condition and the flag exist before the thread that uses
  // them starts.
  std::thread waiter;
};

// "… chat server: waiting for WHAT (at most N s)\n"
std::string waitingLine(const char* part, const std::string& what, long seconds) {
  // One of the operands must be a std::string for + to join text, hence the conversion of `part`.
  return kWaiting + std::string(part) + ": waiting for " + what + " (at most " +
         std::to_string(seconds) + " s)\n";
}

double secondsSince(Clock::time_point start) {
  // Measured on the steady clock, so a change of the system's time during a check cannot shorten
  // or lengthen the result.
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string twoDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string dbfs(float level) {
  // The logarithm of zero is not finite and that of a negative number is undefined, so digital
  // silence is answered here. Otherwise full scale is 1.0: a level of 0.1 gives "-20.0 dBFS" and
  // 0.01 gives "-40.0 dBFS".
  if (level <= 0.0f) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(level)));
  return text;
}

// Outside text shown in a line: on one line, its control bytes escaped.
std::string shown(const std::string& text) { return oneLine(text); }
// For display only. The exchanges are given the configured URL itself, since the text made here
// may differ from it.
std::string shownUrl(const std::string& url) { return oneLine(redactedUrl(url)); }

PartCheck ready(const char* part, std::string found) { return {part, std::move(found), {}}; }

PartCheck notReady(const char* part, std::string found, std::string fix) {
  // Puts one problem in the list; checks that can find several at once build the PartCheck
  // themselves and append to it.
  return {part, "", {{std::move(found), std::move(fix)}}};
}

// A second of a quiet tone as the node records: 16 kHz mono 16-bit.
bool writeTone(const std::string& path) {
  // One second at 16000 samples a second makes 16000 samples. At 440 Hz a period spans about 36.4
  // of them.
  std::vector<int16_t> samples(kToneSeconds * kPcmSampleRate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(
        kToneAmplitude * std::sin(2.0 * M_PI * kToneHz * static_cast<double>(i) / kPcmSampleRate));
  }
  std::ostringstream wav(std::ios::binary);
  writeWavPcm16(wav, samples);
  // The empty path of a CheckDir that could not be made is turned down before anything is written,
  // so callers need only this one result to report trouble under /tmp.
  return !path.empty() && writeFreshFile(path, wav.str());
}

// Whether a server takes a connection at `url` within kConnectLimitSeconds;
// the reason when it does not.
std::optional<std::string> refusedConnection(const std::string& url) {
  // Only a connection is made and no request is sent. This tells a server that is not there from
  // one that is slow, before the long limit of a real request begins to count.
  HttpExchange exchange(url, {kConnectLimitSeconds, kConnectLimitSeconds, 0});
  exchange.connectOnly();
  const ExchangeOutcome outcome = exchange.perform();
  if (outcome.verdict == ExchangeVerdict::kDone) return std::nullopt;
  return outcome.transferText;
}

// How a child run of a part's command ended, when not well: "ended with
// status 1", "died of signal 11", "did not finish within 6 s".
std::string childEnding(const ChildResult& result, long limitSeconds) {
  // Call this only for a run that did not end cleanly. The cases in which the run was cut short or
  // never began come first, because the wait status is meaningful only for a child that ended by
  // itself.
  if (result.end == ChildEnd::kNotStarted) return "could not be started";
  if (result.end == ChildEnd::kTimedOut) {
    return "did not finish within " + std::to_string(limitSeconds) + " s";
  }
  if (result.end == ChildEnd::kOverflowed) return "printed far more than a transcript";
  // This is the case where the shell itself was killed. WEXITSTATUS may be read only when the
  // process exited normally, so the test has to come before it.
  if (WIFSIGNALED(result.status))
    return "died of signal " + std::to_string(WTERMSIG(result.status));
  // The shell between tells a command that a signal ended as 128 + the
  // signal's number.
  const int status = WEXITSTATUS(result.status);
  // A status of 139 gives "died of signal 11", as 139 - 128 = 11. The comparison is strict because
  // 128 itself would name signal 0, which is none.
  if (status > kShellSignalBase)
    return "died of signal " + std::to_string(status - kShellSignalBase);
  return "ended with status " + std::to_string(status);
}

bool notFoundByShell(const ChildResult& result) {
  // The status is examined only after the run is known to have ended by itself with an exit, so a
  // time-out or a signal is never taken for a missing command.
  return result.end == ChildEnd::kEnded && WIFEXITED(result.status) &&
         WEXITSTATUS(result.status) == kCommandNotFound;
}

// What is wrong with the whisper model at `path`, or empty.
std::string modelProblem(const std::string& path) {
  if (!isRegularFile(path)) return "whisper model not found: " + shown(path);
  std::ifstream in(path, std::ios::binary);
  // Reads at most four bytes, so the size of the model does not matter. gcount tells how many
  // came: none is reported as empty, one to three as no model, and four are compared with the
  // mark.
  char mark[4] = {};
  in.read(mark, sizeof mark);
  if (in.gcount() == 0) return "whisper model is empty: " + shown(path);
  if (in.gcount() < 4 || std::string(mark, 4) != kGgmlMark) {
    return "whisper model is no whisper.cpp (ggml) model: " + shown(path);
  }
  return "";
}

PartCheck checkRecognitionServer(const SttConfig& config, std::ostream& notices) {
  const std::string url = shownUrl(config.whisperCli);
  // The first test goes to the server's root and the transcription goes through the configured
  // address, so the two failures below lead to different advice.
  const std::string root = recognitionServerRoot(config.whisperCli);
  const std::string start =
      "start whisper-server there (sudo systemctl start whisper-server), or set " +
      std::string(kWhisperCliVariable) + " to where it listens";
  if (const auto refused = refusedConnection(root)) {
    return notReady(kRecogniserPart, "nothing answers at " + url + ": " + *refused, start);
  }
  CheckDir dir;
  const std::string wav = dir.file(kRecordingName);
  if (!writeTone(wav)) return notReady(kRecogniserPart, kCannotWriteUnderTmp, kMakeTmpWritable);
  const auto began = Clock::now();
  std::optional<std::string> transcript;
  std::string failure;
  {
    // The notice is made before the capture and so outlives it. It writes to `notices`, which
    // keeps its own buffer, and therefore still reaches the user while std::cout and std::cerr are
    // redirected.
    const SlowNotice notice(
        notices,
        waitingLine(kRecogniserPart, url + " to transcribe " + std::to_string(kToneSeconds) + " s",
                    kRecogniserLimitSeconds));
    const CapturedStreams captured;
    transcript = recogniseOnServer(config, wav, kRecogniserLimitSeconds);
    failure = captured.firstErrorLine();
  }
  const double took = secondsSince(began);
  // The recognition call tells only that there is no transcript, not why, so a time-out is
  // inferred from the duration. Were the limit 10 s, a failure after 9.8 s would count (9.8 + 0.25
  // is above 10) and one after 9.7 s would not. This test must precede the general failure, which
  // would otherwise hide it.
  if (!transcript && took + kLimitSlackSeconds >= kRecogniserLimitSeconds) {
    return notReady(kRecogniserPart,
                    url + " took the connection but gave no transcript of " +
                        std::to_string(kToneSeconds) + " s within " +
                        std::to_string(kRecogniserLimitSeconds) + " s",
                    "see why in its log (journalctl -u whisper-server): a model still loading or "
                    "too large for this computer; restart it (sudo systemctl restart "
                    "whisper-server)");
  }
  if (!transcript) {
    return notReady(kRecogniserPart, failure,
                    "see that " + url +
                        " is whisper-server's /inference endpoint, and its log "
                        "(journalctl -u whisper-server)");
  }
  // An empty transcript is a success too: the tone holds no words, and what counts is that the
  // server answered.
  return ready(kRecogniserPart, url + " transcribed " + std::to_string(kToneSeconds) +
                                    " s of a quiet tone in " + twoDecimals(took) + " s: \"" +
                                    oneLine(*transcript, kQuotedBytes) + "\"");
}

}  // namespace

std::string checkLine(const PartCheck& check) {
  std::string name = check.part;
  // Pads to the column, or to one space after a name that is longer. "piper" becomes 13
  // characters; a name of 20 would become 21 and still stand apart from the text.
  name.resize(std::max(kPartColumn, name.size() + 1), ' ');
  if (check.ready()) return kReady + name + check.found + "\n";
  std::string lines;
  // A part with several problems gives several lines, each with the mark and the name repeated, so
  // every line can be read alone.
  for (const PartProblem& problem : check.problems) {
    lines += kNotReady + name + problem.found;
    if (!problem.fix.empty()) lines += kFixArrow + problem.fix;
    lines += "\n";
  }
  return lines;
}

std::string settingLine(const std::string& error) {
  // Borrows the layout of a failed part, but is not added to the list of checks. Bad settings are
  // therefore counted apart from the parts in the summary.
  return checkLine(notReady(kSettingsPart, oneLine(error), kSettingsFix));
}

// With 8 checks, piper and ffmpeg not ready and one bad setting, this gives "Not ready: 2 of 8
// parts (piper, ffmpeg) and 1 bad setting." The total is taken from the list, so a part added to
// the run needs no change here.
std::string summaryLine(const std::vector<PartCheck>& checks, std::size_t badSettings) {
  std::string missing;
  std::size_t notReadyCount = 0;
  for (const PartCheck& check : checks) {
    if (check.ready()) continue;
    missing += (missing.empty() ? "" : ", ") + check.part;
    ++notReadyCount;
  }
  const std::string total = std::to_string(checks.size());
  const std::string settings =
      std::to_string(badSettings) + " bad setting" + (badSettings == 1 ? "" : "s");
  if (notReadyCount == 0 && badSettings == 0) return kReadyAll + total + " parts.\n";
  // Reached only with bad settings, as the line before took the case without any. The parts are
  // still said to be ready, so the reader looks at the settings alone.
  if (notReadyCount == 0) return kNotReadyOf + settings + "; all " + total + " parts ready.\n";
  const std::string parts =
      std::to_string(notReadyCount) + " of " + total + " parts (" + missing + ")";
  return kNotReadyOf + parts + (badSettings == 0 ? "" : " and " + settings) + ".\n";
}

int readinessStatus(const std::vector<PartCheck>& checks, std::size_t badSettings) {
  // A bad setting alone makes the status 1 even when all parts are ready, because the node does
  // not start with one.
  if (badSettings > 0) return 1;
  for (const PartCheck& check : checks) {
    if (!check.ready()) return 1;
  }
  return 0;
}

// Tells whether a route in the table covers the microphone's group on the given interface. The
// table is passed in as text, so the parsing can be tried without touching the system's routes.
bool routesMulticastTo(const std::string& routeTable, const std::string& interfaceName) {
  // The group's address as the table writes addresses: the word in the
  // machine's order, in hexadecimal.
  in_addr address{};
  if (inet_pton(AF_INET, kMicGroup, &address) != 1) return false;
  // Kept in the order the bytes have in memory. The table prints its words the same way, so no
  // conversion is made on either side and the comparison holds on machines of both byte orders.
  const uint32_t group = address.s_addr;
  std::istringstream lines(routeTable);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    std::string destination;
    std::string gateway;
    std::string flags;
    std::string refCount;
    std::string use;
    std::string metric;
    std::string mask;
    // The fields must be read in the order of the table's columns, and those between the flags and
    // the mask only to get past them. A line too short to reach the mask is skipped.
    if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) {
      continue;
    }
    if (name != interfaceName) continue;
    char* end = nullptr;
    const auto to = static_cast<uint32_t>(std::strtoul(destination.c_str(), &end, 16));
    // strtoul stops at the first character that is no hexadecimal digit; anything left over means
    // the field is no address, and the line is passed over.
    if (*end != '\0') continue;
    const auto under = static_cast<uint32_t>(std::strtoul(mask.c_str(), &end, 16));
    if (*end != '\0') continue;
    // On a little-endian machine the multicast range stands as destination 000000E0 with mask
    // 000000F0. A group whose first byte is EF gives E0 under that mask and matches. A default
    // route has mask 0, so both sides are 0 and it matches every group.
    if ((group & under) == (to & under)) return true;
  }
  return false;
}

// Turns the measured sample into a verdict without listening itself. Only silence on the network
// makes the part not ready; once datagrams arrive it is ready, and the levels merely choose the
// advice.
PartCheck streamVerdict(const std::string& interfaceName, const StreamSample& sample,
                        float threshold, bool routed) {
  const std::string group = std::string(kMicGroup) + ":" + std::to_string(kMicPort);
  const std::string name = shown(interfaceName);
  if (sample.datagrams == 0) {
    // A route that is already there is mentioned as such, so the user looks at the robot rather
    // than at the routing; otherwise the command that adds it is given.
    const std::string route =
        routed ? " (the multicast route to " + name + " is there)"
               : " and route multicast to " + name + ": sudo ip route add 224.0.0.0/4 dev " + name;
    return notReady(kMicPart,
                    "nothing arrived on " + name + " from " + group + " in " +
                        std::to_string(kStreamWaitMs / 1000) + " s",
                    "make the robot stream its microphone (is it on, and awake?)" + route +
                        "; purl " + name + " shows the stream live");
  }
  std::string level = "loudest " + dbfs(sample.loudest) + ", quietest " + dbfs(sample.quietest) +
                      " against the threshold " + dbfs(threshold);
  // A level equal to the threshold counts as passing in both tests. With a threshold of 0.02,
  // levels from 0.001 to 0.01 are all below it, 0.03 to 0.2 all pass, and 0.001 to 0.2 is the
  // wanted case in which noise and speech fall on different sides.
  if (sample.loudest < threshold) {
    level += ": all below it, speak while checking to see speech pass it";
  } else if (sample.quietest >= threshold) {
    level += ": even the quietest passes it, the room's noise counts as speech";
  } else {
    level += ": speech passes it";
  }
  // Duration from the amount of data rather than from the clock: 16 kHz mono 16-bit audio is 32000
  // bytes a second, so 64000 bytes are "2.00". Far less than the listening time shown beside it
  // points to gaps in the stream.
  const double seconds = static_cast<double>(sample.bytes) / kPcmBytesPerSecond;
  return ready(kMicPart, std::to_string(sample.datagrams) + " datagrams (" + twoDecimals(seconds) +
                             " s of audio) in " + twoDecimals(sample.listenedMs / 1000.0) +
                             " s from " + group + ", " + level);
}

PartCheck checkFixedFiles() {
  const std::vector<std::string> paths = {kRecordingPath, kEarlyRecordingPath, kSynthesisInputPath,
                                          kSynthesisWavPath, kResampledWavPath};
  // Goes on through all paths after a problem, so a single run lists each file that stands in the
  // way.
  PartCheck check{kFilesPart, "", {}};
  for (const std::string& path : paths) {
    const auto trouble = freshFileObstacle(path);
    if (!trouble) continue;
    check.problems.push_back(
        {"cannot write " + path + ": " + trouble->reason,
         trouble->remedy.empty() ? "see that the node's user may write in /tmp" : trouble->remedy});
  }
  if (check.ready())
    check.found = "the node may write its " + std::to_string(paths.size()) + " files in /tmp (" +
                  kRecordingPath + ", ...)";
  return check;
}

PartCheck checkRecogniser(const SttConfig& config, std::ostream& notices) {
  // The same setting names either a server or a program. For a server the local model file is not
  // looked at, since this process does not load it.
  if (isRecognitionServerUrl(config.whisperCli)) return checkRecognitionServer(config, notices);
  PartCheck check{kRecogniserPart, "", {}};
  const std::string cli = shown(config.whisperCli);
  const std::string model = shown(config.whisperModel);
  // The configured value is tested and run as it stands; `cli` and `model` are the forms for
  // messages only.
  const bool runs = isExecutableCommand(config.whisperCli);
  if (!runs) {
    check.problems.push_back(
        {"whisper-cli not found or not executable: " + cli, "build whisper.cpp there, or set " +
                                                                std::string(kWhisperCliVariable) +
                                                                " to the path of whisper-cli"});
  }
  // Examined even when the program is missing, so that both can be put right after one run.
  const std::string badModel = modelProblem(config.whisperModel);
  if (!badModel.empty()) {
    check.problems.push_back(
        {badModel,
         "download a ggml model there (whisper.cpp's models/download-ggml-model.sh "
         "medium), or set " +
             std::string(kWhisperModelVariable) + " to its path"});
  }
  // With a model that cannot load, a run tells nothing more.
  if (!check.ready()) return check;
  CheckDir dir;
  const std::string wav = dir.file(kRecordingName);
  if (!writeTone(wav)) return notReady(kRecogniserPart, kCannotWriteUnderTmp, kMakeTmpWritable);
  // Uses the command builder with the node's settings, but the check's own recording. The audio
  // context is fitted to 16000 samples, the length of the tone.
  ChildRun run = shellCommand(recogniserCommand(
      config, wav, fittedAudioContext(static_cast<std::size_t>(kToneSeconds) * kPcmSampleRate)));
  run.output = ChildStream::kCaptured;
  // Bounds how much output is kept from the program; going over it ends as kOverflowed, which
  // childEnding words as a failure.
  run.captureLimit = kMaxRecogniserOutputBytes;
  run.timeLimit = std::chrono::seconds(kRecogniserLimitSeconds);
  const auto began = Clock::now();
  ChildResult result;
  {
    const SlowNotice notice(
        notices,
        waitingLine(kRecogniserPart, cli + " to transcribe " + std::to_string(kToneSeconds) + " s",
                    kRecogniserLimitSeconds));
    result = runChild(run);
  }
  const std::string byHand = "run it by hand to see its message: " + cli + " -m " + model +
                             " -f FILE.wav -l " + shown(config.language);
  // Taken before the general failure because slowness has its own remedy, a smaller model.
  // ranCleanly would only say that something went wrong.
  if (result.end == ChildEnd::kTimedOut) {
    return notReady(
        kRecogniserPart,
        cli + " did not transcribe " + std::to_string(kToneSeconds) + " s within " +
            std::to_string(kRecogniserLimitSeconds) + " s",
        "a smaller model (ggml-small.bin) answers sooner on this computer; or " + byHand);
  }
  if (!ranCleanly(result)) {
    return notReady(kRecogniserPart,
                    cli + " " + childEnding(result, kRecogniserLimitSeconds) +
                        " on a recording of " + std::to_string(kToneSeconds) + " s",
                    byHand);
  }
  return ready(kRecogniserPart, cli + " with the model " + model + " transcribed " +
                                    std::to_string(kToneSeconds) + " s of a quiet tone in " +
                                    twoDecimals(secondsSince(began)) + " s: \"" +
                                    oneLine(trimmed(result.captured), kQuotedBytes) + "\"");
}

PartCheck checkChatServer(const LlmConfig& config, std::ostream& notices) {
  const std::string url = shownUrl(config.url);
  if (const auto refused = refusedConnection(config.url)) {
    return notReady(kChatPart, url + ": " + kRequestFailedPrefix + *refused,
                    "start the language-model server there, or set " +
                        std::string(kLlmUrlVariable) + " to its chat-completions endpoint");
  }
  // The request of a turn, without its history and with a short reply.
  LlmConfig asked = config;
  asked.streamReply = false;
  asked.maxTokens = kQuestionTokens;
  // The same short limit for connecting as in the first test, but a longer one for the whole
  // exchange, since the model has to produce its answer within it.
  HttpExchange exchange(config.url, {kConnectLimitSeconds, kChatLimitSeconds, kMaxAnswerBytes});
  exchange.postJson(composeChatRequest(asked, {{"user", kQuestion}}));
  const auto began = Clock::now();
  ExchangeOutcome outcome;
  {
    const SlowNotice notice(notices, waitingLine(kChatPart, url + " to answer", kChatLimitSeconds));
    outcome = exchange.perform();
  }
  const double took = secondsSince(began);
  const std::string log = "see the server's log";
  if (const auto failure = chatExchangeFailure(outcome)) {
    // Only a transport failure near the limit is taken for a server that never answered. An answer
    // with an error that arrives late is still an answer and goes to the general message below.
    if (outcome.verdict == ExchangeVerdict::kTransportFailed &&
        took + kLimitSlackSeconds >= kChatLimitSeconds) {
      return notReady(kChatPart,
                      url + " took the connection but gave no answer within " +
                          std::to_string(kChatLimitSeconds) + " s",
                      log +
                          ": a model still loading, a server stuck or busy, or a model too "
                          "large for this computer; restart the server");
    }
    return notReady(kChatPart, url + ": " + oneLine(*failure),
                    log + ", and see that " + url + " is its chat-completions endpoint");
  }
  // What the model sent is cleaned in this order: the text is taken out of the body, reasoning
  // blocks are removed, then the rest is tidied. An answer that leaves nothing afterwards is not
  // ready, since there would be nothing to speak.
  const std::string reply = cleanReply(removeReasoningBlocks(scanContent(outcome.body)));
  if (reply.empty()) {
    return notReady(kChatPart, url + " answered in " + twoDecimals(took) + " s without a reply",
                    "check the model the server runs and its log");
  }
  return ready(kChatPart, url + " answered in " + twoDecimals(took) + " s: \"" +
                              oneLine(reply, kQuotedBytes) + "\"");
}

namespace {

// Tries the server way of speaking, for when a Piper URL is set. It connects first, then has a
// short text spoken into a file of its own folder.
PartCheck checkPiperServer(const TtsConfig& config, std::ostream& notices) {
  const std::string url = shownUrl(config.piperUrl);
  const std::string useCommand =
      ", or unset " + std::string(kPiperUrlVariable) + " to use the piper command";
  if (const auto refused = refusedConnection(config.piperUrl)) {
    return notReady(kPiperPart, "Piper server not answering at " + url + ": " + *refused,
                    "start piper's server there (sudo systemctl start piper-server)" + useCommand);
  }
  CheckDir dir;
  const std::string wav = dir.file(kSpokenName);
  // No file is written beforehand here, unlike in the recogniser's check, so the folder is tested
  // by its path alone.
  if (wav.empty()) return notReady(kPiperPart, kCannotWriteUnderTmp, kMakeTmpWritable);
  const auto began = Clock::now();
  bool spoken = false;
  std::string failure;
  {
    const SlowNotice notice(
        notices,
        waitingLine(kPiperPart, url + " to speak \"" + kSpokenText + "\"", kPiperLimitSeconds));
    const CapturedStreams captured;
    spoken = synthesizeOnServer(config.piperUrl, kSpokenText, wav, kPiperLimitSeconds);
    failure = captured.firstErrorLine();
  }
  const double took = secondsSince(began);
  // As with the recogniser, the call gives only success or failure, so the time it took decides
  // whether the advice speaks of a server that is stuck or of a wrong address.
  if (!spoken && took + kLimitSlackSeconds >= kPiperLimitSeconds) {
    return notReady(kPiperPart,
                    url + " took the connection but gave no speech within " +
                        std::to_string(kPiperLimitSeconds) + " s",
                    "see why in its log (journalctl -u piper-server); restart it (sudo systemctl "
                    "restart piper-server)" +
                        useCommand);
  }
  if (!spoken) {
    return notReady(kPiperPart, failure,
                    "see its log (journalctl -u piper-server) and that " + url +
                        " is piper's server" + useCommand);
  }
  struct stat info {};
  // The size is only shown, never judged; it is 0 when the file cannot be examined.
  const long long bytes = stat(wav.c_str(), &info) == 0 ? info.st_size : 0;
  return ready(kPiperPart, url + " answered with a WAV file of " + std::to_string(bytes) +
                               " bytes in " + twoDecimals(took) + " s");
}

}  // namespace

PartCheck checkPiper(const TtsConfig& config, std::ostream& notices) {
  // A configured server replaces the command entirely, so neither the launcher nor the local voice
  // is examined then.
  if (!config.piperUrl.empty()) return checkPiperServer(config, notices);
  PartCheck check{kPiperPart, "", {}};
  const std::string voice = shown(config.piperModel);
  const std::string launcher = shown(config.piperCommand);
  const std::string setVoice = "set " + std::string(kPiperVoiceVariable) + " to its path";
  // The clock starts before the launcher is tried, because starting it and speaking share one
  // limit.
  const auto began = Clock::now();
  if (!isRegularFile(config.piperModel)) {
    check.problems.push_back({"voice not found: " + voice,
                              "put the voice (its .onnx and .onnx.json) there, or " + setVoice});
  } else if (!isRegularFile(config.piperModel + ".json")) {
    check.problems.push_back({"the voice's settings not found: " + voice + ".json",
                              "put the .onnx.json of the same voice beside it, or " + setVoice});
  }
  std::string problem;
  {
    const SlowNotice notice(notices,
                            waitingLine(kPiperPart, launcher + " to start", kPiperLimitSeconds));
    // Tried even after a voice problem, which can be reported together with the launcher's own.
    // Only the synthesis below needs both to be in order.
    problem = piperLauncherProblem(config.piperCommand, std::chrono::seconds(kPiperLimitSeconds));
  }
  if (!problem.empty()) {
    check.problems.push_back(
        {oneLine(problem),
         "install piper in a virtual environment and put its bin first on PATH (" + kBaseDir +
             "/piper/venv/bin; setup.md, step 3)"});
  }
  if (!check.ready()) return check;
  CheckDir dir;
  const std::string text = dir.file(kTextName);
  const std::string wav = dir.file(kSpokenName);
  if (text.empty() || !writeFreshFile(text, kSpokenText)) {
    return notReady(kPiperPart, kCannotWriteUnderTmp, kMakeTmpWritable);
  }
  // What remains of the shared limit, the time used being rounded up: of 10 s with 2.3 s gone, 7 s
  // are left. At least 1 s is granted, so that a slow launcher cannot leave a limit of zero or
  // below.
  const long left =
      std::max<long>(1, kPiperLimitSeconds - static_cast<long>(std::ceil(secondsSince(began))));
  ChildRun run = shellCommand(synthesisCommand(config.piperCommand, config.piperModel, wav, text));
  run.timeLimit = std::chrono::seconds(left);
  ChildResult result;
  {
    const SlowNotice notice(
        notices, waitingLine(kPiperPart, launcher + " to speak \"" + kSpokenText + "\"", left));
    result = runChild(run);
  }
  const std::string byHand = "run it by hand to see its message: echo '" +
                             std::string(kSpokenText) + "' | " + launcher + " --model " + voice +
                             " --output_file /tmp/t.wav";
  if (!ranCleanly(result)) {
    return notReady(kPiperPart,
                    launcher + " " + childEnding(result, left) + " speaking \"" + kSpokenText +
                        "\" with the voice " + voice,
                    byHand);
  }
  // A clean exit does not prove that speech was made, so the content of the file is examined as
  // well. A file that was never written reads as empty text.
  std::ifstream in(wav, std::ios::binary);
  const std::string head(std::istreambuf_iterator<char>(in), {});
  if (!looksLikeWav(head)) {
    return notReady(kPiperPart,
                    launcher + " ended well but wrote no WAV file with the voice " + voice, byHand);
  }
  return ready(kPiperPart, launcher + " with the voice " + voice + " spoke \"" + kSpokenText +
                               "\" in " + twoDecimals(secondsSince(began)) + " s");
}

PartCheck checkFfmpeg(std::ostream& notices) {
  CheckDir dir;
  const std::string input = dir.file(kRecordingName);
  const std::string output = dir.file(kConvertedName);
  if (!writeTone(input)) return notReady(kFfmpegPart, kCannotWriteUnderTmp, kMakeTmpWritable);
  // Converts the tone with the command builder shared with the node, but between two files in the
  // check's folder, so the options are tried and not only the presence of the program.
  ChildRun run = shellCommand(resampleCommand(input, output));
  run.timeLimit = std::chrono::seconds(kFfmpegLimitSeconds);
  const auto began = Clock::now();
  ChildResult result;
  {
    const SlowNotice notice(
        notices,
        waitingLine(kFfmpegPart, "ffmpeg to convert " + std::to_string(kToneSeconds) + " s",
                    kFfmpegLimitSeconds));
    result = runChild(run);
  }
  const std::string install = "install it: sudo apt-get install ffmpeg";
  // Must come before the general test: a missing program also fails that one and would be reported
  // as "ended with status 127" instead of with the command that installs it.
  if (notFoundByShell(result)) return notReady(kFfmpegPart, "ffmpeg not found on PATH", install);
  if (!ranCleanly(result)) {
    return notReady(kFfmpegPart,
                    "ffmpeg " + childEnding(result, kFfmpegLimitSeconds) + " converting " +
                        std::to_string(kToneSeconds) + " s of audio",
                    "run it by hand to see its message: ffmpeg -i FILE.wav -ar 16000 -ac 1 "
                    "/tmp/t.wav; or reinstall it: sudo apt-get install --reinstall ffmpeg");
  }
  std::vector<uint8_t> pcm;
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  // readWavPcm fills in the format, so it stands first and the comparisons run only when it
  // succeeded. An exit status of 0 is not enough, as the rest of the node relies on exactly this
  // format.
  if (!readWavPcm(output, pcm, rate, channels, bits) || rate != kPcmSampleRate ||
      channels != kPcmChannels || bits != kPcmBitsPerSample) {
    return notReady(kFfmpegPart, "ffmpeg ended well but wrote no 16 kHz mono 16-bit WAV file",
                    "reinstall it: sudo apt-get install --reinstall ffmpeg");
  }
  return ready(kFfmpegPart, "ffmpeg converted " + std::to_string(kToneSeconds) +
                                " s of audio to 16 kHz mono in " +
                                twoDecimals(secondsSince(began)) + " s");
}

namespace {

// The problem of an interface that the part cannot be tried on, or
// nothing: none named, none of that name, none with an IPv4 address.
std::optional<PartProblem> unusableInterface(const std::string& interfaceName, bool tried) {
  // The order of the tests matters: an empty name is answered first, then a name the system does
  // not know, and only then is an address looked for. `tried` is true for the interface part
  // itself, which gives the full remedy; the other parts pass false and say "not tried: ", so the
  // cause is explained in detail once.
  const std::string name = shown(interfaceName);
  const std::string before = tried ? "" : "not tried: ";
  if (interfaceName.empty()) {
    return PartProblem{
        tried ? "no interface named" : kNoInterface,
        tried ? "name the one that faces the robot: talvane --check enp3s0" : kNameOneFirst};
  }
  if (if_nametoindex(interfaceName.c_str()) == 0) {
    return PartProblem{before + name + kNoSuchInterface, kNameTheRightOne};
  }
  if (findInterfaceIpv4(interfaceName).empty()) {
    return PartProblem{before + name + kNoAddress,
                       tried ? "give it an address on the robot's network 192.168.123.0/24 (sudo "
                               "ip addr add 192.168.123.164/24 dev " +
                                   name + ")"
                             : "give it an address on the robot's network first"};
  }
  return std::nullopt;
}

}  // namespace

PartCheck checkInterface(const std::string& interfaceName) {
  // The found text stays empty and the problem is moved out of the optional, which is not used
  // again.
  if (auto problem = unusableInterface(interfaceName, true)) {
    return {kInterfacePart, "", {std::move(*problem)}};
  }
  return ready(kInterfacePart, shown(interfaceName) + " has " + findInterfaceIpv4(interfaceName));
}

PartCheck checkMicStream(const std::string& micInterface, const SttConfig& config) {
  if (auto problem = unusableInterface(micInterface, false)) {
    return {kMicPart, "", {std::move(*problem)}};
  }
  // The interface is known to have an address at this point; the group is joined by that address
  // rather than by the interface's name.
  const std::string address = findInterfaceIpv4(micInterface);
  MicSocket mic;
  std::string error;
  // The socket has to be open before it can join. Because of the ||, join is not tried after a
  // failed open, and `error` holds the message of the step that failed.
  if (!mic.open(error) || !mic.join(address, error)) {
    return notReady(kMicPart, error.empty() ? "cannot join on " + address : oneLine(error),
                    "see that no other program holds UDP port " + std::to_string(kMicPort));
  }
  StreamSample sample;
  // Aligned for int16_t because the bytes are read as samples below; a plain array of unsigned
  // char carries no such promise.
  alignas(int16_t) unsigned char buffer[kMicReceiveBytes];
  const Clock::time_point waitEnd = Clock::now() + std::chrono::milliseconds(kStreamWaitMs);
  Clock::time_point first;
  int64_t leftMs = kStreamWaitMs;
  while (leftMs > 0) {
    const ssize_t received = mic.receiveWithin(buffer, leftMs);
    // A negative result ends the listening, and the verdict is made from what has been gathered up
    // to then.
    if (received < 0) break;
    const auto now = Clock::now();
    // A level needs at least one whole sample of two bytes. Of an odd count, the division drops
    // the last byte: 641 bytes are measured as 320 samples.
    if (received >= 2) {
      const float level = rmsLevel(reinterpret_cast<const int16_t*>(buffer),
                                   static_cast<std::size_t>(received) / 2);
      // The first datagram sets both extremes. Starting from a fixed value such as 0 would leave
      // `quietest` at 0 however loud the stream was.
      sample.loudest = sample.datagrams == 0 ? level : std::max(sample.loudest, level);
      sample.quietest = sample.datagrams == 0 ? level : std::min(sample.quietest, level);
    }
    if (received >= 1) {
      // Has to precede the increment, which is what marks the first datagram as seen. Both the end
      // of the listening and the time shown count from here, so the wait for the stream to begin
      // is left out.
      if (sample.datagrams == 0) first = now;
      ++sample.datagrams;
      sample.bytes += received;
    }
    // Up to the first datagram the wait is kStreamWaitMs; from it on the
    // stream is listened to for kStreamListenMs.
    const auto end =
        sample.datagrams == 0 ? waitEnd : first + std::chrono::milliseconds(kStreamListenMs);
    // Computed anew from a fixed end in each round, so many small datagrams cannot prolong the
    // listening. A remainder under one millisecond becomes 0 and ends the loop.
    leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  }
  if (sample.datagrams > 0) {
    sample.listenedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
  }
  std::ifstream routes(kRouteTable);
  // If the table cannot be read, the text is empty, no route is found in it, and the verdict
  // suggests adding one.
  const std::string table(std::istreambuf_iterator<char>(routes), {});
  return streamVerdict(micInterface, sample, config.vadThreshold,
                       routesMulticastTo(table, micInterface));
}

PartCheck checkRobotAudio(const TtsConfig& config, const std::string& interfaceName) {
  if (auto problem = unusableInterface(interfaceName, false)) {
    return {kRobotPart, "", {std::move(*problem)}};
  }
#ifdef VESPERIN_SIMULATED_ROBOT
  const std::string robot = "the simulated robot (this build has no vendor SDK)";
#else
  const std::string robot = "the robot's audio service";
#endif
  const std::string name = shown(interfaceName);
  // Lives until the function returns, so the connection is not taken down before the result line
  // is made.
  RobotAudio speech(config);
  bool connected = false;
  std::string failure;
  {
    const CapturedStreams captured;
    connected = speech.init(interfaceName);
    failure = captured.firstErrorLine();
  }
  // An error line counts as a failure even when init reports success, so a complaint that would be
  // lost in the capture still reaches the user.
  if (!connected || !failure.empty()) {
    return notReady(kRobotPart, failure.empty() ? robot + " did not answer" : failure,
                    "switch the robot on and see that " + name + " faces it");
  }
  // Only the low eight bits of the setting are shown: 80 stays 80, and 256 would read as 0.
  return ready(kRobotPart, robot + " answered on " + name + ", volume set to " +
                               std::to_string(config.volume & 0xFF));
}

int runReadinessCheck(const VoiceNodeSetup& setup, const std::string& interfaceName,
                      const std::string& micInterface, std::ostream& out) {
  const ConversationConfig& config = setup.config;
  // The check's own lines go to the stream `out` writes to now, also while a
  // part's modules have their output captured.
  std::ostream direct(out.rdbuf());
  std::vector<PartCheck> checks;
  // The line is printed and flushed before the check is moved into the list, as it is empty
  // afterwards. The user thus sees each result while later parts are still running.
  const auto add = [&checks, &direct](PartCheck check) {
    direct << checkLine(check) << std::flush;
    checks.push_back(std::move(check));
  };
  direct << kHeading
         << (interfaceName.empty() ? kHeadingNoInterface : kHeadingOn + shown(interfaceName))
         << ":\n";
  for (const std::string& error : setup.errors) direct << settingLine(error) << std::flush;
  // The parts run one at a time, which the captures depend on, since they redirect streams shared
  // by the whole process. A part that is not ready does not stop the later ones, so one run shows
  // all that needs attention.
  add(checkFixedFiles());
  add(checkRecogniser(config.stt, direct));
  add(checkChatServer(config.llm, direct));
  add(checkPiper(config.tts, direct));
  add(checkFfmpeg(direct));
  add(checkInterface(interfaceName));
  // The microphone may use another interface than the robot's audio; the two names are passed
  // separately and each is tested for itself.
  add(checkMicStream(micInterface, config.stt));
  add(checkRobotAudio(config.tts, interfaceName));
  direct << summaryLine(checks, setup.errors.size()) << std::flush;
  // Uses the same two inputs as the summary line above, so the text and the status agree.
  return readinessStatus(checks, setup.errors.size());
}

std::string serversNotAnsweringLine(const ConversationConfig& config,
                                    const std::string& interfaceName) {
  // The chat server is always asked; piper's only when a URL is set, since the command needs no
  // connection.
  std::vector<std::pair<std::string, std::string>> servers = {{"the chat server", config.llm.url}};
  if (!config.tts.piperUrl.empty()) servers.emplace_back("piper's server", config.tts.piperUrl);
  std::string silent;
  for (const auto& [name, url] : servers) {
    // The servers are asked one after the other, so the waits of silent ones add up: with two of
    // them, up to about 6 s at a limit of 3 s each.
    HttpExchange exchange(url, {kConnectSeconds, kConnectSeconds, 0});
    exchange.connectOnly();
    const ExchangeOutcome outcome = exchange.perform();
    if (outcome.verdict == ExchangeVerdict::kDone) continue;
    silent += (silent.empty() ? "" : "; ") + name + " at " + shownUrl(url) + " (" +
              outcome.transferText + ")";
  }
  // An empty text means that every server asked took the connection, and there is nothing to
  // print.
  if (silent.empty()) return "";
  return "Not answering yet: " + silent +
         "; starting anyway, each turn tries again (talvane "
         "--check " +
         shown(interfaceName) + " tries every part)\n";
}

}  // namespace vesperin
