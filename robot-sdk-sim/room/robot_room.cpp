// robot-room, the simulated robot's room: the one sender of the robot's
// microphone stream when the robot is simulated. It listens on a local
// socket for what the simulated speaker plays (robot_sim/room_protocol.hpp)
// and for a controller's commands, mixes the speaker's echo with the
// person's voice and noise (room_mix.hpp), and sends the result to the
// microphone group in real time, in 1024-byte datagrams as the robot does.
// Each event goes to standard output as one line (room_events.hpp).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio_file.hpp"
#include "interface.hpp"
#include "line_output.hpp"
#include "mic_socket.hpp"
#include "mic_stream.hpp"
#include "option_split.hpp"
#include "pcm_format.hpp"
#include "room_events.hpp"
#include "room_mix.hpp"
#include "room_options.hpp"
#include "room_protocol.hpp"
#include "room_trace.hpp"
#include "stream_pacing.hpp"
#include "wav.hpp"

namespace robot_sim {
namespace {

// Runs a single-threaded loop that sends a 32 ms datagram whenever one is due and spends the time
// between in ppoll, accepting connections and reading messages. Arriving bytes are gathered per
// Client, cut into messages by Room::take and turned into RoomMix calls; Room::sendNext then
// renders the mix one datagram at a time. With one thread the mix needs no locks, but slow message
// handling delays the next datagram. Times are CLOCK_MONOTONIC nanoseconds, so the play and stop
// times a client sends must come from that clock.
constexpr const char* kProgram = "robot-room";
constexpr std::size_t kDatagramBytes = 1024;
constexpr std::size_t kDatagramSamples = kDatagramBytes / vesperin::kPcmBytesPerSample;
constexpr std::size_t kMaxClients = 16;
// The record file's header is brought up to date this often (in datagrams).
constexpr uint64_t kRecordHeaderEvery = 32;

// Written by the signal handler and read by the loop in run; volatile sig_atomic_t is a type a
// handler may portably assign.
volatile sig_atomic_t ending = 0;
void onSignal(int) { ending = 1; }

int64_t nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

int fail(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  return 1;
}

// Copies the bytes as they lie, so the PCM must be in the host's byte order. An odd last byte is
// dropped: 5 bytes give 2 samples.
std::vector<int16_t> samplesOf(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// One connection: the speaker or a controller, its messages as they come.
struct Client {
  // -1 marks a closed connection until run's sweep removes it from the list.
  int fd = -1;
  // Bytes received but not yet consumed: part of a message, or several at once.
  std::string buffer;
  // A `play` whose PCM has not all come yet.
  bool awaitingPcm = false;
  // This and the next two fields come from the last play header and describe the PCM being waited
  // for.
  std::string stream;
  int64_t playNs = 0;
  std::size_t pcmBytes = 0;
};

// Turns client messages into calls on the mix, and the mix's samples into datagrams, the record
// file and the trace. The trace is borrowed, may be null and must outlive the room.
class Room {
 public:
  Room(const RoomSettings& settings, int64_t origin, TraceWriter* traceTo)
      : mix(settings, origin), trace(traceTo) {}

  std::string startLine() const { return mix.startLine(); }

  // Loads and schedules an utterance; false with a message when it cannot be read.
  bool say(const std::string& path, double gainDb, const std::string& when, int64_t atNs,
           std::string& error) {
    std::vector<int16_t>* voice = load(path, error);
    if (voice == nullptr) return false;
    // A prefix test: whatever follows kRoomAfterPlay must be a whole number of milliseconds,
    // counted from the start of the next reply.
    if (when.rfind(kRoomAfterPlay, 0) == 0) {
      int64_t ms = 0;
      if (!wholeMs(when.substr(std::strlen(kRoomAfterPlay)), ms)) return badWhen(when, error);
      emit(mix.sayAfterPlay(path, *voice, gainDb, ms));
      return true;
    }
    int64_t at = atNs;
    if (when != kRoomNow) {
      int64_t ms = 0;
      if (when.empty() || when[0] != '+' || !wholeMs(when.substr(1), ms)) {
        return badWhen(when, error);
      }
      // Milliseconds to nanoseconds: "+250" adds 250,000,000. The nine digits wholeMs allows keep
      // the product within int64_t.
      at += ms * 1000000;
    }
    emit(mix.say(path, *voice, gainDb, mix.sampleAt(at)));
    return true;
  }

  // Handles what a client sent; false when it must be closed.
  bool take(Client& client, bool& quit) {
    // One read may bring half a message or several, so this goes on until the buffer holds no
    // complete item. It alternates between two states: a command line, and the raw PCM after a
    // play line, which must not be searched for line feeds.
    for (;;) {
      if (client.awaitingPcm) {
        if (client.buffer.size() < client.pcmBytes) return true;
        const std::vector<uint8_t> bytes(client.buffer.begin(),
                                         client.buffer.begin() + client.pcmBytes);
        client.buffer.erase(0, client.pcmBytes);
        client.awaitingPcm = false;
        const std::vector<int16_t> pcm = samplesOf(bytes);
        if (trace != nullptr) trace->play(nowNs(), client.stream, pcm);
        emit(mix.play(client.stream, client.playNs, pcm));
        continue;
      }
      const std::size_t end = client.buffer.find('\n');
      if (end == std::string::npos) {
        // Without this limit a client that sends no line feed could make the buffer grow without
        // end.
        if (client.buffer.size() <= kRoomMaxLine) return true;
        std::cerr << kProgram << ": a message longer than " << kRoomMaxLine
                  << " bytes; connection closed\n";
        return false;
      }
      const std::string line = client.buffer.substr(0, end);
      client.buffer.erase(0, end + 1);
      if (!command(client, line, quit)) {
        std::cerr << kProgram << ": bad message '" << line.substr(0, 200)
                  << "'; connection closed\n";
        return false;
      }
      // Messages behind a quit stay unhandled.
      if (quit) return true;
    }
  }

  // Sends the next datagram. False with a message when sending fails.
  bool sendNext(vesperin::MicGroupSender& sender, std::ofstream* record, std::string& error) {
    std::string log;
    // Rendering moves the mix on by 512 samples, so it must happen exactly once per datagram.
    const std::vector<int16_t> samples = mix.render(kDatagramSamples, &log);
    emit(log);
    if (trace != nullptr) trace->mic(nowNs(), samples.data(), samples.size());
    if (!sender.send(samples.data(), kDatagramBytes, error)) return false;
    // Counts first, so the first refresh comes with datagram 32, after about one second of sound.
    const bool refresh = ++sent % kRecordHeaderEvery == 0;
    if (trace != nullptr && refresh) trace->flush();
    if (record != nullptr) {
      record->write(reinterpret_cast<const char*>(samples.data()), kDatagramBytes);
      recordedBytes += kDatagramBytes;
      if (refresh) writeRecordHeader(*record);
    }
    return true;
  }

  // Overwrites the header at the start of the file, then returns to the old end so that the next
  // samples are appended. The flush leaves a readable WAV file on disk even if the process is
  // killed later.
  void writeRecordHeader(std::ofstream& record) {
    const std::streampos end = record.tellp();
    record.seekp(0);
    vesperin::writeWavHeader(record, static_cast<uint32_t>(recordedBytes));
    record.seekp(end);
    record.flush();
  }

 private:
  static bool wholeMs(const std::string& text, int64_t& ms) {
    // At most nine digits, so stoll can neither overflow nor throw; signs and blanks are refused
    // as non-digits.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    ms = std::stoll(text);
    return true;
  }
  static bool badWhen(const std::string& when, std::string& error) {
    error = "bad time '" + when + "' (now, +MS or play+MS)";
    return false;
  }

  // Each file is read once and kept by path, so later changes to it go unnoticed. A failed load
  // stores nothing and is tried again next time. The returned pointer stays valid as the map
  // grows, since std::map does not move its elements.
  std::vector<int16_t>* load(const std::string& path, std::string& error) {
    auto found = voices.find(path);
    if (found != voices.end()) return &found->second;
    std::vector<uint8_t> pcm;
    if (!vesperin::loadStreamPcm(path, pcm, error)) return nullptr;
    return &(voices[path] = samplesOf(pcm));
  }

  // Returns false for a malformed message, which makes take close the connection.
  bool command(Client& client, const std::string& line, bool& quit) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == kRoomPlay) {
      long long bytes = -1;
      // Only the header is handled here; take collects the PCM. A count of 1024 announces 512
      // samples, while 1023 is refused because a sample has two bytes.
      words >> client.stream >> client.playNs >> bytes;
      if (!words || bytes < 0 || bytes % 2 != 0 ||
          static_cast<std::size_t>(bytes) > kRoomMaxPlayBytes) {
        return false;
      }
      client.pcmBytes = static_cast<std::size_t>(bytes);
      client.awaitingPcm = true;
      return true;
    }
    if (verb == kRoomStop) {
      int64_t at = 0;
      if (!(words >> at)) return false;
      // The stop is traced at the time the client gave, whereas take traces a play at the moment
      // its PCM is complete.
      if (trace != nullptr) trace->stop(at);
      emit(mix.stop(at));
      return true;
    }
    if (verb == kRoomSay) {
      double gainDb = 0;
      std::string when;
      if (!(words >> gainDb >> when) || gainDb < -120 || gainDb > 40) return false;
      std::string path;
      // The path comes last and takes the rest of the line, so it may contain blanks.
      std::getline(words >> std::ws, path);
      std::string error;
      if (path.empty()) return false;
      // An unreadable file or a bad time is reported but does not count as a malformed message:
      // the connection stays open.
      if (!say(path, gainDb, when, nowNs(), error)) std::cerr << kProgram << ": " << error << "\n";
      return true;
    }
    if (verb == kRoomDelay) {
      std::string list;
      std::vector<int64_t> delays;
      if (!(words >> list) || !parseDelays(list, delays)) return false;
      mix.setDelays(delays);
      return true;
    }
    if (verb == kRoomQuit) {
      quit = true;
      return true;
    }
    return false;
  }

