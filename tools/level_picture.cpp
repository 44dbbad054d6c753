/*
 * Turns a LevelTrace into the text of one SVG drawing, built in memory and returned as a string.
 * levelPictureSvg makes a Mapping from the trace's total length and places spans, window lines,
 * ticks and the threshold through it, while levelPoints reduces the datagrams to one level per
 * plot column over the same time span. SVG paints in document order, so the order of the writes
 * decides what covers what: background and utterance spans come first, the level line and the
 * threshold last.
 */
#include "level_picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "level_stats.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

// Fixed notation keeps exponents out of the coordinates, which a stream's default format would use
// for very large or tiny values.
std::string num(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // The cast matters where char is signed: bytes of UTF-8 sequences would be negative, count
      // as below 0x20 and turn into spaces. Tabs and line feeds do become spaces.
      default:
        // Control characters are not allowed in XML 1.0 text.
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return out;
}

double seconds(uint64_t samples) { return static_cast<double>(samples) / kPcmSampleRate; }

class Mapping {
 public:
  // The lower bound of 1 ms keeps x() from dividing by zero when the trace holds no samples.
  explicit Mapping(uint64_t totalSamples) : spanSeconds(std::max(seconds(totalSamples), 0.001)) {}
  // In a 10 s trace, 2 s lands at 56 + 0.2 * 650 = 186.
  double x(double atSeconds) const { return kPlotLeft + atSeconds / spanSeconds * kPlotWidth; }
  // Levels off the axis are pinned to its edge, so the minus infinity of digital silence draws at
  // the bottom, 208. SVG's y grows downwards, hence the distance from the highest level: -45 dBFS
  // gives 28 + 0.5 * 180 = 118.
  double y(double dbfs) const {
    const double clamped = std::clamp(dbfs, kPlotLowestDbfs, kPlotHighestDbfs);
    return kPlotTop +
           (kPlotHighestDbfs - clamped) / (kPlotHighestDbfs - kPlotLowestDbfs) * kPlotHeight;
  }
  double totalSeconds() const { return spanSeconds; }

 private:
  double spanSeconds;
};

// A time step that puts at most about ten ticks on the axis.
double tickStep(double totalSeconds) {
  // The first step that fits wins, so the list must stay ascending. For 25 s, 2.0 is passed over
  // (12.5 intervals) and 5.0 is taken (5 intervals).
  for (const double step : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0}) {
    if (totalSeconds / step <= 10) return step;
  }
  // Past 3000 s the step is a multiple of ten minutes: 7000 s gives ceil(1.17) = 2, a tick every
  // 1200 s.
  return 600.0 * std::ceil(totalSeconds / 6000.0);
}

