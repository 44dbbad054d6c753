// hearing_replay: what a voice node heard, replayed in process from a trace
// of the simulated robot's room (robot-room --trace; VESPERIN_BENCH_TRACE
// for scripts/bench-barge-in.sh). The room's datagrams reach the node's
// hearing (src/listen/hearing.hpp, with barge-in on and the default
// settings) at the moments they were sent, and the speaker's chunks at the
// moments the robot took them, the replies and PlayStops among them. It
// prints the events, and where the robot was stopped, which stops the replay
// makes again; so a false stop seen in the room can be looked at frame by
// frame and a change to the detector tried against it at once. At the end
// it tallies the person's voices over the robot (confirmed within 2 s of
// their onsets, and how soon) and the persons confirmed where nobody spoke.
//
//   hearing_replay TRACE [--from S] [--to S] [--frames]
//     --from, --to   print only between these seconds of the trace
//     --frames       also each datagram: the detector's view of it
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "listen/barge_in_detector.hpp"
#include "listen/hearing.hpp"
#include "room_events.hpp"
#include "room_trace.hpp"

namespace {

using robot_sim::TraceRecord;

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s TRACE [--from S] [--to S] [--frames]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return usage(argv[0]);
  double from = -1, to = 1e12;
  bool frames = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames") {
      frames = true;
    } else if ((arg == "--from" || arg == "--to") && i + 1 < argc) {
      (arg == "--from" ? from : to) = std::atof(argv[++i]);
    } else {
      return usage(argv[0]);
    }
  }
  std::vector<TraceRecord> records;
  std::string error;
  if (!robot_sim::readTrace(argv[1], records, error)) {
    std::fprintf(stderr, "hearing_replay: %s\n", error.c_str());
    if (records.empty()) return 1;
  }
  if (records.empty()) return 0;

  const vesperin::SttConfig stt;
  vesperin::BargeInConfig bargeIn;
  bargeIn.enabled = true;
  vesperin::Hearing hearing(stt, &bargeIn, 0);
  // The same detector beside the hearing's own, fed alike, to show its view.
  vesperin::BargeInDetector view(bargeIn);
  const int64_t origin = records.front().ns;
  const auto seconds = [origin](int64_t ns) { return static_cast<double>(ns - origin) / 1e9; };
  const auto shown = [&](int64_t ns) {
    const double s = seconds(ns);
    return s >= from && s <= to;
  };

  int reply = 0;
  int stops = 0, persons = 0, ends = 0;
  std::string stream;
  // Each voice of the person heard, and when a person was confirmed in it.
  struct HeardVoice {
    std::string what;  // its file and gain
    bool overRobot = false;
    int64_t onsetNs = 0;
    int64_t confirmedNs = -1;
  };
  std::vector<HeardVoice> heardVoices;
  constexpr int64_t kConfirmWithinNs = 2000000000;
  // Where the person's voices sound, from their onsets to their ends and
  // half a second on; a person confirmed outside all of them is false.
  std::vector<std::pair<int64_t, int64_t>> voiceSpans;
  std::vector<int64_t> falsePersons;
  const vesperin::HeardSink sink = [&](vesperin::Heard&& event) {
    if (event.kind == vesperin::HeardKind::kPerson) {
      ++persons;
      const bool inVoice = std::any_of(voiceSpans.begin(), voiceSpans.end(), [&](const auto& span) {
        return event.atNs >= span.first && event.atNs <= span.second;
      });
      if (!inVoice) falsePersons.push_back(event.atNs);
      if (!heardVoices.empty() && heardVoices.back().confirmedNs < 0 &&
          event.atNs - heardVoices.back().onsetNs <= kConfirmWithinNs) {
        heardVoices.back().confirmedNs = event.atNs;
      }
    }
    if (event.kind == vesperin::HeardKind::kEnd) ++ends;
    if (!shown(event.atNs) || event.kind == vesperin::HeardKind::kListening) return;
    std::printf("%9.3f  %-9s reply %d", seconds(event.atNs), vesperin::heardKindName(event.kind),
                reply);
    if (event.kind == vesperin::HeardKind::kEnd) {
      std::printf("  %.2f s recorded", static_cast<double>(event.recording.size()) / 16000.0);
    }
    std::printf("\n");
  };
  hearing.begin(sink);
  // The person's voices (the room's `voice` events), shown where they reach
  // the microphone.
  std::vector<std::pair<int64_t, robot_sim::RoomEvent>> voices;
  for (const TraceRecord& r : records) {
    if (r.kind != TraceRecord::Kind::kVoice) continue;
    if (const auto event = robot_sim::parseRoomEvent(r.stream)) voices.emplace_back(r.ns, *event);
  }
  std::sort(voices.begin(), voices.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t nextVoice = 0;
  for (const auto& [onsetNs, v] : voices) {
    const int64_t samples = v.integer("end_offset", 0) - v.integer("onset_offset", 0);
    voiceSpans.emplace_back(onsetNs, onsetNs + samples * 62500 + 500000000);
  }
  bool lastExpected = false, lastKnown = false;
  for (const TraceRecord& r : records) {
    if (r.kind == TraceRecord::Kind::kVoice) continue;
    for (; nextVoice < voices.size() && voices[nextVoice].first <= r.ns; ++nextVoice) {
      const auto& [onsetNs, v] = voices[nextVoice];
      const std::string& name = v.text("name");
      const std::string what =
          name.substr(name.rfind('/') + 1) + " at " + v.text("gain_db") + " dB";
      heardVoices.push_back({what, view.echoExpected(), onsetNs});
      if (!shown(onsetNs)) continue;
      std::printf("%9.3f  the person speaks: %s, reply %d%s\n", seconds(onsetNs), what.c_str(),
                  reply, view.echoExpected() ? ", over the robot" : "");
    }
    const int64_t ms = r.ns / 1000000;
    if (r.kind == TraceRecord::Kind::kPlay) {
      if (r.stream != stream) {
        stream = r.stream;
        ++reply;
        hearing.beginReply();
        view.beginReply();
        if (shown(r.ns))
          std::printf("%9.3f  reply %d begins (%s)\n", seconds(r.ns), reply, stream.c_str());
      }
      hearing.addReference(r.pcm.data(), r.pcm.size() * 2, ms);
      view.addReference(r.pcm.data(), r.pcm.size() * 2, ms);
      if (frames && shown(r.ns)) {
        std::printf("%9.3f  chunk %.3f s\n", seconds(r.ns),
                    static_cast<double>(r.pcm.size()) / 16000.0);
      }
    } else if (r.kind == TraceRecord::Kind::kStop) {
      ++stops;
      hearing.stopReference(ms);
      view.stopReference(ms);
      if (shown(r.ns)) std::printf("%9.3f  STOPPED in the room, reply %d\n", seconds(r.ns), reply);
    } else {
      const auto bytes = static_cast<ssize_t>(r.pcm.size() * 2);
      view.feed(r.pcm.data(), bytes, ms);
      hearing.feed(r.pcm.data(), bytes, r.ns, sink);
      const bool expected = view.echoExpected(), known = view.delayKnown();
      if (shown(r.ns) && (frames || expected != lastExpected || known != lastKnown)) {
        double energy = 0;
        for (const int16_t s : r.pcm) energy += static_cast<double>(s) * s;
        const double rms =
            std::sqrt(energy / static_cast<double>(std::max<std::size_t>(r.pcm.size(), 1)));
        std::printf("%9.3f  mic %5.0f rms  echo %s  delay %s%s%s\n", seconds(r.ns), rms,
                    expected ? "expected" : "none    ",
                    known ? std::to_string(view.delayMs()).c_str() : "unknown",
                    view.hearingPerson() ? "  person-like" : "",
                    view.personSpeaking() ? "  person" : "");
      }
      lastExpected = expected;
      lastKnown = known;
    }
  }
  std::printf("\n%d replies, %d stops in the room; replayed: %d persons confirmed, %d utterances\n",
              reply, stops, persons, ends);
  std::printf("persons confirmed where the person did not speak: %zu", falsePersons.size());
  for (const int64_t at : falsePersons) std::printf(" %.3f", seconds(at));
  std::printf("\n");
  // Per kind of voice over the robot: confirmed within 2 s of the onset,
  // and how soon.
  std::map<std::string, std::vector<const HeardVoice*>> kinds;
  for (const HeardVoice& v : heardVoices) {
    if (v.overRobot) kinds[v.what].push_back(&v);
  }
  for (const auto& [what, list] : kinds) {
    std::vector<double> soon;
    std::string missed;
    for (const HeardVoice* v : list) {
      if (v->confirmedNs >= 0) {
        soon.push_back(static_cast<double>(v->confirmedNs - v->onsetNs) / 1e6);
      } else {
        char at[32];
        std::snprintf(at, sizeof at, " %.3f", seconds(v->onsetNs));
        missed += at;
      }
    }
    std::sort(soon.begin(), soon.end());
    const auto rank = [&soon](double q) {
      return soon.empty() ? 0.0 : soon[static_cast<std::size_t>(q * (soon.size() - 1) + 0.5)];
    };
    std::printf("%s over the robot: %zu of %zu confirmed, median %.0f ms, p95 %.0f ms%s%s\n",
                what.c_str(), soon.size(), list.size(), rank(0.5), rank(0.95),
                missed.empty() ? "" : "; missed at", missed.c_str());
  }
  return 0;
}
