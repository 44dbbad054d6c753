// Cost of the language model client's text work per turn: composing the
// request body for a full window and scanning a typical answer.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "chat/chat_request.hpp"
#include "chat/reasoning_filter.hpp"
#include "chat/reply_scanner.hpp"
#include "turn/entry.hpp"

namespace vesperin {
namespace {

// Fourteen messages of a spoken Czech conversation, so the window of 12 is
// full and the two oldest are left out.
std::vector<ChatMessage> conversation() {
  const std::vector<std::string> lines = {
      "Ahoj, jak se jmenuješ?",
      "Ahoj, jsem R1, humanoidní robot. Ráda tě poznávám.",
      "Co umíš dělat?",
      "Umím si s tebou povídat, odpovídat na otázky a trochu se hýbat.",
      "Jaké je dnes počasí v Praze?",
      "To bohužel nevím, nemám přístup k internetu. Zkus se podívat z okna.",
      "Řekni mi nějaký vtip.",
      "Víš, proč roboti nikdy nepanikaří? Protože mají \"chladnou hlavu\".",
      "Dobrý. A umíš počítat?",
      "Ano, zkus mi dát nějaký příklad.",
      "Kolik je sedm krát osm?",
      "Sedm krát osm je padesát šest.",
      "Děkuji, to je správně.",
      "Rádo se stalo. Máš ještě nějakou otázku?",
  };
  std::vector<ChatMessage> history;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    history.push_back({i % 2 == 0 ? "user" : "assistant", lines[i]});
  }
  return history;
}

void BM_ComposeFullWindow(benchmark::State& state) {
  const LlmConfig config = makeVoiceNodeConfig().llm;
  const std::vector<ChatMessage> history = conversation();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string body = composeChatRequest(config, history);
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ComposeFullWindow)->Unit(benchmark::kMicrosecond);

std::string llamaServerAnswer() {
  std::ifstream in(VESPERIN_SOURCE_DIR "/tests/fixtures/chat-server/llama-server-200.json",
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A real llama-server answer: raw UTF-8 reply, usage and timings after it.
void BM_ScanTypicalAnswer(benchmark::State& state) {
  const std::string answer = llamaServerAnswer();
  if (answer.empty()) state.SkipWithError("fixture missing");
  for (auto _ : state) {
    std::string reply = removeReasoningBlocks(scanContent(answer));
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_ScanTypicalAnswer)->Unit(benchmark::kMicrosecond);

// The same reply length from a server that escapes all non-ASCII text and
// puts a reasoning block first.
void BM_ScanEscapedAnswerWithReasoning(benchmark::State& state) {
  const std::string answer =
      R"({"choices":[{"index":0,"message":{"role":"assistant","content":"\u003cthink\u003e)"
      R"(U\u017eivatel se pt\u00e1 na po\u010das\u00ed.\u003c/think\u003e\n\nTo bohu\u017eel )"
      R"(nev\u00edm, nem\u00e1m p\u0159\u00edstup k internetu. Zkus se pod\u00edvat z okna, )"
      R"(nebo se zeptej n\u011bkoho jin\u00e9ho."},"finish_reason":"stop"}],)"
      R"("usage":{"prompt_tokens":412,"completion_tokens":61,"total_tokens":473}})";
  for (auto _ : state) {
    std::string reply = removeReasoningBlocks(scanContent(answer));
    benchmark::DoNotOptimize(reply.data());
  }
}
BENCHMARK(BM_ScanEscapedAnswerWithReasoning)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vesperin

BENCHMARK_MAIN();
