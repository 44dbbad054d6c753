// A picture of a recording as the voice node's detector hears it: the level
// of every datagram over time in dBFS, the threshold as a line, the listening
// windows, and the utterances the node would record as shaded spans. Written
// as SVG text, so it needs nothing to make and any browser shows it.
//
// The root element carries the mapping from numbers to the drawing (data-*
// attributes), so a reader can check that every mark sits where the numbers
// say. Pure function of its input; the caller writes the text out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utterance_watch.hpp"

namespace vesperin {

// What the picture shows, in stream samples (16 per millisecond).
struct LevelTrace {
  struct Datagram {
    uint64_t startSample;
    uint64_t sampleCount;
    float level;  // full scale 1.0
  };
  std::string title;  // shown at the top, typically the file's name
  float threshold = 0.0f;
  uint64_t totalSamples = 0;
  std::vector<Datagram> datagrams;
  std::vector<uint64_t> windowStarts;
  std::vector<Utterance> utterances;
};

// Layout of the drawing, in SVG user units.
inline constexpr double kPictureWidth = 720;
inline constexpr double kPictureHeight = 240;
inline constexpr double kPlotLeft = 56;
inline constexpr double kPlotTop = 28;
inline constexpr double kPlotWidth = 650;
inline constexpr double kPlotHeight = 180;
// The level axis, bottom to top; quieter levels are drawn at the bottom.
inline constexpr double kPlotLowestDbfs = -90;
inline constexpr double kPlotHighestDbfs = 0;

std::string levelPictureSvg(const LevelTrace& trace);

}  // namespace vesperin
