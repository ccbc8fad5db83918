// Kivo frame decoding speed: 640x480 frames in which every block changes, with a mix of block
// types (two-colour, solid, full blocks in all three KVO4 modes) in runs, as an animation gives.
// Reported as frames/s; the target is 2000 frames/s to an 8-bit buffer on one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "kivo/palette/kivo_palette.hpp"
#include "kivo/video/kivo_video.hpp"
#include "support/kivo/kivo_writer.hpp"

using namespace mox::kivo;
using namespace mox::kivo::testing;

namespace {

constexpr uint32_t kW = 640, kH = 480, kFrames = 8;

// Two kinds of content, both with every block changing in every frame:
//  - "scene": a rendered, scrolling picture as palettised animation looks: a sky of ordered-
//    dithered gradient bands (two-colour blocks, solid where a band is even), moving discs
//    (solid insides, two-colour and full edges), and ground with a four-colour texture (full
//    blocks). The writer picks each block's coding, so the mix of types is what the picture gives;
//  - "random mix": blocks drawn at random, 35% two-colour with random masks, 25% solid, 25% full
//    textures of 3 colours, 8% and 7% full blocks in the KVO4 double and half patterns;
//  - "noise": as random mix, but full blocks are 16 independent pixels from 48 colours (the
//    costliest content the coder meets; many codes run past the first lookup table).
// In every frame every block changes (a block that happens to repeat gets one pixel flipped).
enum class Content { kScene, kRandomMix, kNoise };

std::vector<uint8_t> render_scene(uint32_t f) {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<uint8_t> pic(size_t{kW} * kH);
  const int sx = 3 * static_cast<int>(f), sy = 2 * static_cast<int>(f);
  struct Disc {
    int x, y, r, dx, dy;
    uint8_t color;
  };
  const Disc discs[] = {{100, 120, 60, 5, 1, 200},
                        {400, 200, 45, -4, 2, 201},
                        {250, 330, 70, 2, -3, 202},
                        {560, 90, 35, -6, 1, 203},
                        {320, 60, 25, 3, 3, 204}};
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const int X = static_cast<int>(x) + sx, Y = static_cast<int>(y) + sy;
      // Sky: 32 shades over 480 lines, ordered dither between neighbours.
      const int level16 = (Y % 960) * 32 * 16 / 960;
      uint8_t v = static_cast<uint8_t>(level16 / 16 + ((level16 % 16) > bayer[Y & 3][X & 3] ? 1 : 0));
      // Ground: a wavy horizon, a four-colour texture below it.
      const int horizon = 300 + static_cast<int>(40.0 * std::sin(X / 50.0));
      if (static_cast<int>(y) > horizon) {
        const uint32_t h = static_cast<uint32_t>(X * 73856093) ^ static_cast<uint32_t>(Y * 19349663);
        v = static_cast<uint8_t>(64 + (h >> 7) % 4);
      }
      for (const Disc& d : discs) {
        const int cx = d.x + d.dx * static_cast<int>(f), cy = d.y + d.dy * static_cast<int>(f);
        const int ex = static_cast<int>(x) - cx, ey = static_cast<int>(y) - cy;
        if (ex * ex + ey * ey < d.r * d.r) v = d.color;
      }
      pic[size_t{y} * kW + x] = v;
    }
  return pic;
}

struct Clip {
  WrittenKivo file;
  Header header;
  FrameTables tables;
  TreeSet trees;
  std::vector<std::span<const uint8_t>> video;
  std::array<double, 4> type_share{};  // share of blocks coded with each block type
};

