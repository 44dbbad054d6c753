/*
 * Checks the WAV reader against files built byte by byte, and the writer against a fixed byte
 * layout, the project's own reader, ffmpeg and sox. In the table test a row's bytes go to a
 * temporary file, the reader runs with its stderr captured, and the result, message, samples and
 * format fields are compared with the row. The out-values start at sentinels, so the table also
 * pins what a failing read leaves alone. The tests against real tools feed a generated sample ramp
 * through shell commands and need both programs installed.
 */
#include "wav.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "temp_files.hpp"

namespace vesperin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Builds WAV files chunk by chunk, so each case states only what differs.
class WavBytes {
 public:
  // A literal passed here ends at its first zero byte, because it becomes a std::string; content
  // with embedded zeros needs an explicit length.
  WavBytes& raw(const std::string& bytes) {
    built += bytes;
    return *this;
  }
  // Low byte first, as RIFF stores numbers: 0x1234 becomes 34 12.
  WavBytes& u16(uint16_t v) { return raw(std::string{char(v & 0xff), char(v >> 8)}); }
  // The low half goes first, which keeps the whole value little-endian: 40 becomes 28 00 00 00.
  WavBytes& u32(uint32_t v) {
    return u16(static_cast<uint16_t>(v & 0xffff)).u16(static_cast<uint16_t>(v >> 16));
  }
  // The default size of 0 does not match the real length; the rows that use it and still succeed
  // show that the reader does not depend on this field.
  WavBytes& riff(uint32_t size = 0) { return raw("RIFF").u32(size).raw("WAVE"); }
  // Byte rate and block size are derived from the other fields: the defaults give 16000 * 1 * 16 /
  // 8 = 32000 and 2. The size must be at least 16, since size - 16 is unsigned and would wrap to a
  // huge filler length; a shorter chunk has to be assembled with raw().
  WavBytes& fmt(uint16_t tag = 1, uint16_t channels = 1, uint32_t rate = 16000, uint16_t bits = 16,
                uint32_t size = 16) {
    raw("fmt ").u32(size).u16(tag).u16(channels).u32(rate).u32(rate * channels * bits / 8);
    u16(static_cast<uint16_t>(channels * bits / 8)).u16(bits);
    // Sizes above 16 get nonzero filler, so a reader that fails to skip the extension runs into
    // bytes that are no chunk header.
    raw(std::string(size - 16, '\x07'));
    if (size % 2) raw(std::string(1, '\0'));
    return *this;
  }
  // The stored size leaves out the pad byte: "abc" is recorded as 3 but takes up 4 bytes, and the
  // next chunk starts after the pad.
  WavBytes& chunk(const std::string& id, const std::string& content) {
    raw(id).u32(static_cast<uint32_t>(content.size())).raw(content);
    if (content.size() % 2) raw(std::string(1, '\0'));
    return *this;
  }
  WavBytes& data(const std::string& content) { return chunk("data", content); }
  const std::string& str() const { return built; }

 private:
  std::string built;
};

struct ReadResult {
  bool ok;
  std::string message;
  std::vector<uint8_t> pcm;
  uint32_t rate;
  uint16_t channels;
  uint16_t bits;
};

// Reads with sentinel out-values, so a case can tell which were written.
ReadResult read(const std::string& path) {
  // The sentinels differ from the values the rows store in their headers, so a field still holding
  // 11, 22 or 33 was not written.
  ReadResult r{false, "", {0xAA}, 11, 22, 33};
  testing::internal::CaptureStderr();
  r.ok = readWavPcm(path, r.pcm, r.rate, r.channels, r.bits);
  r.message = testing::internal::GetCapturedStderr();
  return r;
}

// The message must match exactly, newline included. An empty message on a failing row means that
// the reader returns false without printing.
struct Case {
  const char* name;
  std::string bytes;
  bool ok;
  std::string message;
  std::vector<uint8_t> pcm;
  uint32_t rate;
  uint16_t channels;
  uint16_t bits;
};

