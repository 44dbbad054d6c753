// A fuzz input read front to back as a record of fields. Past the end every
// number reads as zero and every byte string as empty, so any input, however
// short, is a whole record. Does not own the bytes; they must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesperin {
namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : input(data), length(size) {}

  bool empty() const { return position == length; }

  uint8_t u8() { return position < length ? input[position++] : 0; }

  // Little-endian, like every number in the seed files.
  uint16_t u16() {
    const uint16_t low = u8();
    return static_cast<uint16_t>(low | u8() << 8);
  }

  int32_t i32() {
    const uint32_t low = u16();
    return static_cast<int32_t>(low | uint32_t{u16()} << 16);
  }

  // The next `count` bytes, or as many as are left.
  std::string bytes(std::size_t count) {
    const std::size_t taken = count < length - position ? count : length - position;
    const std::string result(reinterpret_cast<const char*>(input + position), taken);
    position += taken;
    return result;
  }

  // A 16-bit length, then that many bytes.
  std::string text() { return bytes(u16()); }

 private:
  const uint8_t* input;
  std::size_t length;
  std::size_t position = 0;
};

}  // namespace fuzz
}  // namespace vesperin
