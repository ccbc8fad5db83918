// Writes the seed files of the AVI video fuzz target when MOX_WRITE_AVI_VIDEO_CORPUS names a folder
// (run by hand; the test does nothing otherwise).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mediaio/avi_video/avi_video_source.hpp"
#include "support/riff/avi_video_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox::test {
namespace {

// Fills n bytes with ((i / 3) * 7 + seed * 5) % levels, so each group of three bytes shares one
// value and every value stays below levels; for seed 1 and levels 16, bytes 3 to 5 are (7 + 5) %
// 16 = 12.
std::vector<uint8_t> picture(uint32_t n, uint32_t seed, uint32_t levels) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(((i / 3) * 7 + seed * 5) % levels);
  return v;
}

// Builds a 9x4 run-length movie, either 4-bit (compression 2, values below 16, 16 colour table
// entries) or 8-bit (compression 1, values below 256, 24 entries), with idx1 choosing whether an
// index is written.
VideoAviSpec rle(bool four_bit, bool idx1) {
  const uint32_t w = 9, h = 4, levels = four_bit ? 16 : 256;
  VideoAviSpec s;
  s.width = w;
  s.height = h;
  s.bits = four_bit ? 4 : 8;
  s.compression = four_bit ? 2 : 1;
  s.idx1 = idx1;
  std::array<uint8_t, 768> pal{};
  for (uint32_t i = 0; i < 768; ++i) pal[i] = static_cast<uint8_t>(i * 13);
  s.format_tail = colour_table(pal, four_bit ? 16 : 24);
  s.colors_used = four_bit ? 16 : 24;
  // b differs from a at pixel 5 and in a run of three 7s at pixels 20 to 22 in row 2, so the frame
  // coded against a holds only a few changes.
  std::vector<uint8_t> a = picture(w * h, 1, levels), b = a;
  b[5] = 3;
  b[20] = 7;
  b[21] = 7;
  b[22] = 7;
  // In order: a key frame, a change of two palette entries from index 2, a non-key frame coded
  // against a, an empty chunk, and a full key frame again.
  s.chunks = {{"dc", rle_encode(w, h, four_bit, a, nullptr), true},
              {"pc", palette_change(2, {{9, 8, 7}, {6, 5, 4}}), false},
              {"dc", rle_encode(w, h, four_bit, b, &a), false},
              {"dc", {}, false},
              {"dc", rle_encode(w, h, four_bit, a, nullptr), true}};
  return s;
}

TEST(AviVideoCorpus, WritesSeedFilesWhenAsked) {
  const char* env = std::getenv("MOX_WRITE_AVI_VIDEO_CORPUS");
  // Skips unless the variable is set, so ordinary test runs write nothing.
  if (!env) GTEST_SKIP() << "set MOX_WRITE_AVI_VIDEO_CORPUS to write the fuzz seeds";
  const std::string dir = env;

  testing::write_bytes(dir + "/rle8_idx1.avi", build_video_avi(rle(false, true)));
  testing::write_bytes(dir + "/rle4_scan.avi", build_video_avi(rle(true, false)));

  VideoAviSpec pal8;
  pal8.width = 5;
  pal8.height = 3;
  pal8.bits = 8;
  std::array<uint8_t, 768> grey{};
  // i / 3 makes each palette triple equal, so entry k is the grey (k, k, k); only the first 16
  // entries go into the colour table.
  for (uint32_t i = 0; i < 768; ++i) grey[i] = static_cast<uint8_t>(i / 3);
  pal8.format_tail = colour_table(grey, 16);
  pal8.colors_used = 16;
  // Pixel values from picture(..., 16) stay below 16 and so index the 16-entry table; the empty
  // chunk is flagged as a key frame.
  pal8.chunks = {{"db", pack_indexed(5, 3, 8, picture(15, 2, 16), false), true},
                 {"pc", palette_change(0, {{255, 0, 0}}), false},
                 {"db", {}, true},
                 {"db", pack_indexed(5, 3, 8, picture(15, 3, 16), false), true}};
  testing::write_bytes(dir + "/dib8_palette.avi", build_video_avi(pal8));

  VideoAviSpec fields;
  fields.width = 3;
  // A negative height stores rows top down; compression 3 reads the tail as three little-endian
  // masks, 0xF800, 0x07E0 and 0x001F, the 5-6-5 layout.
  fields.height = -2;
  fields.bits = 16;
  fields.compression = 3;
  fields.format_tail = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  fields.with_sound = true;
  // 24 bytes are four per pixel for 3x2 pixels; the final 6 gives green six bits, to match the
  // masks.
  fields.chunks = {{"db", pack_rgb(3, 2, 16, picture(24, 4, 256), true, 6), true}};
  testing::write_bytes(dir + "/dib565_topdown.avi", build_video_avi(fields));

  VideoAviSpec rgb;
  rgb.width = 3;
  rgb.height = 2;
  rgb.bits = 32;
  rgb.chunks = {{"db", pack_rgb(3, 2, 32, picture(24, 5, 256), false), true},
                {"db", pack_rgb(3, 2, 32, picture(24, 6, 256), false), true}};
  testing::write_bytes(dir + "/dib32.avi", build_video_avi(rgb));

  VideoAviSpec mjpeg;
  mjpeg.width = 16;
  mjpeg.height = 8;
  mjpeg.compression = FourCCValue("MJPG");
  const std::vector<uint8_t> rgb_pixels = picture(16 * 8 * 3, 7, 256);
  // Passing true leaves the Huffman tables out of the stream, which the reader must supply; this
  // table-less stream is also written alone as bare.jpg.
  const std::vector<uint8_t> bare = encode_jpeg(16, 8, rgb_pixels, 50, true);
  mjpeg.chunks = {{"dc", bare, true}, {"dc", encode_jpeg(16, 8, rgb_pixels, 30, false), true}};
  testing::write_bytes(dir + "/mjpeg.avi", build_video_avi(mjpeg));
  testing::write_bytes(dir + "/bare.jpg", bare);

  // Every movie seed opens and reads, so mutations start from files that go deep.
  for (const char* name : {"rle8_idx1", "rle4_scan", "dib8_palette", "dib565_topdown", "dib32", "mjpeg"}) {
    // Reads back each seed and every one of its frames; a seed that fails to open stops the test
    // at its name.
    const std::vector<uint8_t> bytes = testing::read_bytes(dir + "/" + name + ".avi");
    std::string error;
    auto s = mediaio::AviVideoSource::OpenMemory(bytes, nullptr, &error);
    ASSERT_TRUE(s) << name << ": " << error;
    mediaio::Picture p;
    for (uint32_t f = 0; f < s->frame_count(); ++f) EXPECT_TRUE(s->ReadFrame(f, &p)) << name << " " << f;
  }
}

}  // namespace
}  // namespace mox::test