// The loudest level in each column of the plot, as a stepped line: audio of
// any length draws with at most two points a column.
std::string levelPoints(const LevelTrace& trace, const Mapping& map) {
  const int columns = static_cast<int>(kPlotWidth);
  std::ostringstream points;
  std::size_t next = 0;
  double lastY = -1;
  for (int c = 0; c < columns; ++c) {
    const double from = map.totalSeconds() * c / columns;
    const double to = map.totalSeconds() * (c + 1) / columns;
    // Passes datagrams that ended by the column's left edge. The index never moves back, so the
    // datagrams must be in order of their start.
    while (next < trace.datagrams.size() &&
           seconds(trace.datagrams[next].startSample + trace.datagrams[next].sampleCount) <= from) {
      ++next;
    }
    bool any = false;
    float loudest = 0.0f;
    // Looks ahead without moving `next`, because one datagram can cover several columns: in a 10 s
    // trace a column is about 15 ms wide, so 160 ms of audio spans about ten.
    for (std::size_t i = next; i < trace.datagrams.size(); ++i) {
      const LevelTrace::Datagram& d = trace.datagrams[i];
      if (seconds(d.startSample) >= to) break;
      if (d.sampleCount == 0) continue;
      loudest = any ? std::max(loudest, d.level) : d.level;
      any = true;
    }
    // A column without audio adds no points, so the line runs straight across the gap.
    if (!any) continue;
    const double y = map.y(toDbfs(loudest));
    // The left edge needs a point only where the level changes, which draws the vertical step; on
    // a flat stretch the right edges are enough. The initial -1 matches no real y (28 to 208), so
    // the first drawn column gets both points.
    if (y != lastY) points << num(kPlotLeft + c) << "," << num(y) << " ";
    points << num(kPlotLeft + c + 1) << "," << num(y) << " ";
    lastY = y;
  }
  std::string text = points.str();
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace

std::string levelPictureSvg(const LevelTrace& trace) {
  const Mapping map(trace.totalSamples);
  const double right = kPlotLeft + kPlotWidth;
  const double bottom = kPlotTop + kPlotHeight;
  const double thresholdDbfs = toDbfs(trace.threshold);
  std::ostringstream svg;
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kPictureWidth << "\" height=\""
      << kPictureHeight << "\" viewBox=\"0 0 " << kPictureWidth << " " << kPictureHeight
      << "\" font-family=\"sans-serif\" font-size=\"11\" data-seconds=\"" << num(map.totalSeconds())
      << "\" data-plot=\"" << kPlotLeft << " " << kPlotTop << " " << kPlotWidth << " "
      << kPlotHeight << "\" data-dbfs-range=\"" << kPlotLowestDbfs << " " << kPlotHighestDbfs
      << "\">\n";
  svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg << "<text x=\"" << kPlotLeft << "\" y=\"16\">" << xmlEscaped(trace.title)
      << ": level against the threshold; shaded: what the voice node would record</text>\n";

  for (std::size_t i = 0; i < trace.utterances.size(); ++i) {
    const Utterance& u = trace.utterances[i];
    const double x0 = map.x(seconds(u.startSample));
    const double x1 = map.x(seconds(u.startSample + u.sampleCount));
    svg << "<rect class=\"utterance\" x=\"" << num(x0) << "\" y=\"" << kPlotTop << "\" width=\""
        << num(x1 - x0) << "\" height=\"" << kPlotHeight << "\" fill=\"#cfe3f7\" data-start-s=\""
        << num(seconds(u.startSample)) << "\" data-length-s=\"" << num(seconds(u.sampleCount))
        << "\"/>\n";
    // Counting from 1 in the order of the trace gives the numbers that purl's utterance lines
    // carry.
    svg << "<text x=\"" << num(x0 + 3) << "\" y=\"" << kPlotTop + 12 << "\" fill=\"#35618f\">"
        << i + 1 << (u.end == UtteranceEnd::kWindowFull ? " (window full)" : "") << "</text>\n";
  }
  for (const uint64_t start : trace.windowStarts) {
    const double x = map.x(seconds(start));
    svg << "<line class=\"window\" x1=\"" << num(x) << "\" y1=\"" << kPlotTop << "\" x2=\""
        << num(x) << "\" y2=\"" << bottom << "\" stroke=\"#9a9a9a\" stroke-dasharray=\"2,3\"/>\n";
  }

  // Axes with their ticks and labels.
  svg << "<g stroke=\"#666\" fill=\"none\"><rect x=\"" << kPlotLeft << "\" y=\"" << kPlotTop
      << "\" width=\"" << kPlotWidth << "\" height=\"" << kPlotHeight << "\"/></g>\n";
  // Labels fall at 0, -20, -40, -60 and -80; the bottom edge at -90 has none.
  for (double dbfs = kPlotHighestDbfs; dbfs >= kPlotLowestDbfs; dbfs -= 20) {
    svg << "<text x=\"" << kPlotLeft - 4 << "\" y=\"" << num(map.y(dbfs) + 4)
        << "\" text-anchor=\"end\">" << dbfs << "</text>\n";
  }
  svg << "<text x=\"4\" y=\"" << kPlotTop - 4 << "\">dBFS</text>\n";
  const double step = tickStep(map.totalSeconds());
  // Multiplying avoids the error that repeated adding would pile up. The small allowance keeps a
  // tick at the very end: 3 * 0.1 comes out slightly above 0.3 in binary and would otherwise be
  // dropped from a 0.3 s trace.
  for (int i = 0; i * step <= map.totalSeconds() + 1e-9; ++i) {
    const double x = map.x(i * step);
    svg << "<line x1=\"" << num(x) << "\" y1=\"" << bottom << "\" x2=\"" << num(x) << "\" y2=\""
        << bottom + 4 << "\" stroke=\"#666\"/><text x=\"" << num(x) << "\" y=\"" << bottom + 16
        << "\" text-anchor=\"middle\">" << i * step << "</text>\n";
  }
  svg << "<text x=\"" << right << "\" y=\"" << bottom + 28 << "\" text-anchor=\"end\">s</text>\n";
  svg << "<text x=\"" << kPlotLeft << "\" y=\"" << bottom + 28
      << "\" fill=\"#777\">dashed: a listening window starts</text>\n";

  svg << "<polyline class=\"level\" fill=\"none\" stroke=\"#222\" stroke-width=\"1\" points=\""
      << levelPoints(trace, map) << "\"/>\n";
  // A threshold off the axis is drawn at its edge, while data-dbfs and the label keep the real
  // value.
  const double ty = map.y(thresholdDbfs);
  svg << "<line id=\"threshold\" x1=\"" << kPlotLeft << "\" y1=\"" << num(ty) << "\" x2=\"" << right
      << "\" y2=\"" << num(ty) << "\" stroke=\"#c62828\" stroke-width=\"1.5\" data-dbfs=\""
      << num(thresholdDbfs) << "\"/>\n";
  svg << "<text x=\"" << right - 4 << "\" y=\"" << num(ty - 4)
      << "\" text-anchor=\"end\" fill=\"#c62828\">threshold " << formatDbfs(thresholdDbfs)
      << "</text>\n";
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace vesperin
