// latency-chain: where a turn's time went, from the node's timing trace.
//
//   latency-chain TRACE [--picture FILE.svg]
//
// Prints per turn the chain from the end of speech to the first sound and
// the medians over the turns; with --picture, draws it (latency_chain.hpp).
#include "latency_chain.hpp"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  std::string tracePath;
  std::string picturePath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << "Usage: latency-chain TRACE [--picture FILE.svg]\n"
                   "Reads the voice node's timing trace (TALVANE_TIMING_LOG) and prints, per\n"
                   "turn, when each stage from the end of speech to the first sound ended.\n";
      return 0;
    }
    if (arg == "--picture" && i + 1 < argc) {
      picturePath = argv[++i];
    } else if (tracePath.empty()) {
      tracePath = arg;
    } else {
      std::cerr << "latency-chain: unexpected argument: " << arg << "\n";
      return 2;
    }
  }
  if (tracePath.empty()) {
    std::cerr << "Usage: latency-chain TRACE [--picture FILE.svg]\n";
    return 2;
  }
  std::ifstream in(tracePath);
  if (!in) {
    std::cerr << "latency-chain: cannot read " << tracePath << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const auto turns = vesperin::readChain(text.str());
  if (turns.empty()) {
    std::cerr << "latency-chain: no answered turn in " << tracePath << "\n";
    return 1;
  }
  std::cout << vesperin::chainTable(turns);
  if (!picturePath.empty()) {
    std::ofstream(picturePath) << vesperin::chainPicture(
        turns, "end of speech to first sound: " + tracePath);
  }
  return 0;
}
