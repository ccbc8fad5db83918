// Graphics output: still series, Flic and AVI files read back through graphics and sound input, the
// naming rules, refusals, and files that are only renamed into place when complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "moxtools/gfile.h"
#include "moxtools/ogfile.h"
#include "moxtools/sfile.h"
#include "support/stills/stills_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox {
namespace {

using mediaio::Picture;

// Every message passed to Record, as its text and kind; SetUp clears it, so each test checks only
// its own messages.
std::vector<std::pair<std::string, int>> g_messages;
// Message callback handed to every open and create in this file: a null text is stored as an empty
// string, and it answers 0 to every message.
uint8_t Record(const char* text, int32_t kind) {
  g_messages.emplace_back(text ? text : "", kind);
  return 0;
}

// Deleter that lets a unique_ptr call GFileClose when ReadBack returns, on every path.
struct GCloser {
  void operator()(GFile* g) const { GFileClose(g); }
};

// Frames as the graphics input reads them back: 8-bit with palettes, or 32-bit.
std::vector<std::vector<uint8_t>> ReadBack(const std::string& name, bool eight_bit, std::vector<std::vector<uint8_t>>* palettes = nullptr) {
  std::unique_ptr<GFile, GCloser> g(GFileOpen(name.c_str(), eight_bit ? 1 : 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              65536, 0, 256, 0, 0, 0, nullptr, nullptr, Record));
  std::vector<std::vector<uint8_t>> frames;
  // A failed open returns an empty list, so the callers' size checks fail instead of touching a
  // null input.
  if (!g) return frames;
  // Each nonzero GFileGet adds one frame, and the first zero ends the loop, so the list holds as
  // many frames as the input delivered.
  while (GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0)) {
    std::vector<uint8_t> f;
    const int bytes = eight_bit ? 1 : 4;
    // Rows are copied one at a time through output_pitch and only window_width times 1 or 4 bytes
    // of each are kept; for example, a 12-wide 32-bit frame keeps 48 bytes per row.
    for (int y = 0; y < g->window_height; ++y)
      f.insert(f.end(), g->output + y * g->output_pitch, g->output + y * g->output_pitch + g->window_width * bytes);
    frames.push_back(f);
    // 768 bytes are 256 RGB triples; one palette is pushed per frame, so palettes[f] belongs to
    // frames[f].
    if (palettes) palettes->emplace_back(g->palette, g->palette + 768);
  }
  return frames;
}

std::vector<uint8_t> Opaque(std::vector<uint8_t> bgra) {
  // Sets the fourth byte of every BGRA pixel to 255; the read-back frames are compared against
  // this, so only an opaque alpha is expected to differ from the written pixels.
  for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
  return bgra;
}

class OGFileTest : public ::testing::Test {
 protected:
  void SetUp() override { g_messages.clear(); }
  testing::TempDir dir_;
};

