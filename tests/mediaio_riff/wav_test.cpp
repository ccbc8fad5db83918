// WAV files: a table of formats and layouts read back field by field with their samples, lengths
// that cannot be trusted, and files that are refused.
#include "mediaio/riff/wav.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/riff/riff_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox::riff {
namespace {

using test::WavSpec;

// Plain integer PCM (tag 1) or IEEE float (tag 3) in the given layout. Passing bits + channels as
// the pattern's fourth argument gives each layout different sample bytes, so a parser reading the
// wrong width would not match by chance.
WavSpec pcm(uint16_t bits, uint16_t channels, uint32_t rate, uint32_t frames, bool is_float = false) {
  WavSpec s;
  s.format_tag = is_float ? 3 : 1;
  s.bits = bits;
  s.channels = channels;
  s.rate = rate;
  s.data = test::sound_pattern(bits, channels, frames, bits + channels, is_float);
  return s;
}

// What the parser must report. valid_bits is checked against w.format.valid_bits and extensible
// against w.format.extensible; the other fields are checked against WavInfo's own fields.
struct Expect {
  uint16_t tag, channels;
  uint32_t rate;
  uint16_t bits, valid_bits, block_align;
  bool is_pcm, is_float, extensible;
};

struct WavCase {
  const char* name;
  std::function<WavSpec()> spec;
  Expect expect;
  // Bytes of the file cut off at the end (0: none).
  size_t cut = 0;
  // Sample bytes expected: -1 = all of spec.data, else this many.
  int64_t data_bytes = -1;
  // Expected w.data_to_end: true where the written data length is unusable or the file is cut, and
  // the data is taken to run to the end.
  bool to_end = false;
};

// Block alignment 4 comes from 2 channels of 2 bytes each. Several cases below write different
// fields and still expect this.
const Expect kPcm16Stereo = {1, 2, 44100, 16, 16, 4, true, false, false};

std::vector<WavCase> wav_cases() {
  return {
      {"pcm8 mono", [] { return pcm(8, 1, 11025, 101); }, {1, 1, 11025, 8, 8, 1, true, false, false}},
      {"pcm16 stereo", [] { return pcm(16, 2, 44100, 100); }, kPcm16Stereo},
      {"pcm24 stereo", [] { return pcm(24, 2, 48000, 50); }, {1, 2, 48000, 24, 24, 6, true, false, false}},
      {"pcm32 mono", [] { return pcm(32, 1, 96000, 40); }, {1, 1, 96000, 32, 32, 4, true, false, false}},
      {"float32 stereo",
       [] { return pcm(32, 2, 44100, 30, true); },
       {3, 2, 44100, 32, 32, 8, false, true, false}},
      {"float64 mono",
       [] { return pcm(64, 1, 8000, 30, true); },
       {3, 1, 8000, 64, 64, 8, false, true, false}},
      {"extensible pcm16",
       [] {
         WavSpec s = pcm(16, 2, 44100, 100);
         s.extensible = true;
         return s;
       },
       {1, 2, 44100, 16, 16, 4, true, false, true}},
      {"extensible pcm24 with 20 valid bits",
       [] {
         WavSpec s = pcm(24, 2, 48000, 64);
         s.extensible = true;
         s.valid_bits = 20;
         return s;
       },
       {1, 2, 48000, 24, 20, 6, true, false, true}},
      {"extensible float32",
       [] {
         WavSpec s = pcm(32, 1, 32000, 64, true);
         s.extensible = true;
         return s;
       },
       {3, 1, 32000, 32, 32, 4, false, true, true}},
      {"12-bit samples in 16-bit words",
       [] {
         WavSpec s = pcm(16, 1, 22050, 64);
         // The file says 12 bits in 2-byte blocks. The parser must report 16 container bits, taken
         // from the alignment, with 12 as the valid bits.
         s.bits = 12;
         s.block_align = 2;
         return s;
       },
       {1, 1, 22050, 16, 12, 2, true, false, false}},
      {"14-byte record: bits from the block alignment",
       [] {
         WavSpec s = pcm(16, 2, 44100, 100);
         // A 14-byte record stops before the bits field. The expected 16 comes from block
         // alignment 4 divided by 2 channels, which gives 2 bytes per sample.
         s.fmt_bytes = 14;
         return s;
       },
       kPcm16Stereo},
      {"18-byte record",
       [] {
         WavSpec s = pcm(16, 2, 44100, 100);
         s.fmt_bytes = 18;
         return s;
       },
       kPcm16Stereo},
      {"record with extra bytes",
       [] {
         WavSpec s = pcm(16, 2, 44100, 100);
         s.fmt_bytes = 24;
         return s;
       },
       kPcm16Stereo},
      {"wrong block alignment written",
       [] {
         WavSpec s = pcm(16, 2, 44100, 100);
         // An alignment of 1 cannot hold two 16-bit samples. The expected 4 shows the parser
         // recomputes it from channels and bits instead of trusting it.
         s.block_align = 1;
         return s;
       },
       kPcm16Stereo},
      {"odd chunks around fmt and data",
       [] {
         WavSpec s = pcm(8, 1, 11025, 77);
         // Chunk bodies of 7, 5, 3 and 9 bytes are all odd, so skipping each one depends on
         // handling its pad byte. None of them may be taken for fmt or data.
         s.before_fmt = {{"JUNK", std::vector<uint8_t>(7, 0xAA), {}}, {"LIST", {'I', 'N', 'F', 'O', 1}, {}}};
         s.after_fmt = {{"fact", {1, 2, 3}, {}}};
         s.after_data = {{"id3 ", std::vector<uint8_t>(9, 0x55), {}}};
         return s;
       },
       {1, 1, 11025, 8, 8, 1, true, false, false}},
      {"data before fmt",
       [] {
         WavSpec s = pcm(16, 2, 44100, 100);
         s.data_before_fmt = true;
         return s;
       },
       kPcm16Stereo},
      {"RIFF size too small",
       [] {
         WavSpec s = pcm(16, 2, 44100, 100);
         // A RIFF length of 4 covers only the form type, yet fmt and data must still be found.
         s.riff_size_field = 4;
         return s;
       },
       kPcm16Stereo},
      {"64-bit form with ds64",
       [] {
         WavSpec s = pcm(16, 2, 44100, 100);
         s.wide = true;
         return s;
       },
       kPcm16Stereo},
      {"streaming data length",
       [] {
         WavSpec s = pcm(16, 2, 44100, 100);
         s.data_size_field = 0xFFFFFFFFu;
         return s;
       },
       kPcm16Stereo, 0, -1, true},
      {"data length past the end",
       [] {
         WavSpec s = pcm(16, 2, 44100, 100);
         // The length runs far past the file, so the data is clipped to what is there and reported
         // as running to the end.
         s.data_size_field = 1000000;
         return s;
       },
       kPcm16Stereo, 0, -1, true},
      {"data and RIFF lengths left at 0",
       [] {
         WavSpec s = pcm(16, 2, 44100, 100);
         s.data_size_field = 0;
         s.riff_size_field = 0;
         return s;
       },
       kPcm16Stereo, 0, -1, true},
      {"empty data",
       [] {
         // Zero frames, with a JUNK chunk after data. data_bytes must be 0, and the JUNK bytes
         // must not be counted as samples.
         WavSpec s = pcm(16, 2, 44100, 0);
         s.after_data = {{"JUNK", std::vector<uint8_t>(8, 0), {}}};
         return s;
       },
       kPcm16Stereo, 0, 0},
      {"cut inside a sample frame", [] { return pcm(16, 2, 44100, 100); }, kPcm16Stereo, 5, 392, true},
      {"odd 8-bit data cut by its pad byte and one more",
       [] { return pcm(8, 1, 8000, 33); },
       {1, 1, 8000, 8, 8, 1, true, false, false},
       2,
       32,
       true},
      {"64-bit form cut short",
       [] {
         // Cut 10 bytes: the 400 data bytes (100 frames of 4) become 390, which round down to 388,
         // whole frames only. The two cases above work the same way. A 5-byte cut leaves 395,
         // which round down to 392. For the 33 one-byte samples, the 2-byte cut takes the pad byte
         // and one sample, leaving 32.
         WavSpec s = pcm(16, 2, 44100, 100);
         s.wide = true;
         return s;
       },
       kPcm16Stereo, 10, 388, true},
      {"another coding is reported",
       [] {
         WavSpec s;
         // A coding tag the parser does not decode. Its fields are reported as written, block
         // alignment 256 included, and it counts as neither PCM nor float. The expected rate is
         // the spec's unchanged default.
         s.format_tag = 0x11;
         s.channels = 1;
         s.bits = 4;
         s.block_align = 256;
         s.fmt_bytes = 20;
         s.data = std::vector<uint8_t>(700, 0x42);
         return s;
       },
       {0x11, 1, 44100, 4, 4, 256, false, false, false}},
  };
}

class WavVariants : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavVariants, ReadsFormatAndSamples) {
  const WavCase& c = GetParam();
  const WavSpec spec = c.spec();
  std::vector<uint8_t> bytes = test::build_wav(spec);
  // Cuts c.cut bytes off the end of the file before parsing.
  bytes.resize(bytes.size() - c.cut);
  RiffReader r;
  r.attach_memory(bytes);
  WavInfo w;
  std::string error;
  ASSERT_TRUE(ParseWav(r, &w, &error)) << error;
  const Expect& e = c.expect;
  EXPECT_EQ(w.tag, e.tag);
  EXPECT_EQ(w.channels, e.channels);
  EXPECT_EQ(w.rate, e.rate);
  EXPECT_EQ(w.bits, e.bits);
  EXPECT_EQ(w.format.valid_bits, e.valid_bits);
  EXPECT_EQ(w.block_align, e.block_align);
  EXPECT_EQ(w.is_pcm, e.is_pcm);
  EXPECT_EQ(w.is_float, e.is_float);
  EXPECT_EQ(w.format.extensible, e.extensible);
  EXPECT_EQ(w.wide_form, spec.wide);
  EXPECT_EQ(w.data_to_end, c.to_end);
  const uint64_t expected = c.data_bytes < 0 ? spec.data.size() : static_cast<uint64_t>(c.data_bytes);
  ASSERT_EQ(w.data_bytes, expected);
  // The reported data region must lie inside the bytes that are present, which matters for the cut
  // files.
  ASSERT_LE(w.data_offset + w.data_bytes, bytes.size());
  std::vector<uint8_t> got(w.data_bytes);
  ASSERT_TRUE(r.read_exact(w.data_offset, got.data(), got.size()));
  // Only the first data_bytes of spec.data are compared. A cut file's lost tail is not checked.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), spec.data.begin()));
}

