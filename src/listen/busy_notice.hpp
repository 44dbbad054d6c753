// One line said while a piece of work is still waiting for an outside
// program: "Still waiting for the recogniser after 5 s (...)". A recogniser
// shared by several robots answers them in turn, so a wait of tens of
// seconds is a busy host, and the log says so while it lasts rather than
// nothing after "Transcribing...".
//
// A BusyNotice watches from its construction to its destruction, on a
// WorkThread of its own (work_thread.hpp), so the line goes through the
// held output of the thread that made it: a job whose lines are held holds
// this one too. The line is printed at most once, and only when the watch
// lasted `after`; the destructor ends the watch at once and joins the
// thread. Not copyable; made and destroyed on one thread. Nothing throws
// but for memory and the start of the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace vesperin {

class WorkThread;

class BusyNotice {
 public:
  // Prints `line` (a whole line, its line feed included) on standard output
  // once `after` has passed, unless the notice is destroyed before.
  BusyNotice(std::chrono::milliseconds after, std::string line);
  ~BusyNotice();
  BusyNotice(const BusyNotice&) = delete;
  BusyNotice& operator=(const BusyNotice&) = delete;

 private:
  std::mutex lock;
  std::condition_variable woken;
  bool finished = false;
  std::unique_ptr<WorkThread> watch;
};

}  // namespace vesperin
