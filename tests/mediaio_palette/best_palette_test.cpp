// Palettes for runs of frames read from a palette source record: the range and the system colours,
// alternating halves, stopping at a palette change, the copy of an 8-bit source's own colours, and
// cancelling.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "mediaio/palette/best_palette.hpp"
#include "support/pictures/picture_writer.hpp"
#include "support/stills/stills_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox {
namespace {

using namespace mediaio;

struct Closer {
  void operator()(GFile* g) const { GFileClose(g); }
};
using GFilePtr = std::unique_ptr<GFile, Closer>;

// Every message from the palette code, as text and kind; SetUp clears it.
std::vector<std::pair<std::string, int32_t>> g_messages;
uint8_t g_answer = 0;
// Answers every message with g_answer; ACancelledRunLeavesThePalette sets it to 1 to make a run
// stop.
uint8_t Record(const char* text, int32_t kind) {
  g_messages.emplace_back(text, kind);
  return g_answer;
}

using Rgb = std::array<uint8_t, 3>;
using Palette = std::array<uint8_t, 768>;

// Reads RGB triple k, so k = 10 reads bytes 30 to 32.
Rgb Entry(const Palette& p, uint32_t k) { return {p[3 * k], p[3 * k + 1], p[3 * k + 2]}; }

// A 24-bit picture striped with the given RGB colours, one row each, 6 pixels wide.
Picture Stripes(const std::vector<Rgb>& colours) {
  std::vector<test::Bgra> rows;
  // Each RGB colour is stored in BGRA order with alpha 255.
  for (const Rgb& c : colours) rows.push_back({c[2], c[1], c[0], 255});
  return test::StripedPicture(6, rows);
}

// An 8-bit picture using indexes 0..n-1 of `palette`, 8 x 4.
Picture Indexed(const Palette& palette, uint32_t n) {
  Picture p;
  p.Resize(8, 4, true);
  p.source_bits = 8;
  // Pixel i gets index i % n, so with n = 4 the 32 pixels cycle through 0, 1, 2, 3.
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<uint8_t>(i % n);
  std::copy(palette.begin(), palette.end(), p.palette.begin());
  return p;
}

class BestPaletteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    g_answer = 0;
  }
  std::string Write(const std::string& name, const Picture& p, uint32_t bits) {
    testing::write_bytes(dir_.file(name), test::WriteBmp(p, test::BmpSpec{bits}));
    return dir_.file(name);
  }
  // The palette source as the graphics input opens it: 32-bit delivery, then the analysis mode
  // and palette parameters of the record it stands for.
  GFilePtr Source(const std::string& name, uint32_t frames_per_palette, int32_t first, int32_t count,
                  int32_t reserved, int32_t mode, uint32_t analysis_flags = 1) {
    // frames_per_palette, first, count, reserved and mode go into their argument positions, and
    // "Analyzing colors in" titles the frame progress messages checked later.
    GFilePtr g(GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, frames_per_palette, first, count,
                         reserved, mode, 0, nullptr, "Analyzing colors in", Record));
    // Only the GFILE_ANALYSIS_MASK bits are replaced; with no argument they become 1, and all
    // other flags are kept.
    if (g) g->flags = (g->flags & ~GFILE_ANALYSIS_MASK) | analysis_flags;
    return g;
  }
  testing::TempDir dir_;
};

Palette Filled(uint8_t v) {
  Palette p;
  // All 768 bytes get the same value, so 0x55 grey marks entries that were never written.
  p.fill(v);
  return p;
}

// Clears the low two bits of each channel, e.g. 203 becomes 200 and 50 becomes 48; palette colours
// are expected at this precision.
Rgb Binned(Rgb c) { return {uint8_t(c[0] & 0xFC), uint8_t(c[1] & 0xFC), uint8_t(c[2] & 0xFC)}; }

