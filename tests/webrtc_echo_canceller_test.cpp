// webrtc-audio-processing's canceller over the detector's frames, in each
// form the detector may run it: the robot's voice, delayed within the filter
// and reverberant, is removed by a clear margin once learnt; a person
// speaking over it stays well above what is left of it; a reset forgets the
// path. And the detector run with it tells the robot's voice from a person.
#include "listen/webrtc_echo_canceller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "echo_scene.hpp"
#include "listen/barge_in_detector.hpp"
#include "listen/echo_frame.hpp"

namespace vesperin {
namespace {

double dbOf(double meanSquareValue) { return 10 * std::log10(std::max(meanSquareValue, 1e-12)); }

std::vector<int16_t> cancelAll(WebrtcEchoCanceller& canceller, const std::vector<int16_t>& mic,
                               const std::vector<int16_t>& reference) {
  std::vector<int16_t> residual(mic.size());
  for (std::size_t at = 0; at + kEchoFrameSamples <= mic.size(); at += kEchoFrameSamples)
    canceller.cancel(mic.data() + at, reference.data() + at, residual.data() + at);
  return residual;
}

struct Form {
  const char* name;
  WebrtcEchoCanceller::Options options;
  double minRemovedDb;         // of the robot's voice alone, once learnt
  double minPersonOverEchoDb;  // a person over it, against the robot's voice left
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

class WebrtcEchoCancellerForms : public ::testing::TestWithParam<Form> {};

TEST_P(WebrtcEchoCancellerForms, RemovesTheRobotsVoiceLeavesAPersonAndResetForgets) {
  const Form& form = GetParam();
  const auto sent = syntheticVoice(6.0, 120.0, -20.0, 3);
  Room room;
  room.delayMs = 20;  // inside the filter: the reference leads the echo
  room.reverbMs = 100;
  room.noiseDb = -70;
  const auto person = syntheticVoice(1.5, 220.0, -26.0, 4);
  const Scene scene = makeScene(sent, room, person, 4000, 6000);
  std::vector<int16_t> reference(scene.sent);
  reference.resize(scene.mic.size(), 0);

  WebrtcEchoCanceller canceller(form.options);
  const auto residual = cancelAll(canceller, scene.mic, reference);
  const std::size_t from = 2000 * 16, to = 4000 * 16;  // the echo alone, after learning
  const double echoLeftDb = dbOf(meanSquare(residual, from, to));
  const double removed = dbOf(meanSquare(scene.mic, from, to)) - echoLeftDb;
  EXPECT_GT(removed, form.minRemovedDb);
  // A person speaking over the robot's voice: what is left is far above the
  // robot's voice left, and not suppressed to nothing.
  const std::size_t pFrom = 4200 * 16, pTo = 5400 * 16;
  const double personLeftDb = dbOf(meanSquare(residual, pFrom, pTo));
  EXPECT_GT(personLeftDb, echoLeftDb + form.minPersonOverEchoDb);
  EXPECT_GT(personLeftDb, dbOf(meanSquare(scene.person, pFrom, pTo)) - 12.0);

  // After a reset the canceller is one that never heard the path: the same
  // output, sample for sample, as a new one, far from what the learnt one
  // removed.
  canceller.reset();
  WebrtcEchoCanceller fresh(form.options);
  const std::vector<int16_t> heard(scene.mic.begin() + from, scene.mic.begin() + to);
  const std::vector<int16_t> sentThen(reference.begin() + from, reference.begin() + to);
  const auto afterReset = cancelAll(canceller, heard, sentThen);
  EXPECT_EQ(afterReset, cancelAll(fresh, heard, sentThen));
  const std::size_t firstMs = 100 * 16;
  const double removedAtFirst =
      dbOf(meanSquare(heard, 0, firstMs)) - dbOf(meanSquare(afterReset, 0, firstMs));
  EXPECT_LT(removedAtFirst, removed - 10.0);
}

WebrtcEchoCanceller::Options options(bool mobile) {
  WebrtcEchoCanceller::Options o;
  o.mobile = mobile;
  return o;
}

INSTANTIATE_TEST_SUITE_P(Forms, WebrtcEchoCancellerForms,
                         ::testing::Values(Form{"aec", options(false), 25.0, 15.0},
                                           Form{"aecm", options(true), 12.0, 6.0}),
                         [](const ::testing::TestParamInfo<Form>& param) {
                           return std::string(param.param.name);
                         });

// The detector run with webrtc's canceller, in each form it can choose: the
// robot's own voice, loud, late and reverberant, is no person; a person who
// speaks over it is heard while they speak (later than with speexdsp's
// canceller, whose figures bench/README.md gives beside these), and the
// onset reported lies within their utterance.
TEST(BargeInDetectorWithWebrtc, TellsThePersonFromTheRobotsVoice) {
  constexpr double kEchoDb = -20.0;
  constexpr int64_t kStartMs = 500000;
  struct Case {
    EchoCancellerKind kind;
    int delayMs;
    double personDb;  // against the robot's voice
  };
  const std::vector<Case> cases = {{EchoCancellerKind::kWebrtc, 80, 0.0},
                                   {EchoCancellerKind::kWebrtc, 1200, 0.0},
                                   {EchoCancellerKind::kWebrtcMobile, 700, 0.0}};
  for (const Case& c : cases) {
    const unsigned seed = static_cast<unsigned>(c.delayMs) + 5;
    Room room;
    room.delayMs = c.delayMs;
    room.reverbMs = 300;
    room.noiseDb = kEchoDb - 45.0;
    room.seed = seed;
    const auto sent = syntheticVoice(6.0, 120.0, kEchoDb, seed);
    const int totalMs = c.delayMs + 9000;
    const auto label = ::testing::Message()
                       << "canceller " << static_cast<int>(c.kind) << ", delay " << c.delayMs;

    BargeInDetector alone(BargeInConfig{}, true, c.kind);
    EXPECT_EQ(playScene(alone, makeScene(sent, room, {}, 0, totalMs), kStartMs, 3000).confirmedAt,
              -1)
        << label;

    const int personAtMs = c.delayMs + 3000;
    constexpr int kPersonMs = 2000;
    const auto person = syntheticVoice(kPersonMs / 1000.0, 220.0, kEchoDb + c.personDb, seed + 1);
    BargeInDetector detector(BargeInConfig{}, true, c.kind);
    const Playout out =
        playScene(detector, makeScene(sent, room, person, personAtMs, totalMs), kStartMs, 3000);
    const int64_t onset = static_cast<int64_t>(personAtMs) * 16;
    ASSERT_GE(out.confirmedAt, onset) << label;
    EXPECT_LT(out.confirmedAt, onset + kPersonMs * 16) << label;
    EXPECT_GE(out.onset, onset - 150 * 16) << label;
    EXPECT_LT(out.onset, out.confirmedAt) << label;
  }
}

}  // namespace
}  // namespace vesperin
