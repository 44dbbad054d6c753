/*
 * Writes the room's audio events to a binary file and reads them back. The four event methods of
 * TraceWriter all go through record, which lays down kind, time, length and payload; readTrace
 * takes the same fields in the same order, so a change to one side needs the other. Numbers are
 * built byte by byte, which makes the file independent of the computer's byte order.
 */
#include "room_trace.hpp"

#include <algorithm>
#include <cstring>

namespace robot_sim {
namespace {

// The longest record a reader takes: a PlayStream is at most a few seconds.
constexpr uint32_t kMaxRecordBytes = 64u << 20;

template <typename T>
void putLittle(std::ofstream& out, T value) {
  unsigned char bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * i));
  }
  out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

template <typename T>
bool getLittle(std::ifstream& in, T& value) {
  unsigned char bytes[sizeof(T)];
  if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return false;
  uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{bytes[i]} << (8 * i);
  value = static_cast<T>(v);
  return true;
}

// Reads the samples from offset `from` to the end and drops an odd last byte. `from` must not
// exceed the size, or the unsigned subtraction wraps to a huge count.
void toSamples(const std::string& bytes, std::size_t from, std::vector<int16_t>& pcm) {
  const std::size_t count = (bytes.size() - from) / 2;
  pcm.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto low = static_cast<unsigned char>(bytes[from + 2 * i]);
    const auto high = static_cast<unsigned char>(bytes[from + 2 * i + 1]);
    pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
  }
}

}  // namespace

bool TraceWriter::open(const std::string& path, std::string& error) {
  file.open(path, std::ios::binary | std::ios::trunc);
  if (!file) error = "cannot write " + path;
  return static_cast<bool>(file);
}

void TraceWriter::record(char kind, int64_t ns, const std::string& head, const int16_t* samples,
                         std::size_t count) {
  file.put(kind);
  putLittle(file, ns);
  putLittle(file, static_cast<uint32_t>(head.size() + 2 * count));
  file.write(head.data(), static_cast<std::streamsize>(head.size()));
  for (std::size_t i = 0; i < count; ++i) putLittle(file, static_cast<uint16_t>(samples[i]));
}

void TraceWriter::mic(int64_t ns, const int16_t* samples, std::size_t count) {
  record('M', ns, {}, samples, count);
}

void TraceWriter::play(int64_t ns, const std::string& stream, const std::vector<int16_t>& pcm) {
  // Adding the character '\0' appends a real NUL byte, which readTrace looks for to tell the id
  // from the samples.
  record('P', ns, stream + '\0', pcm.data(), pcm.size());
}

void TraceWriter::stop(int64_t ns) { record('S', ns, {}, nullptr, 0); }

void TraceWriter::voice(int64_t ns, const std::string& eventLine) {
  record('V', ns, eventLine, nullptr, 0);
}

bool readTrace(const std::string& path, std::vector<TraceRecord>& records, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  records.clear();
  for (;;) {
    const int kind = in.get();
    // Only an end of file where a kind byte would stand is a normal end; anywhere later in a
    // record it is a cut.
    if (kind == std::char_traits<char>::eof()) return true;
    TraceRecord record;
    uint32_t length = 0;
    std::string bytes;
    // The tests run left to right and also do the reading, so their order is the file's order. The
    // length is checked before the buffer is resized, so a damaged one cannot demand gigabytes.
    bool whole = (kind == 'M' || kind == 'P' || kind == 'S' || kind == 'V') &&
                 getLittle(in, record.ns) && getLittle(in, length) && length <= kMaxRecordBytes;
    if (whole) {
      bytes.resize(length);
      whole = static_cast<bool>(in.read(bytes.data(), length));
    }
    if (!whole) {
      error = path + ": record " + std::to_string(records.size() + 1) + " is cut short or unknown";
      return false;
    }
    record.kind = static_cast<TraceRecord::Kind>(kind);
    std::size_t from = 0;
    if (kind == 'P') {
      from = bytes.find('\0');
      // Without a NUL the whole payload is the id, and the min below keeps `from` at the end,
      // giving no samples. With id "a" and 6 bytes in all, the NUL is at 1, `from` becomes 2 and
      // two samples follow.
      if (from == std::string::npos) from = bytes.size();
      record.stream = bytes.substr(0, from);
      from = std::min(from + 1, bytes.size());
    } else if (kind == 'V') {
      record.stream = bytes;
      from = bytes.size();
    }
    toSamples(bytes, from, record.pcm);
    records.push_back(std::move(record));
  }
}

}  // namespace robot_sim
