/*
 * Turns the text of a timing trace into the times at which each turn's stages ended, and those
 * into a text table or an SVG drawing. readChain parses the trace line by line; chainTable and
 * chainPicture work only from the turns it returns. The three share the order of chainStages:
 * position i in a turn's endsMs belongs to stage i, and both outputs index by it without checking
 * the size.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "latency_chain.hpp"

namespace vesperin {
namespace {

// Trace times are in nanoseconds: a difference of 420000000 becomes 420 ms.
constexpr double kNsPerMs = 1e6;

// Words without '=' are dropped. The split is at the first '=', so a value may itself contain one,
// and a repeated key keeps its last value.
std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    const std::size_t eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

// A missing key, an empty value, "-", and text that stoll rejects or finds out of range all give
// nothing, so callers have one case to handle.
std::optional<int64_t> number(const std::map<std::string, std::string>& f, const char* key) {
  const auto it = f.find(key);
  if (it == f.end() || it->second.empty() || it->second == "-") return std::nullopt;
  try {
    return std::stoll(it->second);
  } catch (...) {
    return std::nullopt;
  }
}

std::string cell(const std::optional<double>& ms) {
  if (!ms) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", *ms);
  return text;
}

// Takes a copy because it sorts. An even count averages the middle two: 100, 200, 400, 700 gives
// 300.
std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

// The order matters beyond the columns: chainPicture draws entry 0 apart, as the thin bar, and
// stacks the rest from index 1. Each point must match a key in the trace, and readChain also
// compares against "resampled" by name.
const std::vector<ChainStage>& chainStages() {
  static const std::vector<ChainStage> stages = {
      {"quiet run", "recorder_closed", "#b0b0b0"},
      {"recognised", "recogniser_ended", "#4e79a7"},
      {"first token", "first_text", "#f28e2b"},
      {"first part", "first_part", "#e15759"},
      {"synthesised", "piper_ended", "#76b7b2"},
      {"resampled", "resampled", "#59a14f"},
      {"accepted", "first_chunk_accepted", "#edc948"},
  };
  return stages;
}

std::vector<ChainTurn> readChain(const std::string& trace) {
  std::vector<ChainTurn> turns;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    const auto f = fields(line);
    const auto turn = number(f, "turn");
    const auto origin = number(f, "last_loud_datagram");
    const auto accepted = number(f, "first_chunk_accepted");
    if (!turn || !origin || !accepted) continue;
    ChainTurn t;
    t.turn = static_cast<int>(*turn);
    const auto at = [&](const char* key) -> std::optional<double> {
      const auto ns = number(f, key);
      if (!ns) return std::nullopt;
      // Subtracting as integers first keeps large clock values exact; a double would round them
      // above 2^53.
      return static_cast<double>(*ns - *origin) / kNsPerMs;
    };
    for (const ChainStage& stage : chainStages()) {
      std::optional<double> ends = at(stage.point);
      // The piper command's conversion is ffmpeg's.
      if (!ends && std::string(stage.point) == "resampled") ends = at("ffmpeg_ended");
      // Pushed even when empty, so that later stages keep their index.
      t.endsMs.push_back(ends);
    }
    // A turn with an early_started time but no number for early_adopted shows no early start.
    if (number(f, "early_adopted")) t.earlyStartedMs = at("early_started");
    t.interruptedMs = at("interrupted");
    turns.push_back(t);
  }
  return turns;
}

std::string chainTable(const std::vector<ChainTurn>& turns) {
  const std::vector<ChainStage>& stages = chainStages();
  std::string out = "ms after the end of speech (the last loud datagram)\n";
  char text[64];
  std::snprintf(text, sizeof text, "%-8s", "turn");
  out += text;
  for (const ChainStage& stage : stages) {
    std::snprintf(text, sizeof text, " %12s", stage.label);
    out += text;
  }
  out += "  early start  interrupted\n";
  for (const ChainTurn& t : turns) {
    std::snprintf(text, sizeof text, "%-8d", t.turn);
    out += text;
    for (const auto& ends : t.endsMs) {
      std::snprintf(text, sizeof text, " %12s", cell(ends).c_str());
      out += text;
    }
    std::snprintf(text, sizeof text, "  %11s  %11s\n", cell(t.earlyStartedMs).c_str(),
                  cell(t.interruptedMs).c_str());
    out += text;
  }
  std::snprintf(text, sizeof text, "%-8s", "median");
  out += text;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    std::vector<double> values;
    for (const ChainTurn& t : turns) {
      // Turns that missed this stage are left out, so two columns' medians may rest on different
      // sets of turns. A stage no turn reached shows "-".
      if (t.endsMs[i]) values.push_back(*t.endsMs[i]);
    }
    std::snprintf(text, sizeof text, " %12s", cell(median(values)).c_str());
    out += text;
  }
  out += "\n";
  return out;
}

std::string chainPicture(const std::vector<ChainTurn>& turns, const std::string& title) {
  const std::vector<ChainStage>& stages = chainStages();
  double endMs = 100;
  for (const ChainTurn& t : turns) {
    for (const auto& ends : t.endsMs) {
      if (ends) endMs = std::max(endMs, *ends);
    }
  }
  // Rounds up to the next 250 ms grid step, always past the longest stage: 1180 gives 1250, and
  // 1000 gives 1250 too.
  endMs = (static_cast<int>(endMs / 250) + 1) * 250.0;
  const double left = 70;
  const double top = 40;
  const double width = 620;
  const double bar = 18;
  const double gap = 6;
  const double plotHeight = static_cast<double>(turns.size()) * (bar + gap);
  // The 80 units below the plot hold the axis labels (at 14), the legend (from 34) and the note
  // (at 62).
  const double height = top + plotHeight + 80;
  // Times before the end of speech are drawn at the left edge. With endMs 1250, 500 ms lands at 70
  // + 248 = 318.
  const auto x = [&](double ms) { return left + std::max(ms, 0.0) / endMs * width; };
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"720\" height=\"" << height
      << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << left << "\" y=\"20\" font-size=\"13\">" << title << "</text>\n";
  for (double ms = 0; ms <= endMs; ms += 250) {
    svg << "<line x1=\"" << x(ms) << "\" y1=\"" << top << "\" x2=\"" << x(ms) << "\" y2=\""
        << top + plotHeight << "\" stroke=\"#e0e0e0\"/>\n"
        << "<text x=\"" << x(ms) << "\" y=\"" << top + plotHeight + 14
        << "\" text-anchor=\"middle\">" << ms / 1000 << " s</text>\n";
  }
  for (std::size_t row = 0; row < turns.size(); ++row) {
    const ChainTurn& t = turns[row];
    const double y = top + static_cast<double>(row) * (bar + gap);
    svg << "<text x=\"" << left - 6 << "\" y=\"" << y + bar * 0.7 << "\" text-anchor=\"end\">turn "
        << t.turn << "</text>\n";
    // The bars of the stages stand above the quiet run's.
    const double stageBar = bar * 0.7;
    // The quiet run as a thin bar beneath; the work after it, or after the
    // early start when there was one, in the stages' colours.
    const double quietEnd = t.endsMs[0] ? *t.endsMs[0] : 0;
    svg << "<rect x=\"" << x(0) << "\" y=\"" << y + bar * 0.75 << "\" width=\""
        << x(quietEnd) - x(0) << "\" height=\"" << bar * 0.25 << "\" fill=\"" << stages[0].colour
        << "\"><title>" << stages[0].label << " " << cell(t.endsMs[0]) << " ms</title></rect>\n";
    // Each stage's segment starts where the previous one stopped. A missing stage is skipped
    // without moving the start, so its time falls into the next stage present.
    double from = t.earlyStartedMs ? *t.earlyStartedMs : quietEnd;
    for (std::size_t i = 1; i < stages.size(); ++i) {
      if (!t.endsMs[i]) continue;
      // Keeps the width from going negative when a stage ended before the start: from 400, an end
      // at 350 draws nothing wide, while the tooltip text still carries 350.
      const double to = std::max(*t.endsMs[i], from);
      svg << "<rect x=\"" << x(from) << "\" y=\"" << y << "\" width=\"" << x(to) - x(from)
          << "\" height=\"" << stageBar << "\" fill=\"" << stages[i].colour << "\"><title>"
          << stages[i].label << " " << cell(t.endsMs[i]) << " ms</title></rect>\n";
      from = to;
    }
    if (t.earlyStartedMs) {
      svg << "<line x1=\"" << x(*t.earlyStartedMs) << "\" y1=\"" << y - 2 << "\" x2=\""
          << x(*t.earlyStartedMs) << "\" y2=\"" << y + bar + 2
          << "\" stroke=\"black\" stroke-width=\"2\" stroke-dasharray=\"3,2\"/>\n";
    }
    if (t.interruptedMs) {
      svg << "<line x1=\"" << x(*t.interruptedMs) << "\" y1=\"" << y - 2 << "\" x2=\""
          << x(*t.interruptedMs) << "\" y2=\"" << y + bar + 2
          << "\" stroke=\"red\" stroke-width=\"2\"/>\n";
    }
  }
  double legendX = left;
  const double legendY = top + plotHeight + 34;
  for (const ChainStage& stage : stages) {
    svg << "<rect x=\"" << legendX << "\" y=\"" << legendY
        << "\" width=\"10\" height=\"10\" fill=\"" << stage.colour << "\"/><text x=\""
        << legendX + 14 << "\" y=\"" << legendY + 9 << "\">" << stage.label << "</text>\n";
    // Seven entries of 86 units take 602 of the plot's 620, so a further stage needs a narrower
    // step.
    legendX += 86;
  }
  svg << "<text x=\"" << left << "\" y=\"" << legendY + 28
      << "\">dashed: the early start (its pause); red: a person cut in</text>\n</svg>\n";
  return svg.str();
}

}  // namespace vesperin
