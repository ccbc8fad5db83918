// Kivo palettes: update steps, 16-bit packing, colour remapping of the trees.
#include <gtest/gtest.h>

#include <random>

#include "kivo/palette/kivo_palette.hpp"
#include "test_util.hpp"

using namespace mox::kivo;
using namespace mox::kivo::testing;
using kt::Opened;

namespace {

Palette ramp() {
  Palette p;
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(i * 7);
  return p;
}

}  // namespace

TEST(KivoPalette, TwoFullCopyStepsKeepThePalette) {
  Palette p = ramp();
  const std::vector<uint8_t> update = {0xFF, 0xFF, 0, 0};  // padding after the update is ignored
  const auto r = apply_palette_update(update, p);
  EXPECT_FALSE(r.damaged);
  EXPECT_EQ(r.bytes_used, 2u);
  EXPECT_EQ(p, ramp());
}

TEST(KivoPalette, UpdateSteps) {
  Palette p = ramp();
  // entry 0: new (0, 63, 16); entries 1-2: copied from old 10, 11; entries 3-255 unchanged.
  const std::vector<uint8_t> update = {0x00, 63, 16, 0x41, 10, 0xFF, 0xFC};
  const auto r = apply_palette_update(update, p);
  EXPECT_FALSE(r.damaged);
  const Palette old = ramp();
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 255);
  EXPECT_EQ(p[2], 65);  // 16 -> (16 << 2) | (16 >> 4)
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(p[3 + c], old[30 + c]);
    EXPECT_EQ(p[6 + c], old[33 + c]);
  }
  for (int i = 9; i < 768; ++i) EXPECT_EQ(p[i], old[i]);
  // 6-bit expansion: 0, 4, 8 ... 60, then 65, 69 ... 255.
  EXPECT_EQ(expand6(15), 60);
  EXPECT_EQ(expand6(16), 65);
  EXPECT_EQ(expand6(17), 69);
  EXPECT_EQ(expand6(63), 255);
}

TEST(KivoPalette, DamagedUpdatesStayInsideThePalette) {
  const Palette old = ramp();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"copy past entry 255", {0xFF, 0xFE, 0x85}},
      {"moved copy past the old palette", {0x7F, 250}},
      {"moved copy past entry 255", {0xFF, 0xFE, 0x7F, 0}},
      {"ends before 256 entries", {0x80}},
      {"ends inside a new entry", {0x01, 0x02}},
      {"ends before the copy source", {0x40}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    Palette p = old;
    const auto r = apply_palette_update(c.bytes, p);
    EXPECT_TRUE(r.damaged) << c.name;
    EXPECT_LE(r.bytes_used, c.bytes.size()) << c.name;
  }
  // A moved copy cut at the old palette's end copies what exists.
  Palette p = old;
  apply_palette_update(std::vector<uint8_t>{0x7F, 250}, p);
  for (int i = 0; i < 6 * 3; ++i) EXPECT_EQ(p[i], old[250 * 3 + i]);
}

TEST(KivoPalette, WriterUpdatesRoundTrip) {
  std::mt19937 rng(4);
  Palette prev{};
  for (int i = 0; i < 50; ++i) {
    Palette next = prev;
    switch (i % 4) {
      case 0:
        next = random_palette(rng());
        break;
      case 1:
        for (int k = 0; k < 5; ++k) {
          const int e = rng() % 256;
          for (int c = 0; c < 3; ++c) next[3 * e + c] = expand6(rng() & 63);
        }
        break;
      case 2:  // a rotated palette: moved copies
        for (int e = 0; e < 256; ++e)
          for (int c = 0; c < 3; ++c) next[3 * e + c] = prev[3 * ((e + 17) % 256) + c];
        break;
      default:
        break;
    }
    const auto update = encode_palette_update(prev, next);
    Palette p = prev;
    const auto r = apply_palette_update(update, p);
    EXPECT_FALSE(r.damaged);
    EXPECT_EQ(r.bytes_used, update.size());
    EXPECT_EQ(p, next);
    if (next == prev) {
      EXPECT_EQ(update, (std::vector<uint8_t>{0xFF, 0xFF}));
    }
    prev = next;
  }
}