TEST_F(BestPaletteTest, NewColoursStayInTheRangeBesideTheSystemColours) {
  // Ten colours, one of them a system colour; the range 10..245 reserves nothing for those.
  const std::vector<Rgb> ten = {{255, 0, 0}, {10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120},
                                {130, 140, 150}, {160, 170, 180}, {190, 200, 210}, {220, 230, 240}, {5, 250, 5}};
  const std::string name = Write("ten.bmp", Stripes(ten), 24);
  struct Case {
    int32_t first, count, mode;
    std::vector<Rgb> picture;
    size_t new_colours;
  };
  const std::vector<Rgb> with_system = {{0, 0, 0}, {192, 192, 192}, {255, 255, 255}, {10, 20, 30}, {40, 50, 60}};
  const std::string sys_name = Write("sys.bmp", Stripes(with_system), 24);
  // Each tuple gives file, first, count, mode and the expected number of new colours; sys.bmp over
  // 0..255 in mode 0 makes only 2, because its three system colours already sit in their slots.
  for (const auto& [file, first, count, mode, expect_new] :
       {std::tuple{name, 10, 236, 0, size_t{10}}, std::tuple{name, 10, 236, 2, size_t{10}},
        std::tuple{sys_name, 0, 256, 0, size_t{2}}, std::tuple{sys_name, 0, 256, 2, size_t{5}}}) {
    GFilePtr src = Source(file, 0, first, count, 0, mode);
    ASSERT_TRUE(src);
    Palette palette = Filled(0x55);
    PaletteCarry carry;
    PaletteRange range;
    // A single still is used up in one run, so the result is kPaletteSourceEnded; range reports
    // the first entry and count that were used.
    EXPECT_EQ(BestPalette(src.get(), carry, palette.data(), {}, &range), kPaletteSourceEnded);
    EXPECT_EQ(range.first, uint32_t(first));
    EXPECT_EQ(range.count, uint32_t(count));
    Palette system{};
    WriteSystemColours(system.data());
    std::set<Rgb> made;
    size_t untouched = 0;
    for (uint32_t k = 0; k < 256; ++k) {
      // Entries 0..9 and 246..255 are the system slots.
      const bool system_entry = k < 10 || k >= 246;
      // Outside mode 2 those slots hold the system colours even when the range covers them.
      if (system_entry && mode != 2) {
        EXPECT_EQ(Entry(palette, k), Entry(system, k)) << k;
      } else if (Entry(palette, k) == Rgb{0x55, 0x55, 0x55}) {
        ++untouched;
      } else {
        // Any other written entry must lie inside the range and, outside mode 2, outside the
        // system slots.
        EXPECT_TRUE(k >= uint32_t(first) && k < uint32_t(first + count)) << "entry " << k << " written outside the range";
        EXPECT_TRUE(mode == 2 || !system_entry) << "entry " << k << " holds a system colour";
        made.insert(Entry(palette, k));
      }
    }
    EXPECT_EQ(made.size(), expect_new) << file << " mode " << mode;
    const std::vector<Rgb>& colours = file == name ? ten : with_system;
    for (const Rgb& c : colours) {
      // Outside mode 2, with the range starting at 0, a system colour is expected to be found in
      // its system slot and not made again; for sys.bmp mode 0 that leaves (8,20,28) and
      // (40,48,60) as the new entries.
      const bool kept_elsewhere = mode != 2 && first == 0 && (c == Rgb{0, 0, 0} || c == Rgb{192, 192, 192} ||
                                                              c == Rgb{255, 255, 255});
      EXPECT_EQ(made.count(Binned(c)), kept_elsewhere ? 0u : 1u) << int(c[0]) << " " << int(c[1]);
    }
  }
}

