// Cost of the utterance detector per datagram, as a multiple of real time:
// how many seconds of microphone audio it decides per second of CPU. Each
// iteration is one whole recording with the voice node's configuration,
// reservations included, in datagrams from one sample to the largest:
// either a window of quiet audio (the pre-roll is trimmed as it grows) or an
// utterance (quiet, three seconds of speech-like tone, quiet until the stop
// test ends it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "listen/utterance_detector.hpp"
#include "turn/entry.hpp"

namespace vesperin {
namespace {

std::vector<std::vector<uint8_t>> makeStream(std::size_t bytes, bool speech) {
  const std::size_t samples = bytes / 2;
  const std::size_t count = 12000 * 16 / samples + 2;  // more than a 10 s window
  std::vector<std::vector<uint8_t>> datagrams;
  std::size_t t = 0;
  for (std::size_t d = 0; d < count; ++d) {
    std::vector<int16_t> pcm(samples);
    for (auto& s : pcm) {
      const bool loud = speech && t >= 16000 && t < 4 * 16000;
      const double amplitude = loud ? 6000.0 : 30.0;
      s = static_cast<int16_t>(amplitude * std::sin(static_cast<double>(t) * 0.07));
      ++t;
    }
    std::vector<uint8_t> datagram(bytes);
    std::memcpy(datagram.data(), pcm.data(), bytes);
    datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

void BM_Detector(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const bool speech = state.range(1) != 0;
  const auto stream = makeStream(bytes, speech);
  const SttConfig config = makeVoiceNodeConfig().stt;
  std::ostream discard(nullptr);
  int audioMs = 0;
  std::size_t datagrams = 0;
  for (auto _ : state) {
    UtteranceDetector detector(config, discard);
    std::size_t i = 0;
    while (detector.listening()) {
      detector.feed(stream[i].data(), static_cast<ssize_t>(bytes));
      ++i;
    }
    benchmark::DoNotOptimize(detector.recording().data());
    audioMs = detector.listeningMs();
    datagrams = i;
  }
  state.SetLabel(speech ? "utterance" : "quiet window");
  state.counters["x_realtime"] =
      benchmark::Counter(audioMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["s_per_datagram"] = benchmark::Counter(
      static_cast<double>(datagrams),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Detector)->ArgNames({"bytes", "speech"})->ArgsProduct({{2, 32, 1024, 5120}, {0, 1}});

}  // namespace
}  // namespace vesperin

BENCHMARK_MAIN();
