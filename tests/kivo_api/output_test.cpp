// The decoder writes into the caller's buffer as KivoSetBuffer describes it: 8-bit or 16-bit
// pixels, top-down or bottom-up, at a position inside a larger buffer, doubled or interlaced lines.
#include "kivo_api_support.hpp"

namespace mox::kivo::test {
namespace {

uint16_t pack(const uint8_t* rgb, bool is565) {
  if (is565) return static_cast<uint16_t>(((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3));
  return static_cast<uint16_t>(((rgb[0] >> 3) << 10) | ((rgb[1] >> 3) << 5) | (rgb[2] >> 3));
}

TEST(KivoOutput, PixelsLandWhereTheBufferDescriptionSays) {
  struct Case {
    bool interlaced, doubled;
    int bpp;  // 1, or 2 for 16-bit
    bool is565, bottom_up;
  };
  const Case cases[] = {{false, false, 1, false, true},  {false, true, 1, false, false},
                        {true, false, 1, false, true},   {false, false, 2, true, false},
                        {false, true, 2, false, true},   {true, false, 2, true, true}};
  uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "interlaced " << c.interlaced << " doubled " << c.doubled << " bpp "
                                      << c.bpp << " bottom-up " << c.bottom_up);
    KivoFileSpec desc = random_spec(++seed, 5, false, 24, 16);
    desc.interlaced = c.interlaced;
    desc.doubled = c.doubled;
    // 16-bit pixels keep the colour they were written with: one palette for the whole file, so
    // that every pixel can be checked against the current palette.
    if (c.bpp == 2)
      for (auto& fs : desc.frames) fs.palette = desc.frames[0].palette;
    const WrittenKivo file = testing::write_kivo(desc);
    KivoMemoryImage image{file.bytes.data(), file.bytes.size()};
    KivoHandle* k = KivoOpen(&image, KIVO_OPEN_FROM_MEMORY, 0);
    ASSERT_NE(k, nullptr);
    const int32_t x0 = 8, y0 = 3, w = 24, h = static_cast<int32_t>(k->header.height);
    const int32_t pitch = (w + 20) * c.bpp, lines = h + 7;
    std::vector<uint8_t> buf(size_t(pitch) * lines, 0xA5);
    const uint32_t format = (c.bpp == 2 ? (c.is565 ? KIVO_BUFFER_RGB565 : KIVO_BUFFER_RGB555) : 0) |
                            (c.bottom_up ? KIVO_BUFFER_BOTTOM_UP : 0);
    ASSERT_EQ(KivoSetBuffer(k, x0, y0, pitch, lines, buf.data(), format), 1);
    for (int f = 0; f < 5; ++f) {
      KivoDecodeFrame(k);
      const std::vector<uint8_t>& pic = file.pictures[f];
      for (int32_t y = 0; y < h; ++y) {
        const int32_t line = c.bottom_up ? lines - 1 - (y0 + y) : y0 + y;
        const bool written = !(c.interlaced && (y & 1));
        const int32_t stored = (c.interlaced || c.doubled) ? y / 2 : y;
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* px = &buf[size_t(line) * pitch + size_t(x0 + x) * c.bpp];
          const uint8_t index = pic[size_t(stored) * w + x];
          uint32_t got = c.bpp == 2 ? uint32_t(px[0] | (px[1] << 8)) : px[0];
          uint32_t want = c.bpp == 2 ? pack(&file.palettes[f][index * 3], c.is565) : index;
          if (!written) want = c.bpp == 2 ? 0xA5A5 : 0xA5;
          ASSERT_EQ(got, want) << "frame " << f << " x " << x << " y " << y;
        }
      }
      // Nothing outside the picture was touched.
      for (int32_t line = 0; line < lines; ++line) {
        const int32_t y = c.bottom_up ? lines - 1 - line - y0 : line - y0;
        for (int32_t b = 0; b < pitch; ++b) {
          const bool inside = y >= 0 && y < h && b >= x0 * c.bpp && b < (x0 + w) * c.bpp;
          if (!inside) {
            ASSERT_EQ(buf[size_t(line) * pitch + b], 0xA5) << "line " << line << " byte " << b;
          }
        }
      }
      if (f == 0) {
        EXPECT_EQ(KivoNextDirtyRect(k, 1), 1);  // the first frame writes everything
      }
      KivoAdvanceFrame(k);
    }
    KivoClose(k);
  }
}

}  // namespace
}  // namespace mox::kivo::test
