// The simulated robot's room: the arithmetic of what its microphone hears
// (the speaker's echo delayed, scaled, cut by a stop, with its tail; the
// person's voice; noise), and robot-room end to end, the simulated speaker
// of this process playing into it and a receiver on the node's side of the
// private robot network hearing the echo come back.
#include "robot_room.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "mic_socket.hpp"
#include "robot_net.hpp"
#include "robot_sim/control.hpp"
#include "room_events.hpp"
#include "room_mix.hpp"
#include "room_options.hpp"
#include "room_protocol.hpp"
#include "room_trace.hpp"
#include "unitree/robot/r1/audio/audio_client.hpp"

namespace {

using namespace std::chrono_literals;
using robot_sim::RoomMix;
using robot_sim::RoomSettings;

constexpr int64_t kMs = 1000000;  // nanoseconds
// Sample offsets are milliseconds times 16, the rate being 16000 a second: 50 ms is 800 samples.
constexpr int64_t kSamplesPerMs = 16;

// Only the delays and the echo's gain are set. The tests that compare exact samples rely on the
// other defaults adding neither tail nor noise.
RoomSettings dry(std::vector<int64_t> delaysMs, double echoDb = 0.0) {
  RoomSettings settings;
  settings.delaysMs = std::move(delaysMs);
  settings.echoDb = echoDb;
  return settings;
}

std::vector<int16_t> constant(std::size_t samples, int16_t value) {
  return std::vector<int16_t>(samples, value);
}

// Sum of squares over [from, to), in double so that long stretches can't overflow. An end past the
// vector is cut to its size, which means a render that came out short would pass as quiet.
double energy(const std::vector<int16_t>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to && i < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
  return sum;
}

struct EchoCase {
  int64_t delayMs;
  double echoDb;
  // The gain is in amplitude decibels, 1000 * 10^(echoDb / 20): -6.0206 gives 500, 6.0206 gives
  // 2000 and -20 gives 100.
  int16_t heard;  // what 1000 at the speaker is at the microphone
};

TEST(RoomMix, TheEchoComesBackDelayedAndScaled) {
  for (const EchoCase& c : {EchoCase{0, 0.0, 1000}, EchoCase{50, -6.0206, 500},
                            EchoCase{1500, 6.0206, 2000}, EchoCase{320, -20.0, 100}}) {
    SCOPED_TRACE(c.delayMs);
    RoomMix room(dry({c.delayMs}, c.echoDb), 0);
    const std::string log = room.play("r1", 10 * kMs, constant(1000, 1000));
    // The room's origin is 0 ns here, so clock times turn straight into offsets. Played at 10 ms
    // with a delay of 50 ms, the echo starts at 60 * 16 = 960.
    const int64_t first = (10 + c.delayMs) * kSamplesPerMs;
    EXPECT_EQ(log, "reply 1 stream=r1 play_ns=10000000 delay_ms=" + std::to_string(c.delayMs) +
                       " echo_offset=" + std::to_string(first) + "\n");
    // The echo is 1000 samples long and the render goes 2000 past its start, so the silence on
    // both sides is checked too.
    const std::vector<int16_t> heard = room.render(static_cast<std::size_t>(first + 2000));
    for (int64_t i = 0; i < first + 2000; ++i) {
      const bool echo = i >= first && i < first + 1000;
      ASSERT_EQ(heard[static_cast<std::size_t>(i)], echo ? c.heard : 0) << "sample " << i;
    }
  }
}

TEST(RoomMix, EachReplyTakesTheNextDelayAndAStopCutsWhatWasNotPlayed) {
  RoomMix room(dry({50, 300}), 0);
  room.play("a", 0, constant(16000, 1000));
  // The stop comes 250 ms in: 4000 samples were played, heard 50 ms later.
  EXPECT_EQ(room.stop(250 * kMs), "stop reply=1 at_ns=250000000 echo_end_offset=4800\n");
  // The end is logged by the render that passes it, not by stop(), which only announces the
  // offset. This render reaches 16000 and so passes 4800.
  std::string log;
  std::vector<int16_t> heard = room.render(16000, &log);
  EXPECT_EQ(log, "ended reply=1 echo_end_offset=4800\n");
  // 250 ms played is 4000 samples; shifted by the 800 of the delay they fill offsets 800 to 4799.
  EXPECT_EQ(std::count(heard.begin(), heard.end(), 1000), 4000);
  EXPECT_EQ(heard[4799], 1000);
  EXPECT_EQ(heard[4800], 0);

  // The next stream is the next reply, with the second delay; then the
  // list starts again.
  EXPECT_NE(room.play("b", 1000 * kMs, constant(100, 1)).find("delay_ms=300 echo_offset=20800"),
            std::string::npos);
  // The third reply is past the end of the two delays and takes the first one again.
  EXPECT_NE(room.play("c", 2000 * kMs, constant(100, 1)).find("delay_ms=50 "), std::string::npos);
  room.setDelays({700});
  EXPECT_NE(room.play("d", 3000 * kMs, constant(100, 1)).find("delay_ms=700 "), std::string::npos);
}

TEST(RoomMix, WithTheDelayInTheQueueAStopDropsWhatWasNotHeardYet) {
  RoomSettings settings = dry({300});
  // With the delay in the queue, sound still inside it counts as not yet played, so a stop at 500
  // ms ends the echo at 500 * 16 = 8000. With the delay in the room the same echo would run on for
  // another 300 ms, to 12800.
  settings.delayInQueue = true;
  RoomMix room(settings, 0);
  room.play("a", 0, constant(16000, 1000));
  // The same stream name makes this a further chunk of reply 1, not a second reply, so one stop
  // has to drop it as well.
  room.play("a", 1000 * kMs, constant(8000, 1000));
  // The stop comes 500 ms in: 200 ms of the reply had been heard, and its
  // echo ends there; the chunk still queued is never heard.
  EXPECT_EQ(room.stop(500 * kMs), "stop reply=1 at_ns=500000000 echo_end_offset=8000\n");
  // Both chunks with their delay would end at 1800 ms, offset 28800. Rendering 40000 samples would
  // therefore show the queued chunk if it had survived the stop.
  const std::vector<int16_t> heard = room.render(40000);
  // Heard from 300 ms to the stop at 500 ms: 200 * 16 = 3200 samples.
  EXPECT_EQ(std::count(heard.begin(), heard.end(), 1000), 3200);
  EXPECT_EQ(heard[7999], 1000);
  EXPECT_EQ(heard[8000], 0);
}

TEST(RoomMix, AudioThatComesAfterItsEchoWasDueIsHeardOnlyFromThen) {
  RoomMix room(dry({0}), 0);
  // Rendering moves the room on, and samples handed out can't be changed afterwards. The play at
  // 90 ms is due at offset 1440, 160 samples (10 ms) before the 1600 already sent.
  room.render(1600);  // 100 ms sent already
  EXPECT_NE(room.play("a", 90 * kMs, constant(320, 5)).find("late reply=1 missed_ms=10"),
            std::string::npos);
  const std::vector<int16_t> heard = room.render(320);
  // Of the 320 samples the first 160 are lost, not shifted later, so the rest keep their place in
  // time.
  EXPECT_EQ(std::count(heard.begin(), heard.end(), 5), 160);
}

TEST(RoomMix, TheTailDecaysAtTheEnergyAskedFor) {
  RoomSettings settings = dry({0});
  settings.reverbMs = 200;
  settings.reverbDb = -6.0;
  RoomMix room(settings, 0);
  // A second of white noise, then quiet: the tail rings on for 200 ms. (A
  // steady tone would meet the random tail's response at one frequency
  // only, which varies widely from tail to tail.)
  std::vector<int16_t> pcm(16000);
  // A fixed seed gives the same noise on each run, which the tolerances below depend on. The
  // arithmetic is unsigned, so it wraps without undefined behaviour.
  uint32_t seed = 12345;
  for (int16_t& sample : pcm) {
    seed = seed * 1664525u + 1013904223u;
    // The top 12 bits give 0 to 4095, so samples lie between -2048 and 2047, far enough from the
    // 16-bit limits to leave room for the tail on top.
    sample = static_cast<int16_t>(static_cast<int>(seed >> 20) - 2048);
  }
  room.play("a", 0, pcm);
  const std::vector<int16_t> heard = room.render(16000 + 4000);
  // With no delay and 0 dB the direct sound is heard just as played, so the energy of pcm stands
  // for it. Noise and tail are nearly uncorrelated, so energies add: during / direct is about
  // 1.25, and taking 1 off leaves the tail's share of 0.25, about -6 dB.
  const double direct = energy(pcm, 0, 16000);
  const double during = energy(heard, 0, 16000);
  // Tail and sound add up to about 1 + 10^(-6/10) of the sound's energy.
  EXPECT_NEAR(10 * std::log10(during / direct - 1.0), -6.0, 1.5);
  const double early = energy(heard, 16000, 16000 + 800);         // first 50 ms after
  const double late = energy(heard, 16000 + 2400, 16000 + 3200);  // 150 to 200 ms after
  // A hundredfold fall in energy is 20 dB between the two stretches of equal length. A tail of
  // constant level would fail here though its total energy were right.
  EXPECT_GT(early, 100 * late);
  EXPECT_GT(late, 0);
  // The 200 ms tail is 3200 samples; beyond it the output must be exactly zero, not just faint.
  EXPECT_EQ(energy(heard, 16000 + 3200 + 1, 20000), 0);
}

TEST(RoomMix, ThePersonSpeaksAtASampleOrAfterTheNextReplyStarts) {
  RoomMix room(dry({100}), 0);
  // 20 ms of near silence, then the voice proper.
  std::vector<int16_t> voice(3200, 0);
  std::fill(voice.begin(), voice.begin() + 320, int16_t{10});
  std::fill(voice.begin() + 320, voice.end(), int16_t{2000});
  // The onset skips the faint lead-in of 320 samples: start 1600, onset 1920. The end is 1600 +
  // 3200 = 4800.
  EXPECT_EQ(room.say("v.wav", voice, -6.0206, 1600),
            "voice 1 start_ns=100000000 offset=1600 onset_ns=120000000 onset_offset=1920 "
            "end_offset=4800 gain_db=-6.0 name=v.wav\n");
  // The start isn't known until a reply plays, so nothing is logged yet. The line comes with the
  // next play's log instead: 1000 ms + 300 ms is offset 20800, counted from the play itself,
  // without the 100 ms echo delay.
  EXPECT_EQ(room.sayAfterPlay("w.wav", voice, 0.0, 300), "");
  // Ten silent samples are enough to start a reply and add nothing to what is heard of the voice.
  const std::string log = room.play("a", 1000 * kMs, constant(10, 0));
  EXPECT_NE(log.find("voice 2 start_ns=1300000000 offset=20800 onset_ns=1320000000"),
            std::string::npos)
      << log;
  const std::vector<int16_t> heard = room.render(20800 + 3200);
  EXPECT_EQ(heard[1920], 1000);
  EXPECT_EQ(heard[20800 + 320], 2000);
}

TEST(RoomMix, NoiseHasTheLevelAskedFor) {
  RoomSettings settings = dry({0});
  settings.noiseDb = -40.0;
  RoomMix room(settings, 0);
  const std::vector<int16_t> heard = room.render(32000);
  // The level is the RMS against a full scale of 32768, so -40 dB is an RMS of about 328.
  const double rms = std::sqrt(energy(heard, 0, heard.size()) / heard.size());
  EXPECT_NEAR(20 * std::log10(rms / 32768.0), -40.0, 0.2);
}

TEST(RoomOptions, SettingsComeFromTheEnvironmentAndTheCommandLineWins) {
  setenv(robot_sim::kRoomDelayVariable, "100,200", 1);
  setenv(robot_sim::kRoomEchoVariable, "-3", 1);
  setenv(robot_sim::kRoomDelayInVariable, "queue", 1);
  robot_sim::RoomOptions options;
  // The echo is given in both places and 6 must win over -3; the delays come from the environment
  // alone. Both ways of writing a value, "--echo=6" and "--reverb 300", are covered.
  EXPECT_EQ(robot_sim::parseRoomOptions({"--echo=6", "--say", "1.5:-6:/tmp/a b.wav", "--reverb",
                                         "300", "--noise", "-60", "vrobot"},
                                        options),
            "");
  // Cleared before the checks, since a failing ASSERT leaves the test at once and would let the
  // settings reach later tests.
  unsetenv(robot_sim::kRoomDelayVariable);
  unsetenv(robot_sim::kRoomEchoVariable);
  unsetenv(robot_sim::kRoomDelayInVariable);
  EXPECT_EQ(options.interfaceName, "vrobot");
  EXPECT_EQ(options.room.delaysMs, (std::vector<int64_t>{100, 200}));
  EXPECT_TRUE(options.room.delayInQueue);
  EXPECT_EQ(options.room.echoDb, 6.0);
  EXPECT_EQ(options.room.reverbMs, 300);
  EXPECT_EQ(options.room.noiseDb, -60.0);
  ASSERT_EQ(options.voices.size(), 1u);
  EXPECT_EQ(options.voices[0].seconds, 1.5);
  EXPECT_EQ(options.voices[0].path, "/tmp/a b.wav");
}

TEST(RoomOptions, WhatIsWrongIsNamed) {
  // An option takes the next argument as its value whatever it looks like: in "--echo lo" the
  // interface name is consumed and refused as a level, so the problem named is the echo's.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--delay", "10,x", "lo"}, "invalid --delay '10,x': MS[,MS...], each 0 to 10000"},
      {{"--delay", "10001", "lo"}, "invalid --delay '10001': MS[,MS...], each 0 to 10000"},
      {{"--delay-in", "air", "lo"}, "invalid --delay-in 'air': room or queue"},
      {{"--reverb", "2001", "lo"}, "invalid --reverb '2001': 0 to 2000 ms"},
      {{"--noise", "3", "lo"}, "invalid --noise '3': -120 to 0 dB of full scale, or off"},
      {{"--say", "1:0:", "lo"}, "invalid --say '1:0:': SECONDS:GAIN_DB:PATH"},
      {{"--echo", "lo"}, "invalid --echo 'lo': -120 to 20 dB"},
      {{"lo", "eth0"}, "expected one INTERFACE"},
      {{"--seconds"}, "--seconds needs a value"},
      {{"--loud", "lo"}, "unknown option '--loud'"},
      {{}, "expected one INTERFACE"},
  };
  for (const auto& [args, problem] : cases) {
    robot_sim::RoomOptions options;
    EXPECT_EQ(robot_sim::parseRoomOptions(args, options), problem);
  }
}