TEST_F(OGFileTest, StillSeriesNamesAndReadsBack) {
  const Picture colour = test::ColourPattern(12, 9, {8, 8, 8, 0}, 2);
  for (const char* ext : {".bmp", ".png", ".tga", ".tif"}) {
    const std::string name = dir_.file(std::string("out") + ext);
    // Creates 12 frames of 12 x 9 pixels with a 48-byte pitch; the description check below shows
    // that the stills are numbered two digits wide, out00 to out11.
    OGFile* out = OGFileCreate(nullptr, name.c_str(), 12, 15, 1, 12, 9, 12 * 4, Record, 0, 0);
    ASSERT_TRUE(out) << ext;
    for (int f = 0; f < 12; ++f) OGFilePut(out, colour.pixels.data(), nullptr);
    EXPECT_EQ(out->error, 0);
    EXPECT_EQ(std::string(out->description), dir_.file(std::string("out00") + ext) + " to " + dir_.file(std::string("out11") + ext));
    // A successful close returns a positive value; the still that cannot be written at the end of
    // the file makes it return 0.
    EXPECT_GT(OGFileClose(out), 0u);
    // Only the last still is read back, and a single picture file gives exactly one frame.
    const auto back = ReadBack(dir_.file(std::string("out11") + ext), false);
    ASSERT_EQ(back.size(), 1u) << ext;
    EXPECT_EQ(back[0], Opaque(colour.pixels)) << ext;
    // Each still is written under a .tmp name and renamed once complete, so no .tmp file may
    // remain after the close.
    EXPECT_FALSE(std::filesystem::exists(dir_.file(std::string("out11") + ext + ".tmp")));
  }
  // One frame: no number; a second one cannot be named and is refused, the first one kept.
  const std::string single = dir_.file("one.png");
  // A count of 1 keeps the name exactly as given, with no number inserted.
  OGFile* out = OGFileCreate(nullptr, single.c_str(), 1, 15, 1, 12, 9, 12 * 4, Record, 0, 0);
  ASSERT_TRUE(out);
  OGFilePut(out, colour.pixels.data(), nullptr);
  EXPECT_EQ(out->error, 0);
  std::vector<uint8_t> other(12 * 9 * 4, 7);
  OGFilePut(out, other.data(), nullptr);
  // The refused second put sets error to 1, but the first picture stays on disk, as the read back
  // below checks.
  EXPECT_EQ(out->error, 1);
  OGFileClose(out);
  // at(0) throws on an empty result instead of reading past it.
  EXPECT_EQ(ReadBack(single, false).at(0), Opaque(colour.pixels));
}

TEST_F(OGFileTest, EightBitOutputsKeepIndexesAndPalettes) {
  const Picture indexed = test::IndexedPattern(16, 10, 60, 8, 3);
  for (const char* ext : {".pcx", ".gif", ".flc"}) {
    const std::string name = dir_.file(std::string("p") + ext);
    // The last argument 1 and a 16-byte pitch, one byte per pixel, ask for 8-bit output, which
    // depth then confirms.
    OGFile* out = OGFileCreate(nullptr, name.c_str(), 3, 15, 1, 16, 10, 16, Record, 0, 1);
    ASSERT_TRUE(out) << ext;
    EXPECT_EQ(out->depth, 8);
    for (int f = 0; f < 3; ++f) OGFilePut(out, indexed.pixels.data(), indexed.palette.data());
    EXPECT_EQ(out->error, 0);
    EXPECT_GT(OGFileClose(out), 0u) << ext;
  }
  std::vector<std::vector<uint8_t>> palettes;
  const auto frames = ReadBack(dir_.file("p.flc"), true, &palettes);
  ASSERT_EQ(frames.size(), 3u);
  for (size_t f = 0; f < 3; ++f) {
    // Colours are compared rather than raw indexes: the file palette's colour at each read pixel
    // must equal the source palette's colour at the index that was written.
    for (size_t i = 0; i < frames[f].size(); ++i) {
      const uint8_t want = indexed.pixels[i], got = frames[f][i];
      ASSERT_EQ(std::vector<uint8_t>(palettes[f].begin() + 3 * got, palettes[f].begin() + 3 * got + 3),
                std::vector<uint8_t>(indexed.palette.begin() + 3 * want, indexed.palette.begin() + 3 * want + 3));
    }
  }
}

