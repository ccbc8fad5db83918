// Round trips of every variant the still writers make through the readers, and the readers'
// answers to truncated and hostile files.
#include "mediaio/stills/stills.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/stills/stills_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox::test {
namespace {

using mediaio::Picture;
using mediaio::StillInfo;

// The order of these enumerators must match the folders array in WritesSeedFilesWhenAsked, which
// is indexed by static_cast<int>(format): kBmp picks "bmp", kTga "tga", kPcx "pcx" and kRla "rla".
enum class Format { kBmp, kTga, kPcx, kRla };

using ProbeBytes = bool (*)(std::span<const uint8_t>, StillInfo*);
using LoadBytes = bool (*)(std::span<const uint8_t>, bool, Picture*, std::string*);
using ProbeName = bool (*)(const std::string&, StillInfo*);
using LoadName = bool (*)(const std::string&, bool, Picture*, std::string*);

// Bundles one format's four entry points so the parameterised tests can drive any format through
// the same code. The byte forms read from a span and the name forms from a path. The bool passed
// to a load says whether alpha is kept.
struct Reader {
  ProbeBytes probe_bytes;
  LoadBytes load_bytes;
  ProbeName probe;
  LoadName load;
};

// Maps a format to its readers. The trailing return is reached only for a value outside the four
// enumerators, and it yields a Reader whose function pointers are all null.
Reader ReaderOf(Format f) {
  switch (f) {
    case Format::kBmp:
      return {mediaio::ProbeBmpBytes, mediaio::LoadBmpBytes, mediaio::ProbeBmp, mediaio::LoadBmp};
    case Format::kTga:
      return {mediaio::ProbeTgaBytes, mediaio::LoadTgaBytes, mediaio::ProbeTga, mediaio::LoadTga};
    case Format::kPcx:
      return {mediaio::ProbePcxBytes, mediaio::LoadPcxBytes, mediaio::ProbePcx, mediaio::LoadPcx};
    case Format::kRla:
      return {mediaio::ProbeRlaBytes, mediaio::LoadRlaBytes, mediaio::ProbeRla, mediaio::LoadRla};
  }
  return {};
}

// One writer configuration. picture builds the source image, write encodes it, and source_bits and
// has_alpha are what both probe and load must report for the file.
struct Variant {
  const char* name;
  Format format;
  // A factory rather than a stored Picture, so each test builds its own fresh copy of the source
  // image.
  std::function<Picture()> picture;
  std::function<std::vector<uint8_t>(const Picture&)> write;
  // Bits per pixel as stored in the file, which for planar PCX is bits times planes:
  // pcx_1bit_4planes stores 1 bit in each of 4 planes, so it expects 4.
  uint32_t source_bits;
  bool has_alpha;
};

Picture WithPaletteFrom(Picture p, uint32_t first) {
  for (uint32_t i = 0; i < first; ++i) p.palette[3 * i] = p.palette[3 * i + 1] = p.palette[3 * i + 2] = 0;
  return p;
}

// Sets palette entry i to (i, i, i). This is the ramp the test expects a reader to supply for the
// grey TGA types, which carry no palette.
Picture Grey(Picture p) {
  for (uint32_t i = 0; i < 256; ++i)
    p.palette[3 * i] = p.palette[3 * i + 1] = p.palette[3 * i + 2] = static_cast<uint8_t>(i);
  return p;
}

// Entry 0 black, entry 1 white and all others zero; this is the palette expected back from the
// 1-bit PCX variant.
Picture BlackWhite(Picture p) {
  p.palette.fill(0);
  p.palette[3] = p.palette[4] = p.palette[5] = 0xFF;
  return p;
}

// Returns a lambda so the pattern is generated on each call. channel_bits is passed through, and
// the 15-bit and 16-bit colour map variants set it to 5.
auto Ix(uint32_t w, uint32_t h, uint32_t colours, uint32_t channel_bits = 8) {
  return [=] { return IndexedPattern(w, h, colours, channel_bits); };
}
auto Rgb(uint32_t w, uint32_t h, std::array<uint32_t, 4> bits) {
  return [=] { return ColourPattern(w, h, bits); };
}
// Each writer helper captures its spec by value, so the lambda stays valid inside the static
// Variants table after the temporary spec is gone.
auto Bmp(BmpSpec s) {
  return [=](const Picture& p) { return WriteBmp(p, s); };
}
auto Tga(TgaSpec s) {
  return [=](const Picture& p) { return WriteTga(p, s); };
}
auto Pcx(PcxSpec s) {
  return [=](const Picture& p) { return WritePcx(p, s); };
}
auto Rla(RlaSpec s) {
  return [=](const Picture& p) { return WriteRla(p, s); };
}

// Per-channel bit counts in red, green, blue, alpha order, as in the {5, 6, 5, 0} passed for the
// 565 variant; k888 and k555 give alpha 0 bits.
constexpr std::array<uint32_t, 4> k888{8, 8, 8, 0}, k8888{8, 8, 8, 8}, k555{5, 5, 5, 0};
using BC = BmpCoding;

// Function-local static, built on first use and shared by the instantiation and the seed writer.
// Each name becomes a gtest test name and a seed file name, so names must be unique and use only
// letters, digits and underscores.
const std::vector<Variant>& Variants() {
  static const std::vector<Variant> v = {
      {"bmp_1bit", Format::kBmp, Ix(13, 7, 2), Bmp({.bits = 1}), 1, false},
      {"bmp_4bit", Format::kBmp, Ix(13, 7, 16), Bmp({.bits = 4}), 4, false},
      {"bmp_8bit", Format::kBmp, Ix(13, 7, 256), Bmp({.bits = 8}), 8, false},
      {"bmp_8bit_top_down", Format::kBmp, Ix(13, 7, 256), Bmp({.bits = 8, .top_down = true}), 8, false},
      {"bmp_8bit_short_palette", Format::kBmp, Ix(13, 7, 100), Bmp({.bits = 8, .palette_entries = 100}), 8,
       false},
      {"bmp_rle8", Format::kBmp, Ix(300, 9, 256), Bmp({.bits = 8, .coding = BC::kRle}), 8, false},
      {"bmp_rle8_skips", Format::kBmp, Ix(300, 9, 7), Bmp({.bits = 8, .coding = BC::kRle, .rle_skips = true}),
       8, false},
      {"bmp_rle8_top_down", Format::kBmp, Ix(21, 6, 9),
       Bmp({.bits = 8, .coding = BC::kRle, .top_down = true, .rle_skips = true}), 8, false},
      {"bmp_rle4", Format::kBmp, Ix(37, 9, 16), Bmp({.bits = 4, .coding = BC::kRle}), 4, false},
      {"bmp_rle4_skips", Format::kBmp, Ix(37, 9, 5), Bmp({.bits = 4, .coding = BC::kRle, .rle_skips = true}),
       4, false},
      {"bmp_16bit_555", Format::kBmp, Rgb(13, 7, k555), Bmp({.bits = 16}), 16, false},
      {"bmp_16bit_565", Format::kBmp, Rgb(13, 7, {5, 6, 5, 0}),
       Bmp({.bits = 16, .coding = BC::kBitFields, .masks = {0xF800, 0x7E0, 0x1F, 0}}), 16, false},
      {"bmp_16bit_4444", Format::kBmp, Rgb(13, 7, {4, 4, 4, 4}),
       Bmp({.bits = 16, .coding = BC::kBitFields, .header_bytes = 56, .masks = {0xF00, 0xF0, 0xF, 0xF000}}),
       16, true},
      {"bmp_24bit", Format::kBmp, Rgb(13, 7, k888), Bmp({.bits = 24}), 24, false},
      {"bmp_24bit_top_down_124", Format::kBmp, Rgb(13, 7, k888),
       Bmp({.bits = 24, .header_bytes = 124, .top_down = true}), 24, false},
      {"bmp_32bit", Format::kBmp, Rgb(13, 7, k888), Bmp({.bits = 32}), 32, false},
      {"bmp_32bit_fields_no_alpha", Format::kBmp, Rgb(13, 7, k888),
       Bmp({.bits = 32, .coding = BC::kBitFields, .masks = {0xFF, 0xFF00, 0xFF0000, 0}}), 32, false},
      {"bmp_32bit_alpha_108", Format::kBmp, Rgb(13, 7, k8888),
       Bmp({.bits = 32,
            .coding = BC::kBitFields,
            .header_bytes = 108,
            .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}),
       32, true},
      {"bmp_32bit_alpha_40", Format::kBmp, Rgb(13, 7, k8888),
       Bmp({.bits = 32, .coding = BC::kBitFields, .masks = {0xFF000000, 0xFF0000, 0xFF00, 0xFF}}), 32, true},
      {"bmp_32bit_10_10_10_2", Format::kBmp, Rgb(13, 7, {8, 8, 8, 2}),
       Bmp({.bits = 32,
            .coding = BC::kBitFields,
            .header_bytes = 124,
            .masks = {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}}),
       32, true},
      {"bmp_core_8bit", Format::kBmp, Ix(13, 7, 256), Bmp({.bits = 8, .header_bytes = 12}), 8, false},
      {"bmp_core_4bit", Format::kBmp, Ix(13, 7, 16), Bmp({.bits = 4, .header_bytes = 12}), 4, false},
      {"bmp_core_24bit", Format::kBmp, Rgb(13, 7, k888), Bmp({.bits = 24, .header_bytes = 12}), 24, false},

      {"tga_24bit", Format::kTga, Rgb(13, 7, k888), Tga({}), 24, false},
      {"tga_32bit_alpha_top", Format::kTga, Rgb(13, 7, k8888),
       Tga({.depth = 32, .alpha_bits = 8, .top_origin = true}), 32, true},
      {"tga_32bit_no_alpha_bits", Format::kTga, Rgb(13, 7, k888), Tga({.depth = 32}), 32, false},
      {"tga_16bit_right", Format::kTga, Rgb(13, 7, k555),
       Tga({.depth = 16, .alpha_bits = 1, .right_origin = true}), 16, false},
      {"tga_15bit_top_right", Format::kTga, Rgb(13, 7, k555),
       Tga({.depth = 15, .top_origin = true, .right_origin = true}), 15, false},
      {"tga_rle_24bit", Format::kTga, Rgb(13, 7, k888), Tga({.type = 10}), 24, false},
      {"tga_rle_32bit_alpha", Format::kTga, Rgb(140, 3, k8888),
       Tga({.type = 10, .depth = 32, .alpha_bits = 8, .top_origin = true}), 32, true},
      {"tga_rle_16bit", Format::kTga, Rgb(29, 5, k555), Tga({.type = 10, .depth = 16}), 16, false},
      {"tga_mapped_24", Format::kTga, Ix(13, 7, 256), Tga({.type = 1, .depth = 8}), 8, false},
      {"tga_mapped_16_from_10", Format::kTga,
       [] { return WithPaletteFrom(IndexedPattern(13, 7, 256, 5), 10); },
       Tga({.type = 1, .depth = 8, .map_bits = 16, .map_first = 10}), 8, false},
      {"tga_mapped_15", Format::kTga, Ix(13, 7, 256, 5), Tga({.type = 1, .depth = 8, .map_bits = 15}), 8,
       false},
      {"tga_rle_mapped_32", Format::kTga, Ix(140, 4, 256),
       Tga({.type = 9, .depth = 8, .map_bits = 32, .right_origin = true}), 8, false},
      {"tga_grey", Format::kTga, [] { return Grey(IndexedPattern(13, 7, 256)); },
       Tga({.type = 3, .depth = 8}), 8, false},
      {"tga_rle_grey_id", Format::kTga, [] { return Grey(IndexedPattern(33, 5, 256)); },
       Tga({.type = 11, .depth = 8, .id_bytes = 5}), 8, false},

      {"pcx_8bit", Format::kPcx, Ix(13, 7, 256), Pcx({}), 8, false},
      {"pcx_8bit_plain_padded", Format::kPcx, Ix(13, 7, 256), Pcx({.rle = false, .extra_line_bytes = 1}), 8,
       false},
      {"pcx_8bit_long_runs", Format::kPcx, Ix(300, 4, 256), Pcx({.x0 = 5, .y0 = 9}), 8, false},
      {"pcx_24bit", Format::kPcx, Rgb(13, 7, k888), Pcx({.planes = 3}), 24, false},
      {"pcx_24bit_runs_cross_lines", Format::kPcx, Rgb(13, 7, k888),
       Pcx({.planes = 3, .extra_line_bytes = 1, .runs_cross_lines = true}), 24, false},
      {"pcx_32bit_alpha", Format::kPcx, Rgb(13, 7, k8888), Pcx({.planes = 4}), 32, true},
      {"pcx_1bit", Format::kPcx, [] { return BlackWhite(IndexedPattern(13, 7, 2)); }, Pcx({.bits = 1}), 1,
       false},
      {"pcx_1bit_4planes", Format::kPcx, Ix(13, 7, 16), Pcx({.bits = 1, .planes = 4}), 4, false},
      {"pcx_1bit_3planes", Format::kPcx, Ix(13, 7, 8), Pcx({.bits = 1, .planes = 3}), 3, false},
      {"pcx_2bit", Format::kPcx, Ix(13, 7, 4), Pcx({.bits = 2}), 2, false},
      {"pcx_4bit", Format::kPcx, Ix(13, 7, 16), Pcx({.bits = 4, .rle = false}), 4, false},

      {"rla", Format::kRla, Rgb(13, 7, k888), Rla({}), 24, false},
      {"rla_matte", Format::kRla, Rgb(300, 5, k8888), Rla({.matte = true}), 32, true},
      {"rla_top_down_offset_window", Format::kRla, Rgb(13, 7, k8888),
       Rla({.matte = true, .top_down = true, .left = -5, .bottom = 20}), 32, true},
  };
  return v;
}

// gtest uses this to print a parameter in failure messages; printing only the name keeps it from
// dumping the std::function members as raw bytes.
void PrintTo(const Variant& v, std::ostream* os) {
  *os << v.name;
}

class StillVariant : public ::testing::TestWithParam<Variant> {};

// Indexed pictures must match pixels and palette exactly. Colour pictures are compared as 4 bytes
// per pixel, so a failing byte i reports pixel i / 4: byte 11 is pixel 2, byte 3, its alpha.
void ExpectSame(const Picture& want, const Picture& got, bool alpha) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  ASSERT_EQ(got.indexed, want.indexed);
  // Checks the buffer holds exactly pitch times height bytes, so the byte loop below indexes only
  // allocated pixels when the sizes agree.
  ASSERT_EQ(got.pixels.size(), size_t{got.pitch()} * got.height);
  if (want.indexed) {
    EXPECT_EQ(got.pixels, want.pixels);
    EXPECT_EQ(got.palette, want.palette);
    return;
  }
  std::vector<uint8_t> expected = want.pixels;
  // When alpha is not requested, the reader must return every pixel opaque, so each alpha byte at
  // offset 3, 7, 11 and so on is expected as 0xFF whatever the source held.
  if (!alpha)
    for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 0xFF;
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(got.pixels[i], expected[i]) << "pixel " << i / 4 << " byte " << i % 4;
}

