// Mapping pixels to a palette range, the reordering of new colours, and the range layout.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <set>

#include "mediaio/palette/palette_layout.hpp"
#include "mediaio/palette/palette_mapper.hpp"
#include "mediaio/palette/reorder.hpp"
#include "support/pictures/picture_writer.hpp"

namespace mox {
namespace {

using namespace mediaio;

std::array<uint8_t, 768> RandomPalette(uint32_t seed, uint32_t levels = 256) {
  std::array<uint8_t, 768> p{};
  std::mt19937 rng(seed);
  // Each byte is rng() % levels times 256 / levels: levels = 4 gives only 0, 64, 128 and 192, so
  // colours repeat; the same seed always gives the same palette.
  for (uint8_t& b : p) b = static_cast<uint8_t>(rng() % levels * (256 / levels));
  return p;
}

TEST(PaletteMapper, TruecolourGoesToTheFirstNearestEntryOfTheRange) {
  struct Case {
    uint32_t first, count, seed, levels;
  };
  // The cases are the full range, 10..245 with many tied colours, 100..119, and a one-entry range.
  for (const Case& c : {Case{0, 256, 1, 256}, Case{10, 236, 2, 4}, Case{100, 20, 3, 256}, Case{0, 1, 4, 256}}) {
    const auto palette = RandomPalette(c.seed, c.levels);
    PaletteMapper m;
    m.SetPalette(palette.data(), c.first, c.count);
    const Picture pic = test::RandomPicture(64, 32, c.seed + 100);
    // The output pitch of 68 exceeds the width of 64, so each row has 4 spare bytes.
    std::vector<uint8_t> out(64 * 32 + 4 * 32);
    m.MapTruecolour(pic, out.data(), 68);
    for (uint32_t y = 0; y < 32; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        const test::Bgra px = test::PixelAt(pic, x, y);
        int32_t best = -1, best_d = 0;
        for (uint32_t k = c.first; k < c.first + c.count; ++k) {
          int32_t d = 0;
          for (int ch = 0; ch < 3; ++ch) {
            // px is BGRA, so px[2 - ch] matches the palette's RGB order; both sides are compared
            // at 6 bits.
            const int32_t diff = (px[2 - ch] >> 2) - (palette[3 * k + ch] >> 2);
            d += diff * diff;
          }
          // The strict less-than keeps the lowest nearest index when distances tie.
          if (best < 0 || d < best_d) {
            best = static_cast<int32_t>(k);
            best_d = d;
          }
        }
        ASSERT_EQ(out[y * 68 + x], best) << c.seed << " at " << x << "," << y;
      }
    }
  }
}

TEST(PaletteMapper, SetPaletteForgetsEarlierLookups) {
  std::array<uint8_t, 768> p{};
  p[3] = 200;  // entry 1 red
  PaletteMapper m;
  m.SetPalette(p.data(), 0, 2);
  // 190 >> 2 = 47 against 200 >> 2 = 50 picks entry 1; after entry 2 is set to 192 (48), it is
  // nearer, and the new SetPalette must drop the cached answer.
  EXPECT_EQ(m.Nearest(190, 0, 0), 1);
  p[6] = 192;  // entry 2 holds the colour exactly
  m.SetPalette(p.data(), 0, 3);
  EXPECT_EQ(m.Nearest(190, 0, 0), 2);
}

TEST(PaletteMapper, IndexedSourcesKeepUnchangedColoursAtTheirIndex) {
  // A palette with many repeats: the remap picks the least 256 x distance + |i - k|.
  const auto source = RandomPalette(7, 4);
  auto palette = RandomPalette(8, 4);
  // Entries 50..89 are made equal to the source's, so those indexes hold unchanged colours.
  for (uint32_t i = 50; i < 90; ++i) std::copy_n(&source[3 * i], 3, &palette[3 * i]);
  for (const uint32_t first : {0u, 20u}) {
    PaletteMapper m;
    m.SetPalette(palette.data(), first, 200);
    const auto& table = m.RemapTable(source.data());
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t best = 0, best_cost = UINT32_MAX;
      for (uint32_t k = first; k < first + 200; ++k) {
        int32_t d = 0;
        for (int ch = 0; ch < 3; ++ch) d += (source[3 * i + ch] - palette[3 * k + ch]) * (source[3 * i + ch] - palette[3 * k + ch]);
        // Squared distance on full 8-bit values, times 256, plus the index gap: an equal colour at
        // the same index costs 0, and the gap only breaks ties.
        const uint32_t cost = 256 * uint32_t(d) + (i > k ? i - k : k - i);
        if (cost < best_cost) best = k, best_cost = cost;
      }
      ASSERT_EQ(table[i], best) << i;
      // With first = 20 the range is 20..219, so all of 50..89 must map to themselves.
      if (i >= 50 && i < 90 && i >= first) {
        EXPECT_EQ(table[i], i);
      }
    }
    std::vector<uint8_t> in = {50, 51, 89}, out(3);
    // The map is 3 x 1 with pitch 3; unchanged indexes pass through as they are.
    m.MapIndexed(in.data(), 3, 1, 3, source.data(), out.data(), 3);
    EXPECT_EQ(out, in);
  }
}

