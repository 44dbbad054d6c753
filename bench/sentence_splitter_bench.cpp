// Cost of cutting a reply into sentences as it arrives, for replies a server
// may send: an ordinary reply in tokens, and runaway ones that give the
// splitter the most work (900 KB without a sentence end, 450,000 points
// with no white space after them), in one piece and in pieces of 200 bytes.
// The cost grows with the text alone, so a whole answer of the chat's limit
// (1 MiB) is cut in milliseconds.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "chat/sentence_splitter.hpp"

namespace vesperin {
namespace {

std::string ordinaryReply() {
  std::string text;
  while (text.size() < 900000) {
    text += "Dobrý den, jmenuji se R1. Narodil jsem se 1. května a mám rád čísla jako 3.14… ";
  }
  return text;
}

std::string pointsWithoutSpace() {
  std::string text;
  for (int i = 0; i < 450000; ++i) text += "a.";
  return text;
}

// Splits `text` in pieces of `pieceBytes` (0: the whole text at once).
void split(benchmark::State& state, const std::string& text, std::size_t pieceBytes) {
  std::size_t sentences = 0;
  for (auto _ : state) {
    SentenceSplitter splitter;
    const std::string_view all = text;
    const std::size_t step = pieceBytes == 0 ? all.size() : pieceBytes;
    for (std::size_t at = 0; at < all.size(); at += step) {
      sentences += splitter.take(all.substr(at, step)).size();
    }
    sentences += splitter.finish().size();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["sentences"] =
      benchmark::Counter(static_cast<double>(sentences), benchmark::Counter::kAvgIterations);
}

void BM_NoSentenceEnd(benchmark::State& state) {
  static const std::string text(900000, 'x');
  split(state, text, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_NoSentenceEnd)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_PointsWithoutSpace(benchmark::State& state) {
  static const std::string text = pointsWithoutSpace();
  split(state, text, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_PointsWithoutSpace)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_OrdinaryReply(benchmark::State& state) {
  static const std::string text = ordinaryReply();
  split(state, text, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_OrdinaryReply)->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesperin

BENCHMARK_MAIN();