TEST_F(OGFileTest, AviWithSoundAndNothingHalfWritten) {
  const Picture colour = test::ColourPattern(16, 8, {8, 8, 8, 0}, 9);
  const std::string name = dir_.file("m.avi");
  // A 3-byte file already stands under the name, so the checks inside the loop can tell whether it
  // is replaced before the close.
  testing::write_bytes(name, {'o', 'l', 'd'});
  OGFile* out = OGFileCreate(nullptr, name.c_str(), 10, 10, 1, 16, 8, 16 * 4, Record, OGFILE_OVERWRITE, 0);
  ASSERT_TRUE(out) << (g_messages.empty() ? "" : g_messages.back().first);
  std::vector<uint8_t> sound;
  uint32_t t = 0;
  for (int f = 0; f < 10; ++f) {
    const uint32_t owed = OGFilePutSoundAmount(out, 8000, 16, 1);
    std::vector<uint8_t> pcm(owed);
    // Fills byte pairs from a running counter so that lost or reordered sound shows up in the
    // comparison; i + 1 < owed leaves a trailing odd byte at 0.
    for (uint32_t i = 0; i + 1 < owed; i += 2, ++t) {
      pcm[i] = static_cast<uint8_t>(t * 37);
      pcm[i + 1] = static_cast<uint8_t>(t >> 3);
    }
    // Exactly the amount the writer asked for is supplied before each frame.
    OGFilePutSound(out, pcm.data(), owed);
    sound.insert(sound.end(), pcm.begin(), pcm.end());
    OGFilePut(out, colour.pixels.data(), nullptr);
    // Until the close, the old file stands and the new one is a temporary file.
    EXPECT_EQ(testing::read_bytes(name).size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(name + ".tmp"));
  }
  EXPECT_EQ(out->error, 0);
  EXPECT_GT(OGFileClose(out), 0u);
  EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));
  const auto frames = ReadBack(name, false);
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_EQ(frames[9], Opaque(colour.pixels));
  SFile* s = SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_TRUE(s);
  // The buffer is 64 bytes larger than what was written and is then cut to SFileGet's count, so
  // any extra sound data shows up as a size mismatch.
  std::vector<uint8_t> got(sound.size() + 64);
  got.resize(static_cast<size_t>(SFileGet(s, got.data(), static_cast<int64_t>(got.size()))));
  SFileClose(s);
  EXPECT_EQ(got, sound);
  // The bound is 8000 * 3 / 4 / 4 * 4 = 6000, so at least 12000 bytes must have been supplied over
  // the ten frames.
  EXPECT_GE(sound.size(), 2u * (8000 * 3 / 4 / 4 * 4));  // the pre-roll came first
}

TEST_F(OGFileTest, RefusalsSayWhy) {
  // A 32-bit gif is refused with a message of kind 2.
  EXPECT_FALSE(OGFileCreate(nullptr, dir_.file("x.gif").c_str(), 1, 15, 1, 8, 8, 32, Record, 0, 0));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], std::make_pair(std::string("Unsupported output file type or color depth."), 2));
  g_messages.clear();
  // OGFILE_QUIET_TYPE keeps the refusal but suppresses its message.
  EXPECT_FALSE(OGFileCreate(nullptr, dir_.file("x.gif").c_str(), 1, 15, 1, 8, 8, 32, Record, OGFILE_QUIET_TYPE, 0));
  EXPECT_TRUE(g_messages.empty());
  // The directory "none" does not exist, so creation fails and the message names the format.
  EXPECT_FALSE(OGFileCreate(nullptr, dir_.file("none/x.avi").c_str(), 1, 15, 1, 8, 8, 32, Record, 0, 0));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].first, "Error creating the output AVI file.");
  g_messages.clear();
  EXPECT_FALSE(OGFileCreate(nullptr, dir_.file("none/x.flc").c_str(), 1, 15, 1, 8, 8, 8, Record, 0, 1));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].first, "Error creating the output flic.");
  // A still that cannot be written is said (it is written on a writer thread: by the next put or the
  // close at the latest) and leaves nothing behind.
  g_messages.clear();
  // Creation succeeds even though "gone" does not exist; the failure only shows when the still is
  // actually written.
  OGFile* out = OGFileCreate(nullptr, dir_.file("gone/s.bmp").c_str(), 1, 15, 1, 8, 8, 32, Record, OGFILE_OVERWRITE, 0);
  ASSERT_TRUE(out);
  std::vector<uint8_t> px(8 * 8 * 4);
  OGFilePut(out, px.data(), nullptr);
  EXPECT_EQ(OGFileClose(out), 0u);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].second, 2);
  EXPECT_NE(g_messages[0].first.find(dir_.file("gone/s.bmp")), std::string::npos) << g_messages[0].first;
  // The failed still leaves nothing behind, not even the missing directory.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("gone")));
}

}  // namespace
}  // namespace mox
