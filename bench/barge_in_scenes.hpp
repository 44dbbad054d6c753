// The barge-in benchmark's scenes (barge_in_scene_plan.hpp) driven on the
// real talvane in the simulated robot's room, each printing its figures:
//
//   series      COUNT cut-ins, each 1.5 s into the echo of the reply
//               before it: detected, onset -> PlayStop, the first and last ten;
//   idle        a cut-in, COUNT seconds in which nobody speaks (the stream
//               going on with the room's noise), the same cut-in again:
//               detected, onset -> PlayStop and the node's resident memory;
//   after-echo  COUNT questions, each 0.3 s after the echo of a short reply
//               has ended at the microphone: the questions not taken, the
//               replies to nobody, the recordings that lack the onset.
//
// The cut-ins are said at the rig's level against the robot's voice (0 dB
// unless the caller sets another). The room and the node are started by the caller as for the plain
// rounds; the scene leaves the room ended. Returns false, having said why on standard error, when
// the node or the room fails.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "barge_in_analysis.hpp"
#include "barge_in_scene_plan.hpp"
#include "child_process.hpp"
#include "robot_room.hpp"

namespace vesperin::bench {

struct SceneRig {
  test::RobotRoom& room;
  test::ChildProcess& node;
  std::string question;      // the person's question, a WAV file
  std::string interruption;  // the person's cut-in, a WAV file
  double questionDb = 0;     // the question's level against the robot's voice
  double cutInDb = 0;        // the cut-in's level against the robot's voice
  // Ends the room and places every recording the node handed over in the
  // stream the room sent; counts those it cannot place in `unplaced`.
  std::function<std::vector<RecordingSpan>(int& unplaced)> placeRecordings;
};

bool runScene(Scene scene, int count, SceneRig& rig);

}  // namespace vesperin::bench