// Probes the encoded bytes, then loads them once keeping alpha and once dropping it. The picture
// reports has_alpha only when alpha was asked for and the file carries it.
TEST_P(StillVariant, LoadsWhatTheWriterWrote) {
  const Variant& v = GetParam();
  const Reader r = ReaderOf(v.format);
  const Picture want = v.picture();
  const std::vector<uint8_t> file = v.write(want);

  StillInfo info;
  ASSERT_TRUE(r.probe_bytes(file, &info));
  EXPECT_EQ(info.width, want.width);
  EXPECT_EQ(info.height, want.height);
  EXPECT_EQ(info.source_bits, v.source_bits);
  EXPECT_EQ(info.has_alpha, v.has_alpha);

  for (bool alpha : {true, false}) {
    Picture got;
    std::string error;
    ASSERT_TRUE(r.load_bytes(file, alpha, &got, &error)) << error;
    EXPECT_EQ(got.source_bits, v.source_bits);
    EXPECT_EQ(got.has_alpha, alpha && v.has_alpha);
    ExpectSame(want, got, alpha);
  }
}

// Same round trip through a temporary file, to exercise the path-based entry points. Of the
// probe's answers, only the width is checked here.
TEST_P(StillVariant, LoadsFromAFileByName) {
  const Variant& v = GetParam();
  const Reader r = ReaderOf(v.format);
  const Picture want = v.picture();
  testing::TempDir dir;
  const std::string name = dir.file("picture");
  testing::write_bytes(name, v.write(want));
  StillInfo info;
  ASSERT_TRUE(r.probe(name, &info));
  EXPECT_EQ(info.width, want.width);
  Picture got;
  std::string error;
  ASSERT_TRUE(r.load(name, true, &got, &error)) << error;
  ExpectSame(want, got, true);
}

