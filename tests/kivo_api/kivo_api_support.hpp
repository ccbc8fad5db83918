// Shared helpers of the Kivo library API tests: random animations from the writer, a hand-driven
// clock, and a frame-by-frame player that checks pictures and palettes against the writer's model.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kivo/sound/clock.hpp"
#include "moxtools/kivo.h"
#include "support/kivo/kivo_writer.hpp"

namespace mox::kivo::test {

using testing::FrameSpec;
using testing::KivoFileSpec;
using testing::WrittenKivo;

// Milliseconds set by the test; `auto_step` is added on every reading.
struct HandClock {
  static inline std::atomic<uint32_t> ms{1000};
  static inline std::atomic<uint32_t> auto_step{0};
  static uint32_t read() { return ms.fetch_add(auto_step.load()); }
};

class ClockedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HandClock::ms = 1000;
    HandClock::auto_step = 0;
    set_clock(&HandClock::read);
  }
  void TearDown() override { set_clock(nullptr); }
  static void advance(uint32_t n) { HandClock::ms += n; }
};

// A random animation: every frame changes some blocks; palettes change now and then.
inline KivoFileSpec random_spec(uint32_t seed, uint32_t frames, bool ring_frame, uint32_t w = 32, uint32_t h = 24) {
  std::mt19937 rng(seed);
  KivoFileSpec desc;
  desc.variant = seed & 1 ? Variant::kKvo4 : Variant::kKvo2;
  desc.width = w;
  desc.height = h;
  desc.frame_rate = 66;
  desc.ring_frame = ring_frame;
  desc.coding_seed = seed;
  std::vector<uint8_t> pic(size_t{w} * h);
  for (auto& p : pic) p = static_cast<uint8_t>(rng() % 16);
  Palette pal = testing::random_palette(seed);
  for (uint32_t f = 0; f < frames; ++f) {
    FrameSpec& fs = desc.frames.emplace_back();
    const int changes = static_cast<int>(rng() % 12);
    for (int c = 0; c < changes; ++c) {
      const uint32_t bx = rng() % (w / 4), by = rng() % (h / 4), col = rng() % 40;
      for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i)
          pic[(by * 4 + j) * w + bx * 4 + i] = static_cast<uint8_t>(rng() % 3 ? col : (col + i + j) % 256);
    }
    if (f == 0 || rng() % 4 == 0) pal = testing::random_palette(seed * 31 + f);
    fs.picture = pic;
    fs.palette = pal;
  }
  if (ring_frame) {
    // The ring frame brings picture and palette back to frame 0's state.
    FrameSpec ring = desc.frames[0];
    desc.frames.push_back(ring);
  }
  return desc;
}

// Plays `steps` frames (decode, compare, advance) into an 8-bit buffer of the stored size and
// checks every picture and palette against the model. Returns the sequence of frame numbers.
inline std::vector<uint32_t> play_and_check(KivoHandle* k, const WrittenKivo& file, int steps) {
  const uint32_t w = file.header.width, h = file.header.height;
  std::vector<uint8_t> buf(size_t{w} * h, 0);
  EXPECT_EQ(KivoSetBuffer(k, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h), buf.data(), 0), 1);
  std::vector<uint32_t> seq;
  for (int s = 0; s < steps; ++s) {
    const uint32_t f = k->current_frame;
    seq.push_back(f);
    KivoDecodeFrame(k);
    EXPECT_EQ(k->frame_damaged, 0u) << "frame " << f;
    EXPECT_TRUE(buf == file.pictures[f]) << "picture of frame " << f << " at step " << s;
    EXPECT_EQ(std::memcmp(k->palette, file.palettes[f].data(), 768), 0) << "palette of frame " << f;
    KivoAdvanceFrame(k);
  }
  return seq;
}

inline std::string temp_path(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/kivo_api_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace mox::kivo::test
