// The quantiser: the fast cut evaluation against the plain one, exact errors, and the number of
// colours it makes.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "mediaio/palette/quantiser.hpp"
#include "support/pictures/picture_writer.hpp"

namespace mox {
namespace {

using namespace mediaio;

// A picture whose channels take only `levels` values (few distinct colours, many repeats).
Picture CoarsePicture(uint32_t w, uint32_t h, uint32_t levels, uint32_t seed) {
  Picture p = test::RandomPicture(w, h, seed);
  for (uint8_t& b : p.pixels) b = static_cast<uint8_t>(b % levels * (255 / std::max(levels - 1, 1u)));
  return p;
}

std::vector<UsedColour> UsedColours(const Picture& p) {
  ColourHistogram h;
  h.AddPicture(p);
  std::vector<UsedColour> out;
  for (uint32_t bin = 0; bin < kColourBins; ++bin) {
    if (h.count(bin)) out.push_back({bin, h.count(bin)});
  }
  return out;
}

TEST(PaletteQuantiser, FastCutEvaluationMatchesPlain) {
  struct Case {
    uint32_t w, h, levels, seed;
  };
  for (const Case& c : {Case{8, 8, 256, 1}, Case{16, 16, 4, 2}, Case{32, 24, 7, 3}, Case{40, 40, 256, 4},
                        Case{5, 3, 2, 5}, Case{64, 16, 33, 6}}) {
    std::vector<UsedColour> colours = UsedColours(CoarsePicture(c.w, c.h, c.levels, c.seed));
    // Every sub-run of a shuffled list, as boxes come out of splitting.
    std::mt19937 rng(c.seed);
    std::shuffle(colours.begin(), colours.end(), rng);
    for (size_t begin = 0; begin < colours.size(); begin += 1 + colours.size() / 7) {
      for (size_t end = begin + 1; end <= colours.size(); end += 1 + colours.size() / 5) {
        const std::span<const UsedColour> run(colours.data() + begin, end - begin);
        const SplitChoice plain = BestSplitPlain(run), fast = BestSplitFast(run);
        ASSERT_EQ(plain.found, fast.found) << c.seed << " " << begin << " " << end;
        EXPECT_EQ(plain.cut, fast.cut) << c.seed << " " << begin << " " << end;
        EXPECT_EQ(plain.lower_error, fast.lower_error);
        EXPECT_EQ(plain.upper_error, fast.upper_error);
        EXPECT_EQ(StatsOf(run).Error(), PlainError(run));
      }
    }
  }
}

TEST(PaletteQuantiser, FastAndPlainQuantiseAlike) {
  struct Case {
    uint32_t w, h, levels, seed, target;
  };
  for (const Case& c : {Case{32, 32, 256, 11, 256}, Case{24, 24, 5, 12, 16}, Case{48, 20, 17, 13, 236},
                        Case{16, 16, 256, 14, 7}, Case{20, 20, 3, 15, 256}}) {
    const Picture p = CoarsePicture(c.w, c.h, c.levels, c.seed);
    ColourHistogram h;
    h.AddPicture(p);
    const auto plain = Quantise(h, c.target, {}, SplitEvaluation::kPlain);
    const auto fast = Quantise(h, c.target, {}, SplitEvaluation::kFast);
    ASSERT_EQ(plain.size(), fast.size()) << c.seed;
    for (size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(plain[i].r, fast[i].r) << c.seed << " entry " << i;
      EXPECT_EQ(plain[i].g, fast[i].g);
      EXPECT_EQ(plain[i].b, fast[i].b);
      EXPECT_EQ(plain[i].count, fast[i].count);
    }
  }
}

TEST(PaletteQuantiser, CutsAndTheirOrder) {
  // Cut 0 takes every channel at threshold 0; bit 6 leaves red out, bit 7 green, bit 8 blue.
  const uint32_t red_only = ColourBin(4, 0, 0), blue_only = ColourBin(0, 0, 4);
  EXPECT_TRUE(GoesUpper(0, red_only));
  EXPECT_FALSE(GoesUpper(0x40, red_only));
  EXPECT_TRUE(GoesUpper(0x40, blue_only));
  EXPECT_FALSE(GoesUpper(0x100, blue_only));
  EXPECT_FALSE(GoesUpper(1, red_only));  // 1 is not above 1
  EXPECT_FALSE(GoesUpper(0x1C0, ColourBin(255, 255, 255)));  // nothing takes part
  // Two colours differing only in green: the first cut that separates them is green's at T = 0
  // with every channel taking part (cut 0).
  std::vector<UsedColour> two = {{ColourBin(0, 0, 0), 3}, {ColourBin(0, 8, 0), 1}};
  const SplitChoice s = BestSplitFast(two);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.cut, 0u);
  EXPECT_EQ(s.lower_error + s.upper_error, 0u);
  std::vector<UsedColour> one = {{ColourBin(10, 20, 30), 5}};
  EXPECT_FALSE(BestSplitFast(one).found);
  EXPECT_FALSE(BestSplitPlain(one).found);
}

TEST(PaletteQuantiser, OneEntryPerColourWhenColoursRunOut) {
  // 5 distinct colours (two sharing a 6-bit bin) and room for 16: one entry per bin, exact.
  const std::vector<test::Bgra> rows = {{0, 0, 0, 255},     {255, 255, 255, 255}, {40, 80, 120, 255},
                                        {41, 81, 121, 255}, {200, 16, 8, 255},    {0, 252, 0, 255}};
  ColourHistogram h;
  h.AddPicture(test::StripedPicture(3, rows));
  const auto colours = Quantise(h, 16);
  std::set<std::array<uint8_t, 3>> got;
  for (const auto& c : colours) got.insert({c.r, c.g, c.b});
  const std::set<std::array<uint8_t, 3>> want = {{0, 0, 0}, {252, 252, 252}, {120, 80, 40}, {8, 16, 200}, {0, 252, 0}};
  EXPECT_EQ(colours.size(), 5u);
  EXPECT_EQ(got, want);
}

TEST(PaletteQuantiser, ProgressAnswersStopWithTheBoxesSoFar) {
  ColourHistogram h;
  h.AddPicture(test::RandomPicture(32, 32, 7));
  std::vector<int32_t> percents;
  const auto colours = Quantise(h, 10, [&](int32_t p) {
    percents.push_back(p);
    return percents.size() == 4;
  });
  EXPECT_EQ(colours.size(), 4u);
  EXPECT_EQ(percents, (std::vector<int32_t>{11, 21, 31, 41}));
}

TEST(PaletteHistogram, MarginsCountAsBlackAndIndexesThroughThePalette) {
  Picture p = test::StripedPicture(4, {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}});
  ColourHistogram h;
  h.AddPicture(p, FrameMargins{1, 1, 0, 0});
  EXPECT_EQ(h.count(ColourBin(255, 255, 255)), 6u);
  EXPECT_EQ(h.count(0), 6u);
  EXPECT_EQ(h.total(), 12u);
  Picture q;
  q.Resize(3, 1, true);
  q.pixels = {2, 2, 7};
  q.palette[6] = 12;
  q.palette[7] = 34;
  q.palette[8] = 56;
  q.palette[21] = 200;
  ColourHistogram hi;
  hi.AddPicture(q);
  EXPECT_EQ(hi.count(ColourBin(12, 34, 56)), 2u);
  EXPECT_EQ(hi.count(ColourBin(200, 0, 0)), 1u);
}

}  // namespace
}  // namespace mox