// Loads every proper prefix of the file, from 0 bytes to one short of the full size. Every prefix
// up to half the size must fail. A prefix may load only if at most 4 bytes were cut: for a
// 100-byte file, cuts at 0..50 must fail and success is tolerated only for lengths 96..99. Every
// failure must come with a message.
TEST_P(StillVariant, TruncatedFilesFailWithAReason) {
  const Variant& v = GetParam();
  const Reader r = ReaderOf(v.format);
  const Picture want = v.picture();
  const std::vector<uint8_t> file = v.write(want);
  for (size_t n = 0; n < file.size(); ++n) {
    // The cast is needed because iterator arithmetic takes ptrdiff_t, while n is a size_t.
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(n));
    Picture got;
    std::string error;
    const bool ok = r.load_bytes(cut, true, &got, &error);
    if (n <= file.size() / 2) {
      ASSERT_FALSE(ok) << "cut at " << n;
    }
    if (ok) {
      // Only a missing end mark or padding may go unnoticed.
      ASSERT_GE(n + 4, file.size()) << "cut at " << n;
      ASSERT_EQ(got.width, want.width);
    } else {
      ASSERT_FALSE(error.empty()) << "cut at " << n;
    }
  }
}

// Each variant's name becomes its test's suffix, as in
// Stills/StillVariant.LoadsWhatTheWriterWrote/bmp_rle8.
INSTANTIATE_TEST_SUITE_P(Stills, StillVariant, ::testing::ValuesIn(Variants()),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes every variant as a seed of the readers' fuzz targets when MOX_WRITE_STILLS_CORPUS names a
// folder (run by hand; the test does nothing otherwise): <folder>/<bmp|tga|pcx|rla>/<variant>.
TEST(Stills, WritesSeedFilesWhenAsked) {
  // Without the variable the test is skipped. With it, files go to
  // <folder>/<format>/<name>.<format>, and create_directories makes missing folders and leaves
  // existing ones alone.
  const char* env = std::getenv("MOX_WRITE_STILLS_CORPUS");
  if (!env) GTEST_SKIP() << "set MOX_WRITE_STILLS_CORPUS to write the fuzz seeds";
  const char* folders[] = {"bmp", "tga", "pcx", "rla"};
  for (const Variant& v : Variants()) {
    const std::string dir = std::string(env) + "/" + folders[static_cast<int>(v.format)];
    std::filesystem::create_directories(dir);
    testing::write_bytes(dir + "/" + v.name + "." + folders[static_cast<int>(v.format)],
                         v.write(v.picture()));
  }
}

// Only the load's reason is checked; the probe has no error output and just has to return false.
TEST(Stills, MissingFileFailsWithAReason) {
  testing::TempDir dir;
  StillInfo info;
  Picture pic;
  std::string error;
  EXPECT_FALSE(mediaio::ProbeBmp(dir.file("none.bmp"), &info));
  EXPECT_FALSE(mediaio::LoadTga(dir.file("none.tga"), true, &pic, &error));
  EXPECT_FALSE(error.empty());
}

// Each file must be accepted only by the probe for its own format and refused by the other two.
TEST(Stills, ProbesRefuseOtherFormats) {
  const std::vector<std::vector<uint8_t>> files = {
      WriteBmp(IndexedPattern(5, 3, 256), {.bits = 8}),
      WritePcx(IndexedPattern(5, 3, 256), {}),
      WriteRla(ColourPattern(5, 3, k888), {}),
  };
  StillInfo info;
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(mediaio::ProbeBmpBytes(files[i], &info), i == 0);
    EXPECT_EQ(mediaio::ProbePcxBytes(files[i], &info), i == 1);
    EXPECT_EQ(mediaio::ProbeRlaBytes(files[i], &info), i == 2);
  }
}

