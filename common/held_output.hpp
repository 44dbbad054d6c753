// What a piece of work prints, held back until it is known whether it should be
// printed at all: work started ahead of time prints nothing until it is
// taken on, and nothing ever when it is dropped.
//
// installOutputHolding puts a routing buffer in front of std::cout's and
// std::cerr's own; from then on, what a thread writes to either while a
// HeldOutput is in force on it (HeldOutputScope) goes into that HeldOutput,
// in order, instead of to the stream. Other threads, and every thread outside
// a scope, print as ever, through the same buffers as before. Without
// installOutputHolding nothing is held.
//
// release prints what was held, in the order it was written, each piece to
// the stream it was written to, and from then on lets the holder's writes
// through as they come: the output reads as if it had never been held.
// A HeldOutput keeps at most kMaxHeldBytes; what a holder writes beyond that
// is dropped.
//
// Thread-safety: a holder thread writes while another releases; both lock
// the object's mutex for the few bytes of a write. Ownership: the owner
// keeps the HeldOutput alive until the scope on it has closed. Nothing here
// throws but for memory.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vesperin {

// Installs the routing buffers of std::cout and std::cerr; later calls do
// nothing. Call once from the main thread, before another thread writes.
void installOutputHolding();

// The most a HeldOutput keeps.
inline constexpr std::size_t kMaxHeldBytes = 1 << 20;

class HeldOutput {
 public:
  HeldOutput() = default;
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  // Prints what was held and lets every later write of the holder through.
  void release();

  // Writes what was held, in order, through std::cout and std::cerr on the
  // calling thread (so a HeldOutput in force there holds it in turn), and
  // forgets it; later writes of the holder are held again. For output made
  // on one thread that belongs, later, among another thread's lines.
  void passOn();

  // What was held and not yet released, of both streams in order (for tests).
  std::string held() const;

  // Called by the routing buffer: keeps `count` bytes for `stream` (0: the
  // standard output, 1: the standard error), or prints them when released.
  // Returns false once the piece could be neither kept nor printed whole.
  bool take(int stream, const char* data, std::size_t count);

 private:
  struct Piece {
    int stream;
    std::string bytes;
  };
  mutable std::mutex lock;
  std::vector<Piece> pieces;
  std::size_t heldBytes = 0;
  bool released = false;
};

// While it lives, what the calling thread writes to std::cout and std::cerr
// goes to `output` (see above). REQUIRES: destroyed on the thread that made
// it.
class HeldOutputScope {
 public:
  explicit HeldOutputScope(HeldOutput& output) : HeldOutputScope(&output) {}
  // A null `output` leaves the thread as it is, so a scope can hand on
  // whatever was in force (currentHeldOutput()) to a new thread.
  explicit HeldOutputScope(HeldOutput* output);
  ~HeldOutputScope();
  HeldOutputScope(const HeldOutputScope&) = delete;
  HeldOutputScope& operator=(const HeldOutputScope&) = delete;

 private:
  HeldOutput* outer;
};

// The HeldOutput in force on the calling thread, or null outside every
// scope.
HeldOutput* currentHeldOutput() noexcept;

}  // namespace vesperin