TEST(KivoPalette, SixteenBitPacking) {
  EXPECT_EQ(pack16(255, 255, 255, Packing16::k565), 0xFFFF);
  EXPECT_EQ(pack16(255, 255, 255, Packing16::k555), 0x7FFF);
  EXPECT_EQ(pack16(0xF8, 0, 0, Packing16::k565), 0xF800);
  EXPECT_EQ(pack16(0, 0xFC, 0, Packing16::k565), 0x07E0);
  EXPECT_EQ(pack16(0, 0, 0xF8, Packing16::k555), 0x001F);
  EXPECT_EQ(pack16(0xF8, 0, 0, Packing16::k555), 0x7C00);
  EXPECT_EQ(pack16(0, 0x04, 0, Packing16::k565), 0x0020);  // green keeps six bits in 5-6-5
  EXPECT_EQ(pack16(0, 0x04, 0, Packing16::k555), 0x0000);
  std::array<uint16_t, 256> table{};
  const Palette p = ramp();
  build_color_table(p, Packing16::k565, table);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(table[i], pack16(p[3 * i], p[3 * i + 1], p[3 * i + 2], Packing16::k565));
}

TEST(KivoPalette, ColorMapSearch) {
  Palette kivo{};
  auto set = [](Palette& p, int i, int r, int g, int b) {
    p[3 * i] = static_cast<uint8_t>(r);
    p[3 * i + 1] = static_cast<uint8_t>(g);
    p[3 * i + 2] = static_cast<uint8_t>(b);
  };
  set(kivo, 0, 100, 100, 100);
  set(kivo, 5, 10, 20, 30);
  set(kivo, 6, 0, 0, 0);
  // Target: 8 entries, 4 bytes each, colours at bytes 1..3.
  std::vector<uint8_t> target(32, 0);
  auto tset = [&](int j, int r, int g, int b) {
    target[4 * j + 1] = static_cast<uint8_t>(r);
    target[4 * j + 2] = static_cast<uint8_t>(g);
    target[4 * j + 3] = static_cast<uint8_t>(b);
  };
  tset(0, 255, 255, 255);
  tset(1, 110, 100, 100);  // distance 100 from kivo 0
  tset(3, 90, 100, 100);   // distance 100 too: met later from 0 -> entry 1 wins
  tset(5, 11, 21, 29);     // same colour at 6-bit precision as kivo 5
  tset(6, 40, 40, 40);
  tset(7, 0, 0, 0);
  const uint32_t flags = kRemap4ByteEntries | kRemapOffsetOne;
  ASSERT_EQ(target_palette_bytes(8, flags), 32u);
  ColorMap m = compute_color_map(kivo, target, 8, flags, 1000);
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[5], 5);
  EXPECT_EQ(m[6], 7);    // black: search from 6 wraps to 7 (entry 2 and 4 are black too, met later)
  EXPECT_EQ(m[200], 2);  // black, index beyond the count: search starts at 0 -> 2 first black
  // The kept index maps to itself and is never chosen.
  m = compute_color_map(kivo, target, 8, flags, 1);
  EXPECT_EQ(m[1], 1);
  EXPECT_EQ(m[0], 3);
  // Red and blue exchanged, 16-bit slots: the same palette laid out differently.
  std::vector<uint8_t> wide(8 * 6, 0);
  for (int j = 0; j < 8; ++j) {
    wide[6 * j + 0] = target[4 * j + 3];
    wide[6 * j + 2] = target[4 * j + 2];
    wide[6 * j + 4] = target[4 * j + 1];
    wide[6 * j + 1] = 0xEE;  // high bytes are not read
  }
  EXPECT_EQ(compute_color_map(kivo, wide, 8, kRemap16BitSlots | kRemapSwapRedBlue, 1000),
            compute_color_map(kivo, target, 8, flags, 1000));
  // A short target never reads past its end.
  EXPECT_EQ(compute_color_map(kivo, std::span<const uint8_t>(target).first(8), 8, flags, 1000)[0], 1);
}