TEST(RoomEvents, LinesAreReadBackWithTheirFields) {
  // The name comes last and runs to the end of the line, spaces included, without the newline.
  const auto event = robot_sim::parseRoomEvent(
      "voice 3 start_ns=5 offset=-1 onset_ns=x gain_db=-6.0 name=/tmp/a b.wav\n");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, "voice");
  EXPECT_EQ(event->number, 3);
  EXPECT_EQ(event->integer("start_ns"), 5);
  EXPECT_EQ(event->integer("offset"), -1);
  // A field that is present but not a number gives the caller's fallback.
  EXPECT_EQ(event->integer("onset_ns", 7), 7);
  EXPECT_EQ(event->text("name"), "/tmp/a b.wav");
  EXPECT_FALSE(robot_sim::parseRoomEvent("Sent 93 datagrams"));
  EXPECT_FALSE(robot_sim::parseRoomEvent("reply x=1 2b"));
  // Lines that aren't events are skipped, not errors: "hello" drops out and two events remain.
  EXPECT_EQ(robot_sim::parseRoomEvents("room origin_ns=1 rate=16000\nhello\nstop reply=0 at_ns=2\n")
                .size(),
            2u);
}

TEST(RobotRoom, APersonsUtteranceIsSpokenAtTheLevelAskedFor) {
  const std::string path = "/tmp/robot-room-test-person.wav";
  vesperin::test::writeSpokenWav(path, "No wait, I meant tomorrow.", -26.0);
  const std::vector<int16_t> samples = vesperin::test::readAudioSamples(path);
  EXPECT_GT(samples.size(), 16000u);  // over a second of speech
  EXPECT_NEAR(vesperin::test::speechLevelDb(samples), -26.0, 0.2);
  // Silence has no finite level in decibels, so -200 stands in for it.
  EXPECT_EQ(vesperin::test::speechLevelDb(std::vector<int16_t>(3200, 0)), -200.0);
  std::remove(path.c_str());
}