TEST_F(BestPaletteTest, ConsecutivePalettesAlternateHalves) {
  // Three frames of different colours, a new palette for every frame; the range 10..245 split in
  // two halves of 118.
  for (int i = 1; i <= 3; ++i) {
    const uint8_t v = static_cast<uint8_t>(40 * i);
    Write("pic00" + std::to_string(i) + ".bmp", Stripes({{v, 0, 0}, {0, v, 0}, {0, 0, v}}), 24);
  }
  // The pattern names pic001..pic003; with 236 entries and 118 reserved, palette_count comes out
  // as 118.
  GFilePtr src = Source(dir_.file("pic???.bmp*1-3"), 1, 10, 236, 118, 0);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->palette_count, 118);
  Palette palette = Filled(0x55);
  PaletteCarry carry;
  struct Step {
    uint32_t result, first;
  };
  int frame = 1;
  // The first palette fills 10..127, the second 128..245, and the third returns to 10; runs give 1
  // while frames remain and kPaletteSourceEnded on the last one.
  for (const Step& s : {Step{1, 10}, Step{1, 128}, Step{kPaletteSourceEnded, 10}}) {
    const Palette before = palette;
    PaletteRange range;
    EXPECT_EQ(BestPalette(src.get(), carry, palette.data(), {}, &range), s.result) << frame;
    EXPECT_EQ(range.first, s.first);
    EXPECT_EQ(range.count, 118u);
    std::set<Rgb> made;
    for (uint32_t k = 10; k < 246; ++k) {
      // An entry that is unchanged from before this run was not written by it.
      if (Entry(palette, k) == Entry(before, k)) continue;
      EXPECT_GE(k, s.first) << frame;
      EXPECT_LT(k, s.first + 118) << frame;
      made.insert(Entry(palette, k));
    }
    const uint8_t v = static_cast<uint8_t>(40 * frame);
    // 40, 80 and 120 are multiples of 4, so binning leaves them as they are and the exact colours
    // are expected.
    EXPECT_EQ(made, (std::set<Rgb>{{v, 0, 0}, {0, v, 0}, {0, 0, v}})) << frame;
    ++frame;
  }
  // The frame progress comes from reading the source, titled as the source.
  std::vector<std::string> frames;
  // Only the frame progress messages are gathered.
  for (const auto& [text, kind] : g_messages) {
    if (text.find(" frame ") != std::string::npos) frames.push_back(text);
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"Analyzing colors in frame 1 of 3...", "Analyzing colors in frame 2 of 3...",
                                              "Analyzing colors in frame 3 of 3..."}));
}

TEST_F(BestPaletteTest, AnalysisModeTwoStopsBeforeAPaletteChange) {
  Palette a{}, b{};
  for (uint32_t i = 0; i < 4; ++i) {
    // a holds reds 4, 64, 124, 184 in entries 0..3, and b holds blues 8, 68, 128, 188; all other
    // bytes are 0.
    a[3 * i] = static_cast<uint8_t>(60 * i + 4);
    b[3 * i + 2] = static_cast<uint8_t>(60 * i + 8);
  }
  Write("pal001.bmp", Indexed(a, 4), 8);
  Write("pal002.bmp", Indexed(a, 4), 8);
  Write("pal003.bmp", Indexed(b, 4), 8);
  Write("pal004.bmp", Indexed(b, 4), 8);
  for (const bool exported : {false, true}) {
    // Up to 10 frames are allowed per palette in mode 2 with analysis flags 3, yet the first run
    // must stop at the change from a to b.
    GFilePtr src = Source(dir_.file("pal???.bmp*1-4"), 10, 0, 256, 0, 2, 3);
    ASSERT_TRUE(src);
    Palette palette{};
    PaletteCarry carry;
    Palette before{};
    // Each loop pass drives either the exported GFileBestPalette or BestPalette with its carry,
    // and both must give the same results.
    const auto run = [&] {
      before = palette;
      return exported ? GFileBestPalette(src.get(), palette.data(), nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100,
                                         1.0f, 0)
                      : BestPalette(src.get(), carry, palette.data(), {});
    };
    // The first run covers only the two frames that use palette a.
    EXPECT_EQ(run(), 2u);
    const auto changed = [&] {
      std::set<Rgb> made;
      for (uint32_t k = 0; k < 256; ++k) {
        if (Entry(palette, k) != Entry(before, k)) made.insert(Entry(palette, k));
      }
      return made;
    };
    const std::set<Rgb> first = changed();
    EXPECT_EQ(first, (std::set<Rgb>{Binned({4, 0, 0}), Binned({64, 0, 0}), Binned({124, 0, 0}), Binned({184, 0, 0})}));
    EXPECT_EQ(src->output_frame, 3u);  // the third frame was read and is kept for the next run
    // The second run uses the kept third frame and the fourth, both in palette b, and then ends.
    EXPECT_EQ(run(), kPaletteSourceEnded);
    const std::set<Rgb> second = changed();
    EXPECT_EQ(second, (std::set<Rgb>{Binned({0, 0, 8}), Binned({0, 0, 68}), Binned({0, 0, 128}), Binned({0, 0, 188})}));
  }
}