  // Flushed at once so that a program reading the output through a pipe sees each event as it
  // happens. An empty string is fine: the mix returns one for a voice still waiting for its reply.
  void emit(const std::string& lines) {
    std::cout << lines << std::flush;
    if (trace == nullptr) return;
    // The person's voice goes into the trace at its onset, as its line.
    std::istringstream each(lines);
    std::string line;
    while (std::getline(each, line)) {
      const std::optional<RoomEvent> event = parseRoomEvent(line);
      if (event && event->kind == kRoomEventVoice)
        trace->voice(event->integer("onset_ns", nowNs()), line);
    }
  }

  RoomMix mix;
  TraceWriter* trace;
  std::map<std::string, std::vector<int16_t>> voices;
  uint64_t sent = 0;
  // PCM bytes only, without the header, as the WAV header needs them.
  uint64_t recordedBytes = 0;
};

// A listening socket at `path`, made anew; -1 with a message in `error`.
int listenAt(const std::string& path, std::string& error) {
  // bind fails when the path exists, so a socket left by an earlier run is removed first. Other
  // kinds of file are left alone, and lstat makes a symbolic link count as one of those.
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      error = path + " exists and is no socket";
      return -1;
    }
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 8) != 0) {
    // The message is built before close, which could change errno.
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

int run(const std::vector<std::string>& args) {
  RoomOptions options;
  const std::string problem = parseRoomOptions(args, options);
  if (!problem.empty()) {
    std::cerr << kProgram << ": " << problem << "\n" << roomUsage(kProgram);
    return vesperin::kUnknownOptionStatus;
  }
  if (options.help) {
    std::cout << roomUsage(kProgram);
    return 0;
  }
  const std::string localIp = vesperin::findInterfaceIpv4(options.interfaceName);
  if (localIp.empty()) return fail("no IPv4 address for interface '" + options.interfaceName + "'");

  std::string error;
  vesperin::MicGroupSender sender;
  if (!sender.open(localIp, options.loop, error)) return fail(error);
  const int listener = listenAt(options.socketPath, error);
  if (listener < 0) return fail(error);
  std::unique_ptr<std::ofstream> record;
  if (!options.recordPath.empty()) {
    record =
        std::make_unique<std::ofstream>(options.recordPath, std::ios::binary | std::ios::trunc);
    // A header for zero bytes reserves the space that writeRecordHeader later overwrites, and
    // shows at once whether the file can be written.
    vesperin::writeWavHeader(*record, 0);
    if (!*record) return fail("cannot write " + options.recordPath);
  }

  std::unique_ptr<TraceWriter> trace;
  if (!options.tracePath.empty()) {
    trace = std::make_unique<TraceWriter>();
    if (!trace->open(options.tracePath, error)) return fail(error);
  }

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // Writing to a closed output pipe then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  // Taken after the set-up, so that time spent there does not make the first datagrams late. The
  // mix and the pacing must share this origin.
  const int64_t origin = nowNs();
  Room room(options.room, origin, trace.get());
  std::cout << "Listening for the speaker on " << options.socketPath << "\n";
  std::cout << "Sending the room to " << vesperin::kMicGroup << ":" << vesperin::kMicPort << " via "
            << options.interfaceName << " (" << localIp << ")\n";
  std::cout << room.startLine() << std::flush;
  for (const TimedVoice& voice : options.voices) {
    // With kRoomNow the given time is used as it is: 1.5 seconds means origin + 1,500,000,000 ns,
    // sample 24000. Unlike a voice asked for over the socket, one that cannot be loaded ends the
    // program.
    if (!room.say(voice.path, voice.gainDb, kRoomNow,
                  origin + static_cast<int64_t>(voice.seconds * 1e9), error)) {
      return fail(error);
    }
  }

  std::vector<Client> clients;
  const int64_t endNs =
      options.seconds > 0 ? origin + static_cast<int64_t>(options.seconds * 1e9) : 0;
  uint64_t datagrams = 0;
  bool quit = false;
  while (!quit && !ending) {
    // Datagram k holds the samples heard up to the end of its 32 ms: it
    // leaves then, as a microphone's would.
    const uint64_t through = (datagrams + 1) * kDatagramBytes;
    // Reckoned from the origin and not from the previous send, so delays do not add up.
    const int64_t due = origin + vesperin::dueTime(datagrams + 1, through, 1.0).count() * 1000;
    // A datagram that would end past the limit is not sent: with 1 second, 31 go out (992 ms) and
    // the one due at 1024 ms does not.
    if (endNs > 0 && due > endNs) break;
    const int64_t now = nowNs();
    // Sending comes before polling: after a delay, overdue datagrams leave back to back until the
    // stream has caught up.
    if (now >= due) {
      if (!room.sendNext(sender, record.get(), error)) return fail(error);
      ++datagrams;
      continue;
    }
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    const int64_t wait = due - now;
    const timespec timeout{static_cast<time_t>(wait / 1000000000),
                           static_cast<long>(wait % 1000000000)};
    // Covers both a timeout and a signal; the loop's head then checks `ending` and the due time
    // again.
    if (ppoll(fds.data(), fds.size(), &timeout, nullptr) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      // The surplus connection is accepted and then closed; left pending, it would make every
      // ppoll return at once.
      if (fd >= 0 && clients.size() >= kMaxClients) {
        std::cerr << kProgram << ": more than " << kMaxClients << " connections; one refused\n";
        close(fd);
      } else if (fd >= 0) {
        // The newcomer has no entry in fds yet, so it is first read in a later round.
        clients.push_back({fd, {}, false, {}, 0, 0});
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      // A hang-up is read too: data still waiting is handled first, and the read that returns 0
      // then closes the client.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Client& client = clients[i - 1];
      char buffer[65536];
      const ssize_t n = read(client.fd, buffer, sizeof buffer);
      // The comma operator appends the bytes before take looks at them. At end of stream take is
      // not called, and an unfinished message is dropped.
      const bool keep = n > 0 && (client.buffer.append(buffer, static_cast<std::size_t>(n)),
                                  room.take(client, quit));
      if (!keep && !(n < 0 && errno == EAGAIN)) {
        close(client.fd);
        client.fd = -1;
      }
    }
    // Removed only after the loop, because fds[i] belongs to clients[i - 1] and erasing earlier
    // would shift that pairing.
    clients.erase(
        std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.fd < 0; }),
        clients.end());
  }
  for (const Client& c : clients) close(c.fd);
  close(listener);
  unlink(options.socketPath.c_str());
  // Up to 31 datagrams may have followed the last refresh; this counts them in the header.
  if (record) room.writeRecordHeader(*record);
  if (trace) trace->flush();
  std::cout << "Sent " << datagrams << " datagrams\n";
  return 0;
}

}  // namespace
}  // namespace robot_sim

int main(int argc, char** argv) {
  vesperin::makeOutputLineBuffered();
  // Skips the program's own name; run's result becomes the exit status.
  return robot_sim::run(std::vector<std::string>(argv + 1, argv + argc));
}