// These readings are compared with the room's play_ns and at_ns, so both have to be on the
// monotonic clock.
int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// What a receiver on the node's side heard: each datagram's arrival and its
// loudest sample.
struct Heard {
  int64_t arrivalNs;
  int peak;
};

// Collects datagrams until the span is over. Each poll waits at most 50 ms, so a silent network
// can't hold the loop much past its end; timeouts and failed reads are just tried again.
std::vector<Heard> listen(vesperin::MicSocket& mic, std::chrono::milliseconds span) {
  std::vector<Heard> heard;
  const int64_t end = monotonicNs() + span.count() * kMs;
  std::vector<int16_t> buffer(2560);
  while (monotonicNs() < end) {
    pollfd ready{mic.descriptor(), POLLIN, 0};
    if (poll(&ready, 1, 50) != 1) continue;
    const ssize_t n = recv(mic.descriptor(), buffer.data(), buffer.size() * 2, 0);
    if (n <= 0) continue;
    int peak = 0;
    // Widened to int first because the magnitude of -32768 doesn't fit in 16 bits.
    for (ssize_t i = 0; i < n / 2; ++i) peak = std::max(peak, std::abs(int{buffer[i]}));
    heard.push_back({monotonicNs(), peak});
  }
  return heard;
}

TEST(RoomTrace, RecordsComeBackInOrderAndACutShortTraceKeepsThoseBeforeTheCut) {
  const std::string path = ::testing::TempDir() + "room_trace_test.bin";
  {
    // The writer lives in its own block, so it is destroyed before the file is read back and later
    // shortened.
    robot_sim::TraceWriter trace;
    std::string error;
    ASSERT_TRUE(trace.open(path, error)) << error;
    const std::vector<int16_t> mic = {1, -2, 32767, -32768};
    trace.mic(10, mic.data(), mic.size());
    trace.play(20, "s1", {5, 6, 7});
    trace.stop(30);
    trace.voice(40, "voice 1 gain_db=-6 name=a b.wav");
    trace.flush();
  }
  std::vector<robot_sim::TraceRecord> records;
  std::string error;
  ASSERT_TRUE(robot_sim::readTrace(path, records, error)) << error;
  ASSERT_EQ(records.size(), 4u);
  using Kind = robot_sim::TraceRecord::Kind;
  EXPECT_EQ(records[0].kind, Kind::kMic);
  EXPECT_EQ(records[0].ns, 10);
  EXPECT_EQ(records[0].pcm, (std::vector<int16_t>{1, -2, 32767, -32768}));
  EXPECT_EQ(records[1].kind, Kind::kPlay);
  EXPECT_EQ(records[1].stream, "s1");
  EXPECT_EQ(records[1].pcm, (std::vector<int16_t>{5, 6, 7}));
  EXPECT_EQ(records[2].kind, Kind::kStop);
  EXPECT_EQ(records[2].ns, 30);
  EXPECT_EQ(records[3].kind, Kind::kVoice);
  EXPECT_EQ(records[3].stream, "voice 1 gain_db=-6 name=a b.wav");

  // A room still writing: the last record is cut short.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3);
  // Reading fails and yet hands over the whole records. The vector held four from the first read
  // and now holds three, so it is refilled, not appended to. Records are numbered from 1 in the
  // error.
  EXPECT_FALSE(robot_sim::readTrace(path, records, error));
  EXPECT_NE(error.find("record 4"), std::string::npos) << error;
  EXPECT_EQ(records.size(), 3u);
  std::filesystem::remove(path);
}