TEST(KivoPalette, RemapRewritesTreesAndRestores) {
  KivoFileSpec desc;
  desc.width = 16;
  desc.height = 8;
  const Palette pal = random_palette(5);
  std::vector<uint8_t> pic(128);
  std::mt19937 rng(2);
  // Blocks of two colours (two-colour coding), one solid block, one block of many colours.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const int b = (y / 4) * 4 + x / 4;
      const int a = 10 + b % 6, c = 10 + (b * 5 + 1) % 6;
      pic[y * 16 + x] = static_cast<uint8_t>(b == 3 ? a : b == 5 ? 10 + rng() % 6 : (rng() & 1) ? a : c);
    }
  FrameSpec& f = desc.frames.emplace_back();
  f.palette = pal;
  f.picture = pic;
  const WrittenKivo file = write_kivo(desc);
  Opened o(file.bytes);
  auto decode = [&] {
    Picture8 p(16, 8);
    EXPECT_FALSE(decode_frame(o.chunks(0).video, o.trees, o.header.variant, p.target()).damaged);
    return p.pixels;
  };
  const auto used = used_colors(o.trees);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(used[i], i >= 10 && i <= 15) << i;

  // Identical target: nothing is rewritten.
  std::vector<uint8_t> same(pal.begin(), pal.end());
  EXPECT_FALSE(remap_colors(o.trees, pal, same, 256, 0, 1000));
  EXPECT_FALSE(o.trees.remapped);
  // A target in which only an unused colour moves: no rewrite either.
  std::vector<uint8_t> moved_unused = same;
  moved_unused[3 * 200] ^= 0x80;
  moved_unused[3 * 201] ^= 0x80;
  Palette kivo = pal;
  kivo[3 * 200] = static_cast<uint8_t>(moved_unused[3 * 201]);  // colour 200 now matches entry 201
  kivo[3 * 200 + 1] = moved_unused[3 * 201 + 1];
  kivo[3 * 200 + 2] = moved_unused[3 * 201 + 2];
  EXPECT_FALSE(remap_colors(o.trees, kivo, moved_unused, 256, 0, 1000));

  // Reverse the target palette: every used index moves to 255 - i.
  std::vector<uint8_t> reversed(768);
  for (int j = 0; j < 256; ++j)
    for (int c = 0; c < 3; ++c) reversed[3 * j + c] = pal[3 * (255 - j) + c];
  // Make the colours unique so the map is exactly 255 - i for the used ones.
  Palette unique = pal;
  for (int i = 0; i < 256; ++i)
    unique[3 * i] = static_cast<uint8_t>(i), unique[3 * i + 1] = 0, unique[3 * i + 2] = 0;
  for (int j = 0; j < 256; ++j)
    reversed[3 * j] = static_cast<uint8_t>(255 - j), reversed[3 * j + 1] = 0, reversed[3 * j + 2] = 0;
  EXPECT_TRUE(remap_colors(o.trees, unique, reversed, 256, 0, 1000));
  EXPECT_TRUE(o.trees.remapped);
  const auto remapped = decode();
  for (size_t i = 0; i < pic.size(); ++i) ASSERT_EQ(remapped[i], 255 - pic[i]);
  EXPECT_EQ(o.trees.mono_color().cache_reset_value(), 0xFFFF);
  // Back to the identity: the file's own indices return.
  std::vector<uint8_t> identity(unique.begin(), unique.end());
  EXPECT_TRUE(remap_colors(o.trees, unique, identity, 256, 0, 1000));
  EXPECT_FALSE(o.trees.remapped);
  EXPECT_EQ(decode(), pic);
  EXPECT_EQ(o.trees.mono_color().cache_reset_value(), 0);
}