// Failing rows fix how far the reader got as well as the failure. In "fmt fields cut" the file
// ends after tag and channels, so channels becomes 1 while rate and bits keep 11 and 33. In
// "stereo" the whole fmt chunk was read before the refusal, so its fields are expected in the
// outputs.
TEST(ReadWavPcm, CraftedFiles) {
  // Equal to the sentinel that read() puts in pcm: a failed read must not clear or partly fill the
  // caller's buffer, even when the data chunk is cut short.
  const std::vector<uint8_t> untouched = {0xAA};
  const std::vector<Case> cases = {
      {"plain",
       WavBytes().riff().fmt().data("\x01\x02\x03\x04").str(),
       true,
       "",
       {1, 2, 3, 4},
       16000,
       1,
       16},
      {"LIST between fmt and data",
       WavBytes().riff().fmt().chunk("LIST", "INFOabcd").data("\x05\x06").str(),
       true,
       "",
       {5, 6},
       16000,
       1,
       16},
      {"unknown odd chunk with pad",
       WavBytes().riff().fmt().chunk("junk", "abc").data("\x07\x08").str(),
       true,
       "",
       {7, 8},
       16000,
       1,
       16},
      {"data before fmt",
       WavBytes().riff().data("\x09\x0a").fmt().str(),
       true,
       "",
       {9, 10},
       16000,
       1,
       16},
      {"fmt of 18 bytes",
       WavBytes().riff().fmt(1, 1, 16000, 16, 18).data("\x0b\x0c").str(),
       true,
       "",
       {11, 12},
       16000,
       1,
       16},
      {"fmt of odd size",
       WavBytes().riff().fmt(1, 1, 22050, 16, 17).data("\x0b\x0c").str(),
       true,
       "",
       {11, 12},
       22050,
       1,
       16},
      {"empty data", WavBytes().riff().fmt().data("").str(), true, "", {}, 16000, 1, 16},
      {"RIFF size disagrees",
       WavBytes().riff(999999).fmt().data("\x01\x02").str(),
       true,
       "",
       {1, 2},
       16000,
       1,
       16},
      {"chunks after data not read",
       WavBytes().riff().fmt().data("\x01\x02").raw("garbage").str(),
       true,
       "",
       {1, 2},
       16000,
       1,
       16},
      {"stereo", WavBytes().riff().fmt(1, 2).data("\x01\x02\x03\x04").str(), false,
       "WAV must be mono, got 2\n", untouched, 16000, 2, 16},
      {"8-bit", WavBytes().riff().fmt(1, 1, 16000, 8).data("\x01\x02").str(), false,
       "WAV must be 16-bit PCM, got 8\n", untouched, 16000, 1, 8},
      {"float tag 3", WavBytes().riff().fmt(3, 1, 16000, 32).data("\x01\x02\x03\x04").str(), false,
       "WAV is not PCM\n", untouched, 16000, 1, 32},
      {"extensible tag 65534",
       WavBytes().riff().fmt(65534, 1, 16000, 16, 40).data("\x01\x02").str(), false,
       "WAV is not PCM\n", untouched, 16000, 1, 16},
      {"not RIFF", WavBytes().raw("RIFX").u32(0).raw("WAVE").str(), false, "Invalid RIFF file\n",
       untouched, 11, 22, 33},
      {"empty file", "", false, "Invalid RIFF file\n", untouched, 11, 22, 33},
      {"RIFF size cut", "RIFF\x01\x02", false, "", untouched, 11, 22, 33},
      {"not WAVE", WavBytes().raw("RIFF").u32(0).raw("AVI ").str(), false, "Invalid WAVE file\n",
       untouched, 11, 22, 33},
      {"12-byte file", WavBytes().riff().str(), false, "WAV missing fmt/data chunk\n", untouched,
       11, 22, 33},
      {"fmt only", WavBytes().riff().fmt().str(), false, "WAV missing fmt/data chunk\n", untouched,
       16000, 1, 16},
      {"header cut inside a chunk size", WavBytes().riff().fmt().raw("da").str() + "ta\x01", false,
       "", untouched, 16000, 1, 16},
      {"fmt shorter than 16",
       WavBytes().riff().raw("fmt ").u32(14).raw(std::string(14, '\0')).str(), false,
       "Invalid fmt chunk\n", untouched, 11, 22, 33},
      {"fmt fields cut", WavBytes().riff().raw("fmt ").u32(16).u16(1).u16(1).str(), false, "",
       untouched, 11, 1, 33},
      {"short data after fmt", WavBytes().riff().fmt().raw("data").u32(100).raw("\x01\x02").str(),
       false, "Failed reading PCM data\n", untouched, 16000, 1, 16},
      {"short data before fmt", WavBytes().riff().raw("data").u32(100).raw("\x01\x02").str(), false,
       "WAV missing fmt/data chunk\n", untouched, 11, 22, 33},
      {"data claiming 4 GiB",
       WavBytes().riff().fmt().raw("data").u32(0xFFFFFFFFu).raw("\x01\x02").str(), false,
       "Failed reading PCM data\n", untouched, 16000, 1, 16},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Names the row in a failure report, which the shared comparison lines below could not tell
    // apart.
    SCOPED_TRACE(c.name);
    const ReadResult r = read(writeFile(dir.file("case.wav"), c.bytes));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.pcm, c.pcm);
    EXPECT_EQ(r.rate, c.rate);
    EXPECT_EQ(r.channels, c.channels);
    EXPECT_EQ(r.bits, c.bits);
  }
}

