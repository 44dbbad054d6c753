#include "held_output.hpp"

#include <iostream>
#include <streambuf>

namespace vesperin {
namespace {

thread_local HeldOutput* inForce = nullptr;

// The buffers std::cout and std::cerr had before the routing ones.
std::streambuf* original[2] = {nullptr, nullptr};

// Sends each write to the HeldOutput in force on the writing thread, or to
// the stream's own buffer. Unbuffered itself, so nothing of one thread's
// output can end up in another's.
class RoutingBuffer final : public std::streambuf {
 public:
  explicit RoutingBuffer(int streamIndex) : stream(streamIndex) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (HeldOutput* holder = inForce) {
      holder->take(stream, data, static_cast<std::size_t>(count));
      return count;
    }
    return original[stream]->sputn(data, count);
  }

  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

  int sync() override { return original[stream]->pubsync(); }

 private:
  const int stream;
};

}  // namespace

void installOutputHolding() {
  if (original[0] != nullptr) return;
  // Never destroyed: the standard streams flush through them at exit, after
  // every static object of this program is gone.
  static RoutingBuffer* const outRouter = new RoutingBuffer(0);
  static RoutingBuffer* const errRouter = new RoutingBuffer(1);
  original[0] = std::cout.rdbuf(outRouter);
  original[1] = std::cerr.rdbuf(errRouter);
}

bool HeldOutput::take(int stream, const char* data, std::size_t count) {
  const std::lock_guard<std::mutex> guard(lock);
  if (released) {
    const auto written = original[stream]->sputn(data, static_cast<std::streamsize>(count));
    original[stream]->pubsync();
    return written == static_cast<std::streamsize>(count);
  }
  if (count > kMaxHeldBytes - heldBytes) return false;
  heldBytes += count;
  if (!pieces.empty() && pieces.back().stream == stream) {
    pieces.back().bytes.append(data, count);
  } else {
    pieces.push_back({stream, std::string(data, count)});
  }
  return true;
}

void HeldOutput::release() {
  const std::lock_guard<std::mutex> guard(lock);
  released = true;
  if (original[0] == nullptr) return;
  for (const Piece& piece : pieces) {
    original[piece.stream]->sputn(piece.bytes.data(),
                                  static_cast<std::streamsize>(piece.bytes.size()));
    original[piece.stream]->pubsync();
  }
  pieces.clear();
  heldBytes = 0;
}

void HeldOutput::passOn() {
  std::vector<Piece> taken;
  {
    const std::lock_guard<std::mutex> guard(lock);
    taken.swap(pieces);
    heldBytes = 0;
  }
  for (const Piece& piece : taken) {
    std::ostream& stream = piece.stream == 0 ? std::cout : std::cerr;
    stream << piece.bytes;
    stream.flush();
  }
}

std::string HeldOutput::held() const {
  const std::lock_guard<std::mutex> guard(lock);
  std::string all;
  for (const Piece& piece : pieces) all += piece.bytes;
  return all;
}

HeldOutputScope::HeldOutputScope(HeldOutput* output) : outer(inForce) {
  if (original[0] != nullptr && output != nullptr) inForce = output;
}

HeldOutput* currentHeldOutput() noexcept { return inForce; }

HeldOutputScope::~HeldOutputScope() { inForce = outer; }

}  // namespace vesperin
