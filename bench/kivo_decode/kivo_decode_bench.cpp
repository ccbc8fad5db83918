// Kivo frame decoding speed: 640x480 frames in which every block changes, with a mix of block
// types (two-colour, solid, full blocks in all three KVO4 modes) in runs, as an animation gives.
// Reported as frames/s; the target is 2000 frames/s to an 8-bit buffer on one thread.
#include <benchmark/benchmark.h>

#include <random>

#include "kivo/palette/kivo_palette.hpp"
#include "kivo/video/kivo_video.hpp"
#include "support/kivo/kivo_writer.hpp"

using namespace mox::kivo;
using namespace mox::kivo::testing;

namespace {

constexpr uint32_t kW = 640, kH = 480, kFrames = 8;

// Two kinds of content, both with every block changing in every frame:
//  - "typical": full blocks are textures of 3 colours local to the block (dithered shading, as
//    palettised material has), two-colour blocks are edges and patterns, solid areas;
//  - "noise": full blocks are 16 independent pixels from 48 colours (the costliest content the
//    coder can meet; codes of the full-block tree run past the first lookup table).
enum class Content { kTypical, kNoise };

struct Clip {
  WrittenKivo file;
  Header header;
  FrameTables tables;
  TreeSet trees;
  std::vector<std::span<const uint8_t>> video;
};

Clip make_clip(Content content) {
  {
    KivoFileSpec spec;
    spec.variant = Variant::kKvo4;
    spec.width = kW;
    spec.height = kH;
    std::mt19937 rng(1);
    // 48 colours in use, a few of them far more often (backgrounds, outlines).
    auto color = [&] {
      const uint32_t r = rng() % 100;
      return static_cast<uint8_t>(r < 50 ? r % 6 : 6 + rng() % 42);
    };
    std::vector<uint8_t> prev(size_t{kW} * kH, 255);
    for (uint32_t f = 0; f < kFrames; ++f) {
      std::vector<uint8_t> pic(size_t{kW} * kH);
      int kind = 0;
      for (uint32_t by = 0; by < kH / 4; ++by)
        for (uint32_t bx = 0; bx < kW / 4; ++bx) {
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
                case 0: v = (rng() & 1) ? a : b; break;
                case 1: v = a; break;
                case 2: v = content == Content::kNoise ? color() : tex[rng() % 3]; break;
                case 3: v = j < 2 ? (i < 2 ? a : b) : (i < 2 ? c : d); break;
                case 4: v = (j / 2 == 0) ? (i == 0 ? a : i == 1 ? b : i == 2 ? c : d) : (i & 1 ? b : a); break;
              }
              pic[size_t{4 * by + j} * kW + 4 * bx + i] = v;
            }
          // Every block changes: flip one pixel where the block happens to equal the last frame.
          bool same = true;
          for (int j = 0; j < 4 && same; ++j)
            for (int i = 0; i < 4; ++i)
              if (pic[size_t{4 * by + j} * kW + 4 * bx + i] != prev[size_t{4 * by + j} * kW + 4 * bx + i]) same = false;
          if (same) pic[size_t{4 * by} * kW + 4 * bx] ^= 1;
        }
      spec.frames.emplace_back().picture = pic;
      prev = pic;
    }
    Clip c;
    c.file = write_kivo(spec);
    const std::span<const uint8_t> all(c.file.bytes);
    parse_header(all, c.header);
    parse_tables(c.header, all.subspan(kHeaderBytes), c.tables);
    build_trees(all.subspan(tree_block_offset(c.header), c.header.tree_block_size), c.header, c.trees);
    for (size_t i = 0; i < c.tables.count(); ++i) {
      const auto frame = all.subspan(frame_data_offset(c.header) + c.tables.frame_offset(i), c.tables.frame_size(i));
      c.video.push_back(split_frame(frame, c.tables.types[i]).video);
    }
    return c;
  }
}

Clip& clip(Content content) {
  static Clip typical = make_clip(Content::kTypical);
  static Clip noise = make_clip(Content::kNoise);
  return content == Content::kTypical ? typical : noise;
}

void run(benchmark::State& state, Content content, BitReaderKind reader, uint8_t bpp, bool doubled) {
  Clip& c = clip(content);
  const uint32_t lines = doubled ? 2 * kH : kH;
  std::vector<uint8_t> buf(size_t{kW} * bpp * lines);
  std::vector<uint8_t> map(change_map_bytes(c.header.block_count()));
  std::array<uint16_t, 256> colors{};
  build_color_table(c.file.palettes[0], Packing16::k565, colors);
  const OutputTarget out = output_over(buf.data(), ptrdiff_t{kW} * bpp, doubled, kW / 4, kH / 4, bpp,
                                       colors.data(), map);
  size_t f = 0;
  for (auto _ : state) {
    const FrameResult r = decode_frame_with(reader, c.video[f], c.trees, c.header.variant, out);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    f = (f + 1) % c.video.size();
  }
  size_t bytes = 0;
  for (auto v : c.video) bytes += v.size();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes/frame"] = static_cast<double>(bytes / c.video.size());
}

}  // namespace

BENCHMARK_CAPTURE(run, typical_8bit, Content::kTypical, BitReaderKind::kWord64, 1, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, typical_8bit_scalar_reader, Content::kTypical, BitReaderKind::kWord32, 1, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, typical_16bit, Content::kTypical, BitReaderKind::kWord64, 2, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, typical_8bit_doubled, Content::kTypical, BitReaderKind::kWord64, 1, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, noise_8bit, Content::kNoise, BitReaderKind::kWord64, 1, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, noise_8bit_scalar_reader, Content::kNoise, BitReaderKind::kWord32, 1, false)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