TEST(PaletteReorder, UnchangedColoursKeepTheirIndex) {
  struct Case {
    uint32_t seed;
    bool used;  // whether the previous frame used the indexes
  };
  for (const Case& c : {Case{1, true}, Case{2, false}, Case{3, true}}) {
    const auto old = RandomPalette(c.seed);
    std::mt19937 rng(c.seed);
    std::array<uint64_t, 256> usage{};
    if (c.used) {
      for (uint64_t& u : usage) u = rng() % 1000;
    }
    // Slots 10..245; new colours: every third old colour of the range, plus fresh ones, shuffled.
    std::vector<uint32_t> slots;
    for (uint32_t k = 10; k < 246; ++k) slots.push_back(k);
    std::vector<Rgb8> colours;
    std::vector<uint32_t> from;
    // k runs 10, 13, ..., 244, giving 79 old colours; with 60 fresh ones that makes 139 colours
    // for 236 slots.
    for (uint32_t k = 10; k < 246; k += 3) {
      colours.push_back({old[3 * k], old[3 * k + 1], old[3 * k + 2]});
      from.push_back(k);
    }
    std::vector<size_t> order(colours.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<Rgb8> shuffled;
    std::vector<uint32_t> shuffled_from;
    for (size_t o : order) {
      shuffled.push_back(colours[o]);
      shuffled_from.push_back(from[o]);
    }
    for (int n = 0; n < 60; ++n) {
      shuffled.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
      shuffled_from.push_back(0);
    }
    const auto where = PlaceColours(shuffled, slots, old.data(), usage);
    std::set<uint32_t> distinct(where.begin(), where.end());
    // Each colour gets its own slot.
    EXPECT_EQ(distinct.size(), shuffled.size());
    for (size_t n = 0; n < shuffled.size(); ++n) {
      EXPECT_GE(where[n], 10u);
      EXPECT_LT(where[n], 246u);
      // Old colours may repeat in a random palette; an unchanged colour lands on an equal entry.
      if (shuffled_from[n] != 0) {
        const uint32_t k = where[n];
        EXPECT_TRUE(old[3 * k] == shuffled[n].r && old[3 * k + 1] == shuffled[n].g && old[3 * k + 2] == shuffled[n].b)
            << "colour " << n << " from " << shuffled_from[n] << " went to " << k;
        // Only when the previous frame used its old index must an unchanged colour stay exactly
        // there.
        if (c.used && usage[shuffled_from[n]] > 0) {
          EXPECT_EQ(k, shuffled_from[n]);
        }
      }
    }
  }
}

TEST(PaletteReorder, CostIsAHundredTimesTheDistance) {
  // Costs are 100 times the RGB distance: 5 gives 500, 441.67 gives 44167 and 1.732 gives 173.
  EXPECT_EQ(ChangeCost({0, 0, 0}, {3, 4, 0}), 500);
  EXPECT_EQ(ChangeCost({0, 0, 0}, {255, 255, 255}), 44167);
  EXPECT_EQ(ChangeCost({1, 1, 1}, {2, 2, 2}), 173);
  // With nothing used, each colour stays in its own slot when the old colours are all alike.
  std::array<uint8_t, 768> black{};
  const std::vector<Rgb8> colours = {{9, 9, 9}, {1, 1, 1}, {5, 5, 5}};
  const std::vector<uint32_t> slots = {20, 21, 22, 23};
  // With an all-black old palette and no usage, the three colours take 20, 21 and 22 in order and
  // 23 stays free.
  EXPECT_EQ(PlaceColours(colours, slots, black.data(), {}), (std::vector<uint32_t>{20, 21, 22}));
}

TEST(PaletteLayout, RangesAndKeptSystemEntries) {
  struct Case {
    int32_t first, count, reserved;
    bool upper, system;
    uint32_t start, size, kept_low, kept_high;
  };
  // For example, 4..103 keeps 6 low system entries (4..9), 10 + 118 reserved with upper starts at
  // 128, and 100 + 200 without system is cut to 156 entries.
  for (const Case& c : {Case{10, 236, 0, false, true, 10, 236, 0, 0}, Case{0, 256, 0, false, true, 0, 256, 10, 10},
                        Case{0, 256, 0, false, false, 0, 256, 0, 0}, Case{4, 100, 0, false, true, 4, 100, 6, 0},
                        Case{200, 56, 0, false, true, 200, 56, 0, 10}, Case{0, 5, 0, false, true, 0, 5, 5, 0},
                        Case{10, 118, 118, true, true, 128, 118, 0, 0}, Case{10, 118, 118, false, true, 10, 118, 0, 0},
                        Case{100, 200, 0, false, false, 100, 156, 0, 0}, Case{0, 128, 128, true, true, 128, 128, 0, 10}}) {
    const PaletteRange r = PlanRange(c.first, c.count, c.reserved, c.upper, c.system);
    EXPECT_EQ(r.first, c.start) << c.first << " " << c.count;
    EXPECT_EQ(r.count, c.size) << c.first << " " << c.count;
    EXPECT_EQ(r.kept_low, c.kept_low) << c.first << " " << c.count;
    EXPECT_EQ(r.kept_high, c.kept_high) << c.first << " " << c.count;
  }
  std::array<uint8_t, 768> p{};
  WriteSystemColours(p.data());
  // Bytes 27, 738 and 765 start entries 9, 246 and 255.
  EXPECT_EQ((std::array<uint8_t, 3>{p[27], p[28], p[29]}), (std::array<uint8_t, 3>{166, 202, 240}));
  EXPECT_EQ((std::array<uint8_t, 3>{p[738], p[739], p[740]}), (std::array<uint8_t, 3>{255, 251, 240}));
  EXPECT_EQ((std::array<uint8_t, 3>{p[765], p[766], p[767]}), (std::array<uint8_t, 3>{255, 255, 255}));
}

}  // namespace
}  // namespace mox