// A header field set to a hostile value, and the reason the load must give.
struct Hostile {
  // The first letter selects the loader in HostileHeadersAreRefused: 'b' for BMP, 't' for TGA, 'p'
  // for PCX, and anything else for RLA, so every name must start with its format.
  const char* name;
  std::function<std::vector<uint8_t>()> file;
  // A substring that must appear in the load's error message.
  const char* reason;
};

// Writes the low byte first: v = 16385 (0x4001) over 4 bytes stores 01 40 00 00.
void PokeLe(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Writes the high byte first: v = 16 over 2 bytes stores 00 10.
void PokeBe(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// Takes the buffer by value, so the shared base file stays unchanged across cases, and nested
// calls apply several patches in turn.
std::vector<uint8_t> Poked(std::vector<uint8_t> b, size_t at, uint32_t v, int bytes, bool big = false) {
  if (big)
    PokeBe(b, at, v, bytes);
  else
    PokeLe(b, at, v, bytes);
  return b;
}

// Each case patches one small, valid file and requires a failed load, the expected reason, and no
// pixels. Sizes bracket the limit: 16385 in the BMP width field is refused as "larger", while
// 16384 by 16384 passes the size check and fails only because the pixel data is missing.
TEST(Stills, HostileHeadersAreRefused) {
  const auto bmp24 = WriteBmp(ColourPattern(5, 3, k888), {.bits = 24});
  // A 4-entry palette, so the "palette too long" case can zero the colours-used field at byte 46.
  // For an 8-bit BMP that asks for the full 256 entries, more than the file holds.
  const auto bmp_rle =
      WriteBmp(IndexedPattern(9, 3, 4), {.bits = 8, .coding = BC::kRle, .palette_entries = 4});
  const auto tga = WriteTga(ColourPattern(5, 3, k888), {});
  const auto tga_rle = WriteTga(ColourPattern(5, 3, k888), {.type = 10});
  const auto pcx = WritePcx(ColourPattern(5, 3, k888), {.planes = 3});
  const auto rla = WriteRla(ColourPattern(5, 3, k888), {});
  // BMP fields are little-endian at their standard offsets: 10 is the pixel offset, 14 the header
  // size, 18 and 22 width and height, 30 the compression. TGA fields are little-endian too: 1 is
  // the map type, 5 the map length, 7 the map entry size, 12 and 14 the size, 16 the depth, 17 the
  // descriptor. RLA values are poked big-endian.
  const std::vector<Hostile> cases = {
      {"bmp wide", [&] { return Poked(bmp24, 18, 16385, 4); }, "larger"},
      {"bmp tall", [&] { return Poked(bmp24, 22, 0x80000000u, 4); }, "larger"},
      {"bmp huge but legal", [&] { return Poked(Poked(bmp24, 18, 16384, 4), 22, 16384, 4); },
       "ends inside its pixel data"},
      {"bmp zero width", [&] { return Poked(bmp24, 18, 0, 4); }, "no pixels"},
      {"bmp pixels past the end", [&] { return Poked(bmp24, 10, 0xFFFFFFF0u, 4); }, "past the end"},
      {"bmp odd header", [&] { return Poked(bmp24, 14, 41, 4); }, "unknown size"},
      {"bmp jpeg coding", [&] { return Poked(bmp24, 30, 4, 4); }, "not supported"},
      {"bmp rle cut", [&] { return std::vector<uint8_t>(bmp_rle.begin(), bmp_rle.end() - 8); },
       "end-of-picture"},
      {"bmp palette too long", [&] { return Poked(bmp_rle, 46, 0, 4); }, "palette"},
      {"tga wide", [&] { return Poked(tga, 12, 0xFFFF, 2); }, "larger"},
      {"tga huge but legal", [&] { return Poked(Poked(tga, 12, 16384, 2), 14, 16384, 2); }, "pixel data"},
      {"tga rle huge but legal", [&] { return Poked(Poked(tga_rle, 12, 16384, 2), 14, 16384, 2); },
       "run-length"},
      {"tga interleaved", [&] { return Poked(tga, 17, 0x40, 1); }, "interleaved"},
      {"tga bad depth", [&] { return Poked(tga, 16, 17, 1); }, "pixel size"},
      {"tga map past the end", [&] { return Poked(Poked(Poked(tga, 1, 1, 1), 5, 0xFFFF, 2), 7, 32, 1); },
       "colour map"},
      {"pcx wide", [&] { return Poked(pcx, 8, 0xFFFF, 2); }, "larger"},
      {"pcx short lines", [&] { return Poked(pcx, 66, 2, 2); }, "line length"},
      {"pcx huge but legal",
       [&] { return Poked(Poked(Poked(pcx, 8, 16383, 2), 10, 16383, 2), 66, 16384, 2); }, "pixel data"},
      {"pcx 8bit without trailer",
       [] {
         // An 8-bit PCX ends with a marker byte followed by 768 palette bytes, so byte size minus
         // 769 is that marker; zeroing it hides the 256-colour palette.
         auto b = WritePcx(IndexedPattern(5, 3, 256), {});
         b[b.size() - 769] = 0;
         return b;
       },
       "256-colour"},
      {"rla wide", [&] { return Poked(rla, 10, 16384, 2, true); }, "larger"},
      {"rla 16-bit", [&] { return Poked(rla, 658, 16, 2, true); }, "8 bits"},
      {"rla row in header", [&] { return Poked(rla, 740, 12, 4, true); }, "inside the header"},
      {"rla row past the end", [&] { return Poked(rla, 744, 0x7FFFFFF0u, 4, true); }, "ends inside a row"},
      {"rla table past the end", [&] { return Poked(rla, 14, 5000, 2, true); }, "row table"},
      {"rla short row",
       [&] {
         auto b = rla;
         // Reads the big-endian 32-bit offset stored at byte 740, which the "rla row in header"
         // case also patches, and uses it as the start of a row.
         const size_t row = (size_t{b[740]} << 24) | (size_t{b[741]} << 16) | (size_t{b[742]} << 8) | b[743];
         PokeBe(b, row, 1, 2);  // the first channel's block cut to one byte
         return b;
       },
       "row"},
  };
  for (const Hostile& c : cases) {
    const std::vector<uint8_t> b = c.file();
    Picture pic;
    std::string error;
    bool ok = true;
    // Dispatches on the name's first letter, so the case table's names decide which reader each
    // file goes to.
    switch (c.name[0]) {
      case 'b':
        ok = mediaio::LoadBmpBytes(b, true, &pic, &error);
        break;
      case 't':
        ok = mediaio::LoadTgaBytes(b, true, &pic, &error);
        break;
      case 'p':
        ok = mediaio::LoadPcxBytes(b, true, &pic, &error);
        break;
      default:
        ok = mediaio::LoadRlaBytes(b, true, &pic, &error);
        break;
    }
    EXPECT_FALSE(ok) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    // A failed load must not leave partly decoded pixels in the output picture.
    EXPECT_TRUE(pic.pixels.empty()) << c.name;
  }
}

}  // namespace
}  // namespace mox::test