Clip make_clip(Content content) {
  {
    KivoFileSpec desc;
    desc.variant = Variant::kKvo4;
    desc.width = kW;
    desc.height = kH;
    std::mt19937 rng(1);
    // 48 colours in use, a few of them far more often (backgrounds, outlines).
    auto color = [&] {
      const uint32_t r = rng() % 100;
      return static_cast<uint8_t>(r < 50 ? r % 6 : 6 + rng() % 42);
    };
    std::vector<uint8_t> prev(size_t{kW} * kH, 255);
    for (uint32_t f = 0; f < kFrames; ++f) {
      std::vector<uint8_t> pic(size_t{kW} * kH);
      if (content == Content::kScene) pic = render_scene(f);
      int kind = 0;
      for (uint32_t by = 0; by < kH / 4; ++by)
        for (uint32_t bx = 0; bx < kW / 4; ++bx) {
          if (content != Content::kScene) {
            if (rng() % 100 >= 60) {
              const uint32_t r = rng() % 100;  // 35% two-colour, 25% solid, 25% full, 8% double, 7% half
              kind = r < 35 ? 0 : r < 60 ? 1 : r < 85 ? 2 : r < 93 ? 3 : 4;
            }
            uint8_t a = color(), b = color();
            while (b == a) b = color();
            const uint8_t c = color(), d = color();
            const uint8_t tex[3] = {a, static_cast<uint8_t>(a + 1), b};
            for (int j = 0; j < 4; ++j)
              for (int i = 0; i < 4; ++i) {
                uint8_t v = a;
                switch (kind) {
                  case 0:
                    v = (rng() & 1) ? a : b;
                    break;
                  case 1:
                    v = a;
                    break;
                  case 2:
                    v = content == Content::kNoise ? color() : tex[rng() % 3];
                    break;
                  case 3:
                    v = j < 2 ? (i < 2 ? a : b) : (i < 2 ? c : d);
                    break;
                  case 4:
                    v = (j / 2 == 0) ? (i == 0 ? a : i == 1 ? b : i == 2 ? c : d) : (i & 1 ? b : a);
                    break;
                }
                pic[size_t{4 * by + j} * kW + 4 * bx + i] = v;
              }
          }
          // Every block changes: flip one pixel where the block happens to equal the last frame.
          bool same = true;
          for (int j = 0; j < 4 && same; ++j)
            for (int i = 0; i < 4; ++i)
              if (pic[size_t{4 * by + j} * kW + 4 * bx + i] != prev[size_t{4 * by + j} * kW + 4 * bx + i])
                same = false;
          if (same) pic[size_t{4 * by} * kW + 4 * bx] ^= 1;
        }
      desc.frames.emplace_back().picture = pic;
      prev = pic;
    }
    Clip c;
    c.file = write_kivo(desc);
    const std::span<const uint8_t> all(c.file.bytes);
    parse_header(all, c.header);
    parse_tables(c.header, all.subspan(kHeaderBytes), c.tables);
    build_trees(all.subspan(tree_block_offset(c.header), c.header.tree_block_size), c.header, c.trees);
    double blocks = 0;
    for (const auto& runs : c.file.runs) {
      uint32_t pos = 0;
      for (const Run& r : runs) {
        const uint32_t n = std::min<uint32_t>(kRunLengths[r.length_index], c.header.block_count() - pos);
        c.type_share[r.type] += n;
        blocks += n;
        pos += n;
      }
    }
    for (double& v : c.type_share) v = 100.0 * v / blocks;
    for (size_t i = 0; i < c.tables.count(); ++i) {
      const auto frame =
          all.subspan(frame_data_offset(c.header) + c.tables.frame_offset(i), c.tables.frame_size(i));
      c.video.push_back(split_frame(frame, c.tables.types[i]).video);
    }
    return c;
  }
}

Clip& clip(Content content) {
  static Clip clips[3] = {make_clip(Content::kScene), make_clip(Content::kRandomMix),
                          make_clip(Content::kNoise)};
  return clips[static_cast<int>(content)];
}

void run(benchmark::State& state, Content content, BitReaderKind reader, uint8_t bpp, bool doubled) {
  Clip& c = clip(content);
  const uint32_t lines = doubled ? 2 * kH : kH;
  std::vector<uint8_t> buf(size_t{kW} * bpp * lines);
  std::vector<uint8_t> map(change_map_bytes(c.header.block_count()));
  std::array<uint16_t, 256> colors{};
  build_color_table(c.file.palettes[0], Packing16::k565, colors);
  const OutputTarget out =
      output_over(buf.data(), ptrdiff_t{kW} * bpp, doubled, kW / 4, kH / 4, bpp, colors.data(), map);
  size_t f = 0;
  for (auto _ : state) {
    const FrameResult r = decode_frame_with(reader, c.video[f], c.trees, c.header.variant, out);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    f = (f + 1) % c.video.size();
  }
  size_t bytes = 0;
  for (auto v : c.video) bytes += v.size();
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes/frame"] = static_cast<double>(bytes / c.video.size());
  state.counters["%two-colour"] = c.type_share[kTwoColor];
  state.counters["%full"] = c.type_share[kFullBlock];
  state.counters["%solid"] = c.type_share[kSolid];
}

}  // namespace

BENCHMARK_CAPTURE(run, scene_8bit, Content::kScene, BitReaderKind::kWord64, 1, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, scene_8bit_scalar_reader, Content::kScene, BitReaderKind::kWord32, 1, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, scene_16bit, Content::kScene, BitReaderKind::kWord64, 2, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, scene_8bit_doubled, Content::kScene, BitReaderKind::kWord64, 1, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, random_mix_8bit, Content::kRandomMix, BitReaderKind::kWord64, 1, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, noise_8bit, Content::kNoise, BitReaderKind::kWord64, 1, false)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