// Test names may hold only letters, digits and '_', so every other character of the case name
// becomes '_'. The unsigned char cast keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Table, WavVariants, ::testing::ValuesIn(wav_cases()),
                         [](const ::testing::TestParamInfo<WavCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Each case must fail, leave a message in error, and leave data_bytes at 0.
TEST(Wav, RefusesWhatIsNotAReadableWavFile) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
  } cases[] = {
      {"empty", [] { return std::vector<uint8_t>(); }},
      {"header only", [] { return std::vector<uint8_t>{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'}; }},
      {"other form",
       [] {
         auto b = test::build_wav(pcm(16, 2, 44100, 10));
         // Byte 8 is the first letter of the form type after "RIFF" and the length, so the form is
         // no longer WAVE.
         b[8] = 'A';
         return b;
       }},
      {"big-endian RIFX",
       [] {
         auto b = test::build_wav(pcm(16, 2, 44100, 10));
         // Byte 3 turns "RIFF" into "RIFX".
         b[3] = 'X';
         return b;
       }},
      {"no fmt",
       [] {
         WavSpec s = pcm(16, 2, 44100, 10);
         s.omit_fmt = true;
         return test::build_wav(s);
       }},
      {"no data",
       [] {
         WavSpec s = pcm(16, 2, 44100, 10);
         s.omit_data = true;
         return test::build_wav(s);
       }},
      {"fmt behind a data chunk that runs to the end",
       [] {
         WavSpec s = pcm(16, 2, 44100, 10);
         s.data_before_fmt = true;
         // A data chunk that runs to the end hides the fmt chunk written after it, so no format is
         // ever found.
         s.data_size_field = 0xFFFFFFFFu;
         return test::build_wav(s);
       }},
      {"no channels",
       [] {
         WavSpec s = pcm(16, 2, 44100, 10);
         s.channels = 0;
         return test::build_wav(s);
       }},
      {"zero rate",
       [] {
         WavSpec s = pcm(16, 2, 44100, 10);
         s.rate = 0;
         return test::build_wav(s);
       }},
      {"record of 10 bytes",
       [] {
         WavSpec s = pcm(16, 2, 44100, 10);
         // A 10-byte fmt chunk sits ahead of the real one. Failure is expected even though a valid
         // fmt follows, so the first fmt chunk decides.
         s.before_fmt = {{"fmt ", std::vector<uint8_t>(10, 1), {}}};
         return test::build_wav(s);
       }},
      {"short extensible record",
       [] {
         WavSpec s = pcm(16, 2, 44100, 10);
         // 0xFFFE is the extensible tag, and an 18-byte record is too short for its extension.
         s.format_tag = 0xFFFE;
         s.fmt_bytes = 18;
         return test::build_wav(s);
       }},
      {"40-bit PCM",
       [] {
         WavSpec s = pcm(16, 2, 44100, 10);
         s.bits = 40;
         return test::build_wav(s);
       }},
      {"16-bit float",
       [] {
         WavSpec s = pcm(16, 2, 44100, 10);
         s.format_tag = 3;
         return test::build_wav(s);
       }},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = c.bytes();
    RiffReader r;
    r.attach_memory(bytes);
    WavInfo w;
    std::string error;
    EXPECT_FALSE(ParseWav(r, &w, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    // A failed parse must not leave a data length that a caller could go on to read.
    EXPECT_EQ(w.data_bytes, 0u) << c.name;
  }
}

// The same file read through a path the reader opens itself and through a descriptor opened here.
// The test closes that descriptor itself once it has finished reading.
TEST(Wav, ReadsThroughANamedFileAndADescriptor) {
  testing::TempDir dir;
  const WavSpec spec = pcm(16, 2, 44100, 1000);
  const std::string path = dir.file("sound.wav");
  testing::write_bytes(path, test::build_wav(spec));

  RiffReader named;
  ASSERT_TRUE(named.open(path.c_str()));
  WavInfo a;
  // A null error pointer is passed where no message is wanted.
  ASSERT_TRUE(ParseWav(named, &a, nullptr));

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  RiffReader borrowed;
  ASSERT_TRUE(borrowed.attach_fd(fd));
  WavInfo b;
  ASSERT_TRUE(ParseWav(borrowed, &b, nullptr));
  EXPECT_EQ(a.data_offset, b.data_offset);
  EXPECT_EQ(a.data_bytes, spec.data.size());
  EXPECT_EQ(b.data_bytes, spec.data.size());
  std::vector<uint8_t> got(spec.data.size());
  ASSERT_TRUE(borrowed.read_exact(b.data_offset, got.data(), got.size()));
  EXPECT_EQ(got, spec.data);
  ::close(fd);

  RiffReader missing;
  // A path that does not exist makes open return false.
  EXPECT_FALSE(missing.open(dir.file("absent.wav").c_str()));
}

}  // namespace
}  // namespace mox::riff