TEST_F(BestPaletteTest, EightBitSourceWithoutAnalysisLendsItsOwnColours) {
  Palette own{};
  // The entries of own are i * 7 + 1 modulo 256, so they differ from the system colours.
  for (uint32_t i = 0; i < 768; ++i) own[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::string name = Write("own.bmp", Indexed(own, 16), 8);
  for (const int32_t mode : {0, 1}) {
    // With analysis flags 0, mode 0 copies all 256 of the source's entries, while mode 1 puts the
    // system colours into its 20 system slots.
    GFilePtr src = Source(name, 0, 0, 256, 0, mode, 0);
    ASSERT_TRUE(src);
    Palette palette = Filled(0x55);
    PaletteCarry carry;
    EXPECT_EQ(BestPalette(src.get(), carry, palette.data(), {}), kPaletteSourceEnded);
    Palette system{};
    WriteSystemColours(system.data());
    for (uint32_t k = 0; k < 256; ++k) {
      const bool system_entry = mode == 1 && (k < 10 || k >= 246);
      EXPECT_EQ(Entry(palette, k), system_entry ? Entry(system, k) : Entry(own, k)) << mode << " " << k;
    }
  }
}

TEST_F(BestPaletteTest, ACancelledRunLeavesThePalette) {
  const std::string name = Write("c.bmp", Stripes({{1, 2, 3}, {200, 100, 50}}), 24);
  GFilePtr src = Source(name, 0, 0, 256, 0, 0);
  ASSERT_TRUE(src);
  Palette palette = Filled(0x55);
  g_answer = 1;
  PaletteCarry carry;
  // Every message is answered with 1, so the run returns 0 and the palette keeps its 0x55 fill.
  EXPECT_EQ(BestPalette(src.get(), carry, palette.data(), {}), 0u);
  EXPECT_EQ(palette, Filled(0x55));
  // A stop answered while reducing keeps the colours made so far.
  g_answer = 0;
  GFilePtr again = Source(name, 0, 0, 256, 0, 2);
  g_messages.clear();
  // The exported path with answer 0 must report reducing progress at 1% and a status for
  // minimizing palette changes.
  EXPECT_EQ(GFileBestPalette(again.get(), palette.data(), nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 1.0f, 0),
            kPaletteSourceEnded);
  bool reducing = false, minimizing = false;
  for (const auto& [text, kind] : g_messages) {
    reducing |= text == "Reducing the number of colors (1%)..." && kind == MOX_MESSAGE_PROGRESS;
    minimizing |= text == "Minimizing palette changes..." && kind == MOX_MESSAGE_STATUS;
  }
  EXPECT_TRUE(reducing);
  EXPECT_TRUE(minimizing);
}

TEST_F(BestPaletteTest, PreviousFrameUsageKeepsUsedColoursInPlace) {
  // The previous palette held the frame's colours at 200 and 201 and the frame used them: the new
  // palette for the same picture leaves them there.
  const std::string name = Write("u.bmp", Stripes({{200, 100, 52}, {4, 8, 12}}), 24);
  GFilePtr src = Source(name, 0, 0, 256, 0, 2);
  ASSERT_TRUE(src);
  Palette palette{};
  const Rgb first = Binned({200, 100, 52}), second = Binned({4, 8, 12});
  // The first stripe's colour goes to 201 and the second's to 200, the reverse of the order in the
  // picture.
  std::copy(first.begin(), first.end(), palette.begin() + 3 * 201);
  std::copy(second.begin(), second.end(), palette.begin() + 3 * 200);
  std::vector<uint8_t> previous(8 * 4, 200);
  // The previous 8 x 4 frame uses 200 everywhere except pixel 5, which uses 201, so both entries
  // count as used.
  previous[5] = 201;
  PaletteFrame f;
  f.previous = previous.data();
  f.width = 8;
  f.height = 4;
  // The previous frame has one byte per pixel, so its pitch equals its width of 8.
  f.pitch = 8;
  PaletteCarry carry;
  EXPECT_EQ(BestPalette(src.get(), carry, palette.data(), f), kPaletteSourceEnded);
  EXPECT_EQ(Entry(palette, 201), first);
  EXPECT_EQ(Entry(palette, 200), second);
}

}  // namespace
}  // namespace mox