TEST(ReadWavPcm, MissingFileIsNamed) {
  const ReadResult r = read("/nonexistent/dir/x.wav");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Cannot open WAV: /nonexistent/dir/x.wav\n");
}

// The steps of 37 cover both signs and vary both bytes of a sample. The narrowing wraps past
// 32767: index 1426 gives 32762 and index 1427 gives -32737, so the longer ramps jump back to
// negative values.
std::vector<int16_t> ramp(size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i * 37 - 20000);
  return samples;
}

TEST(WriteWavPcm16, HeaderBytesAreFixed) {
  std::ostringstream out;
  writeWavPcm16(out, {1, -1});
  // The RIFF size of 40 counts what follows it: 4 for "WAVE", 24 for the fmt chunk with its
  // header, 8 for the data header and 4 for two samples. The sample bytes carry an explicit length
  // because the second one is zero.
  const std::string expected = WavBytes()
                                   .raw("RIFF")
                                   .u32(40)
                                   .raw("WAVE")
                                   .fmt()
                                   .data(std::string("\x01\x00\xff\xff", 4))
                                   .str();
  EXPECT_EQ(out.str(), expected);
}

TEST(WriteWavPcm16, ReadsBackThroughOurReader) {
  TempDir dir;
  const auto samples = ramp(1000);
  {
    // The inner scope closes the stream, so its buffered bytes are on disk before the file is read
    // back.
    std::ofstream out(dir.file("ours.wav"), std::ios::binary);
    writeWavPcm16(out, samples);
  }
  const ReadResult r = read(dir.file("ours.wav"));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.rate, 16000u);
  EXPECT_EQ(r.channels, 1);
  EXPECT_EQ(r.bits, 16);
  // The size is asserted first because memcmp below reads that many bytes from both buffers.
  ASSERT_EQ(r.pcm.size(), samples.size() * 2);
  // Compares file bytes with samples in memory, which matches on a little-endian host.
  EXPECT_EQ(std::memcmp(r.pcm.data(), samples.data(), r.pcm.size()), 0);
}

// Returns 0 if the command succeeded; a tool that is not installed gives a nonzero status from the
// shell. The text is split by the shell, so paths placed in it must hold no spaces or special
// characters.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(WriteWavPcm16, RealToolsReadOurFileUnchanged) {
  TempDir dir;
  const auto samples = ramp(4000);
  {
    std::ofstream out(dir.file("ours.wav"), std::ios::binary);
    writeWavPcm16(out, samples);
  }
  // Raw output has no header, so the tools must return exactly the sample bytes, two per sample.
  const std::string expected(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  ASSERT_EQ(run("ffmpeg -y -loglevel error -i " + dir.file("ours.wav") +
                " -f s16le -c:a pcm_s16le " + dir.file("ffmpeg.raw")),
            0);
  EXPECT_EQ(readFile(dir.file("ffmpeg.raw")), expected);
  ASSERT_EQ(run("sox " + dir.file("ours.wav") + " -t raw " + dir.file("sox.raw")), 0);
  EXPECT_EQ(readFile(dir.file("sox.raw")), expected);
}

TEST(ReadWavPcm, FilesWrittenByRealTools) {
  TempDir dir;
  const auto samples = ramp(3000);
  // The input is headerless, which is why both commands below have to state rate, sample format
  // and channel count.
  writeFile(dir.file("in.raw"),
            std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
  // ffmpeg adds a LIST chunk with its name; sox writes its own header layout.
  ASSERT_EQ(run("ffmpeg -y -loglevel error -f s16le -ar 16000 -ac 1 -i " + dir.file("in.raw") +
                " -c:a pcm_s16le " + dir.file("ffmpeg.wav")),
            0);
  ASSERT_EQ(run("sox -t raw -r 16000 -e signed -b 16 -c 1 " + dir.file("in.raw") + " " +
                dir.file("sox.wav") + " gain 0"),
            0);
  // Makes sure the ffmpeg file really contains the extra chunk; without it the read below would no
  // longer exercise skipping.
  ASSERT_NE(readFile(dir.file("ffmpeg.wav")).find("LIST"), std::string::npos);
  for (const char* name : {"ffmpeg.wav", "sox.wav"}) {
    SCOPED_TRACE(name);
    const ReadResult r = read(dir.file(name));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.rate, 16000u);
    ASSERT_EQ(r.pcm.size(), samples.size() * 2);
    EXPECT_EQ(std::memcmp(r.pcm.data(), samples.data(), r.pcm.size()), 0);
  }
}

}  // namespace
}  // namespace vesperin
