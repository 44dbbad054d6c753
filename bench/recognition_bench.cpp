// Recognition time per turn in the voice node's two forms, with stand-ins
// that sleep where the real recogniser loads its model and decodes:
//
// - command: SpeechToText::transcribe runs the whisper-cli stand-in, which
//   loads the model in every run;
// - server:  SpeechToText::transcribe posts to the whisper-server stand-in,
//   which loaded the model once, at its start.
//
// Each benchmark reports the recognition time as the node's timeline marks
// it (the "recognition" of the latency line), the time the stand-in logged
// for itself, and the rest: what the node's way of reaching the recogniser
// costs (for the command, the shell and the stand-in's interpreter starting;
// for the server, libcurl, the connection and the form). Real processes on
// 127.0.0.1; see bench/README.md.
//
// VESPERIN_BENCH_LOAD_SECONDS (0.8, the medium model) and
// VESPERIN_BENCH_DECODE_SECONDS (0.3) set the sleeps.
//
// The audio context: with VESPERIN_BENCH_ENCODE_SECONDS (1.0) as the time the
// encoder takes for the full window, the stand-ins sleep in proportion to
// the context they are given; BM_RecognitionAudioContext runs both forms
// with TALVANE_AUDIO_CTX off and auto on the 3.7 s utterance, so the
// difference is what the node's fitted context saves when the recogniser
// scales as whisper.cpp's encoder does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/timing_recorder.hpp"
#include "listen/stt.hpp"
#include "standin_log.hpp"
#include "temp_files.hpp"
#include "wav.hpp"
#include "whisper_server.hpp"

namespace vesperin::bench {
namespace {

const std::string kWhisperCli = VESPERIN_SOURCE_DIR "/stand-ins/whisper-cli";

double secondsFrom(const char* variable, double fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::atof(value) : fallback;
}

const double kLoadSeconds = secondsFrom("VESPERIN_BENCH_LOAD_SECONDS", 0.8);
const double kDecodeSeconds = secondsFrom("VESPERIN_BENCH_DECODE_SECONDS", 0.3);
const double kEncodeSeconds = secondsFrom("VESPERIN_BENCH_ENCODE_SECONDS", 1.0);

std::string seconds(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// The files of the run: a 3.7 s utterance as the recorder writes it, the
// model the command form checks, and the stand-ins' log, named in the
// environment that every stand-in started from now on inherits.
class Files {
 public:
  Files() {
    setenv(kStandinLogVariable, log().c_str(), 1);
    std::vector<int16_t> samples(16000 * 37 / 10);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>((i % 64) * 100 - 3200);
    }
    std::ofstream out(wav(), std::ios::binary);
    writeWavPcm16(out, samples);
    std::ofstream(model()) << "";
  }
  ~Files() { unsetenv(kStandinLogVariable); }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  std::string wav() const { return dir.file("vesperin_record.wav"); }
  std::string model() const { return dir.file("ggml-medium.bin"); }
  std::string log() const { return dir.file("standin.log"); }

 private:
  test::TempDir dir;
};

// The recogniser's two points of the latest transcription.
struct RecognitionTimes : TimingRecorder<SpeechInputPoint> {
  int64_t started = 0;
  int64_t ended = 0;
  void record(SpeechInputPoint point, int64_t ns) override {
    if (point == SpeechInputPoint::kRecogniserStarted) started = ns;
    if (point == SpeechInputPoint::kRecogniserEnded) ended = ns;
  }
};

// Runs `iterations` transcriptions and reports, per turn, the recognition
// as the node marks it, the stand-in's own time and the difference.
void measure(benchmark::State& state, const Files& files, const SttConfig& config,
             const std::string& role) {
  std::remove(files.log().c_str());
  SpeechToText stt(config);
  RecognitionTimes times;
  stt.setTimingRecorder(&times);
  // The transcript lines would drown the table.
  std::ostringstream discarded;
  std::streambuf* const out = std::cout.rdbuf(discarded.rdbuf());
  int64_t recognition = 0;
  for (auto _ : state) {
    const std::string text = stt.transcribe(files.wav());
    recognition += times.ended - times.started;
    if (text.empty()) state.SkipWithError("no transcript");
    discarded.str("");
  }
  std::cout.rdbuf(out);

  std::ifstream in(files.log());
  int64_t outside = 0;
  std::size_t runs = 0;
  for (const StandinRun& run :
       parseStandinLog(std::string(std::istreambuf_iterator<char>(in), {}))) {
    if (run.role != role) continue;
    outside += run.end - run.start;
    ++runs;
  }
  if (runs != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("the stand-in did not log every run");
    return;
  }
  const double turns = static_cast<double>(state.iterations());
  state.counters["recognition_ms"] = static_cast<double>(recognition) / 1e6 / turns;
  state.counters["standin_ms"] = static_cast<double>(outside) / 1e6 / turns;
  state.counters["reaching_it_ms"] = static_cast<double>(recognition - outside) / 1e6 / turns;
}

void commandForm(benchmark::State& state) {
  const Files files;
  SttConfig config;
  config.whisperCli = kWhisperCli;
  config.whisperModel = files.model();
  setenv("VESPERIN_STANDIN_LOAD_SECONDS", seconds(kLoadSeconds).c_str(), 1);
  setenv("VESPERIN_STANDIN_DECODE_SECONDS", seconds(kDecodeSeconds).c_str(), 1);
  measure(state, files, config, "whisper-cli");
}

void serverForm(benchmark::State& state, double decodeSeconds) {
  const Files files;
  // Started, and the model "loaded", before the first turn.
  const test::WhisperServer server(
      {}, 0, {"--load-seconds", seconds(kLoadSeconds), "--decode-seconds", seconds(decodeSeconds)});
  SttConfig config;
  config.whisperCli = server.url();
  config.whisperModel = files.model();
  measure(state, files, config, "whisper-server");
}

// Arg 0: the command form, 1: the server form; arg 1: the context off (0)
// or fitted (1).
void BM_RecognitionAudioContext(benchmark::State& state) {
  const Files files;
  SttConfig config;
  config.whisperModel = files.model();
  config.audioContext = state.range(1) == 0 ? kAudioContextOff : kAudioContextAuto;
  state.SetLabel(std::string(state.range(0) == 0 ? "command" : "server") +
                 (state.range(1) == 0 ? ", full window" : ", fitted context"));
  if (state.range(0) == 0) {
    config.whisperCli = kWhisperCli;
    setenv("VESPERIN_STANDIN_LOAD_SECONDS", "0", 1);
    setenv("VESPERIN_STANDIN_DECODE_SECONDS", "0", 1);
    setenv("VESPERIN_STANDIN_ENCODE_SECONDS", seconds(kEncodeSeconds).c_str(), 1);
    measure(state, files, config, "whisper-cli");
    unsetenv("VESPERIN_STANDIN_ENCODE_SECONDS");
    return;
  }
  const test::WhisperServer server({}, 0, {"--encode-seconds", seconds(kEncodeSeconds)});
  config.whisperCli = server.url();
  measure(state, files, config, "whisper-server");
}

void BM_RecognitionCommandForm(benchmark::State& state) { commandForm(state); }
void BM_RecognitionServerForm(benchmark::State& state) { serverForm(state, kDecodeSeconds); }
// No decoding at all: what is left is the exchange itself.
void BM_RecognitionServerFormInstant(benchmark::State& state) { serverForm(state, 0); }

BENCHMARK(BM_RecognitionCommandForm)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecognitionServerForm)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecognitionAudioContext)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecognitionServerFormInstant)
    ->Iterations(200)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesperin::bench

BENCHMARK_MAIN();