TEST(RobotRoom, TheSpeakerComesBackIntoTheStreamDelayedAndAttenuatedUntilAPlayStop) {
  if (!vesperin::test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  vesperin::test::RoomSetup setup;
  setup.settings.delaysMs = {400};
  setup.settings.echoDb = -6.0206;
  setup.tracePath = ::testing::TempDir() + "robot_room_trace.bin";
  vesperin::test::RobotRoom room(setup);
  vesperin::MicSocket mic;
  std::string error;
  ASSERT_TRUE(mic.open(error)) << error;
  ASSERT_TRUE(mic.join(std::getenv("VESPERIN_NODE_IP"), error)) << error;

  // Leads this process's simulated speaker to the room's socket. It is unset again after
  // listening, with a reset each time, so that other tests don't play into this room.
  setenv(robot_sim::kRoomSocketVariable, setup.socketPath.c_str(), 1);
  robot_sim::reset();
  unitree::robot::r1::AudioClient client;
  // Two seconds of a square wave at 8000; stopped after 0.6 s.
  std::vector<uint8_t> pcm(64000);
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    // The sign changes every 40 bytes, which is 20 samples, starting positive. Many changes fit in
    // one datagram, and any echo sample in it gives the same peak, 8000 halved to 4000.
    const int16_t sample = (i / 40) % 2 == 0 ? 8000 : -8000;
    pcm[i] = static_cast<uint8_t>(sample & 0xff);
    pcm[i + 1] = static_cast<uint8_t>((sample >> 8) & 0xff);
  }
  ASSERT_EQ(client.PlayStream("app", "s1", pcm), 0);
  // A thread of its own, because listen() blocks this one and the stop has to arrive while
  // datagrams are being received.
  std::thread stopper([&client] {
    std::this_thread::sleep_for(600ms);
    client.PlayStop("app");
  });
  // The echo should end about 600 + 400 = 1000 ms in, which leaves some 500 ms to observe the
  // silence after it. Unstopped, it would last until 2400 ms.
  const std::vector<Heard> heard = listen(mic, 1500ms);
  stopper.join();
  unsetenv(robot_sim::kRoomSocketVariable);
  robot_sim::reset();

  ASSERT_TRUE(room.waitForEvents(robot_sim::kRoomEventStop, 1, 5s)) << room.process().err();
  const int64_t played = room.events(robot_sim::kRoomEventReply).at(0).integer("play_ns");
  const int64_t stopped = room.events(robot_sim::kRoomEventStop).at(0).integer("at_ns");
  std::vector<Heard> loud;
  std::copy_if(heard.begin(), heard.end(), std::back_inserter(loud),
               [](const Heard& h) { return h.peak > 0; });
  ASSERT_FALSE(loud.empty());
  // A datagram leaves once its 32 ms are heard; a busy machine may add a bit.
  const auto near = [](int64_t ns, int64_t from) {
    return ns >= from && ns <= from + 32 * kMs + 100 * kMs;
  };
  EXPECT_TRUE(near(loud.front().arrivalNs, played + 400 * kMs))
      << (loud.front().arrivalNs - played) / kMs << " ms after the play";
  EXPECT_TRUE(near(loud.back().arrivalNs, stopped + 400 * kMs))
      << (loud.back().arrivalNs - stopped) / kMs << " ms after the stop";
  for (const Heard& h : loud) EXPECT_EQ(h.peak, 4000);
  // Nothing after the cut: the stream goes on, silent.
  EXPECT_GT(heard.back().arrivalNs, loud.back().arrivalNs + 200 * kMs);
  // The room is ended before its trace is read, so the last record isn't caught half written.
  EXPECT_TRUE(room.quit());

  // The trace holds both sides: the chunk as played, the stop, and every
  // datagram sent, each of them whole.
  std::vector<robot_sim::TraceRecord> records;
  std::string traceError;
  ASSERT_TRUE(robot_sim::readTrace(setup.tracePath, records, traceError)) << traceError;
  using Kind = robot_sim::TraceRecord::Kind;
  std::size_t datagrams = 0;
  // These point into records, which must not grow or be refilled while they are in use.
  std::vector<const robot_sim::TraceRecord*> plays, stops;
  for (const robot_sim::TraceRecord& r : records) {
    if (r.kind == Kind::kMic) {
      ++datagrams;
      // 512 samples are the 32 ms of one datagram at 16 kHz.
      EXPECT_EQ(r.pcm.size(), 512u);
    }
    if (r.kind == Kind::kPlay) plays.push_back(&r);
    if (r.kind == Kind::kStop) stops.push_back(&r);
  }
  // Not an equality: the room also sends before and after the span in which listen() receives.
  EXPECT_GE(datagrams, heard.size());
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0]->stream, "s1");
  EXPECT_EQ(plays[0]->pcm.size(), pcm.size() / 2);
  // The trace keeps the chunk at the speaker's level, 8000, before the echo's gain is applied.
  EXPECT_EQ(plays[0]->pcm.front(), 8000);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]->ns, stopped);
  std::filesystem::remove(setup.tracePath);
}

}  // namespace
