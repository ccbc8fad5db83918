// Kivo file writer for tests (see kivo_writer.hpp). The picture model here is written from the
// format's rules on its own, so round trips through the decoder compare two implementations.
#include "support/kivo/kivo_writer.hpp"

#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "kivocomp/huffman/huffman_encoder.hpp"

namespace mox::kivo::testing {

namespace {

using huff::MemoryBitSink;
using huff::Tree;

// Pictures here have no padding: the pitch equals w.
uint8_t px(const std::vector<uint8_t>& pic, uint32_t w, uint32_t x, uint32_t y) {
  return pic[size_t{y} * w + x];
}
void set_px(std::vector<uint8_t>& pic, uint32_t w, uint32_t x, uint32_t y, uint8_t v) {
  pic[size_t{y} * w + x] = v;
}

// The four values of one 4-pixel row packed as the decoder's full-block pair: b = left two
// pixels, a = right two pixels; stream order a, b.
void row_pair(const uint8_t* p, uint16_t& a, uint16_t& b) {
  b = static_cast<uint16_t>(p[0] | (p[1] << 8));
  a = static_cast<uint16_t>(p[2] | (p[3] << 8));
}

struct BlockPixels {
  uint8_t p[4][4];  // [row][col]
};

// Copies the 4x4 block at block coordinates (bx, by). For example bx=2, by=1 covers x 8..11, y
// 4..7.
BlockPixels read_block(const std::vector<uint8_t>& pic, uint32_t w, uint32_t bx, uint32_t by) {
  BlockPixels b;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) b.p[j][i] = px(pic, w, 4 * bx + i, 4 * by + j);
  return b;
}

// The kind of coding chosen for one block, before grouping into runs.
struct Choice {
  BlockType type = kUnchanged;
  FullMode mode = FullMode::kNormal;
  uint8_t solid = 0;
  BlockCode code;
  // Blocks share a run only when one run header fits them all. Solid runs need one colour and
  // full-block runs one mode; unchanged and two-colour runs carry nothing shared.
  bool same_run(const Choice& o) const {
    if (type != o.type) return false;
    if (type == kSolid) return solid == o.solid;
    if (type == kFullBlock) return mode == o.mode;
    return true;
  }
};

// Produces values in the stream order that apply_runs reads back. Double keeps pixels (0,0),(2,0)
// and (0,2),(2,2), half keeps rows 0 and 2, and unused entries stay 0.
BlockCode full_code(const BlockPixels& b, FullMode mode) {
  BlockCode c;
  uint16_t a, bb;
  switch (mode) {
    case FullMode::kNormal:
      for (int j = 0; j < 4; ++j) {
        row_pair(b.p[j], a, bb);
        c.values[2 * j] = a;
        c.values[2 * j + 1] = bb;
      }
      break;
    case FullMode::kDouble:
      c.values[0] = static_cast<uint16_t>(b.p[0][0] | (b.p[0][2] << 8));
      c.values[1] = static_cast<uint16_t>(b.p[2][0] | (b.p[2][2] << 8));
      break;
    case FullMode::kHalf:
      row_pair(b.p[0], a, bb);
      c.values[0] = a;
      c.values[1] = bb;
      row_pair(b.p[2], a, bb);
      c.values[2] = a;
      c.values[3] = bb;
      break;
  }
  return c;
}

// Double mode needs each pair of rows to be identical and each row to be two equal pairs, so one
// byte stands for a 2x2 square.
bool fits_double(const BlockPixels& b) {
  for (int j = 0; j < 4; j += 2) {
    if (std::memcmp(b.p[j], b.p[j + 1], 4) != 0) return false;
    if (b.p[j][0] != b.p[j][1] || b.p[j][2] != b.p[j][3]) return false;
  }
  return true;
}
// Half mode only needs row 0 to equal row 1 and row 2 to equal row 3.
bool fits_half(const BlockPixels& b) {
  return std::memcmp(b.p[0], b.p[1], 4) == 0 && std::memcmp(b.p[2], b.p[3], 4) == 0;
}

// Lists every coding that reproduces the block exactly, in the order unchanged, solid, two-colour,
// double, half, normal. A coding_seed of 0 takes the front option; any other value lets rng pick
// among them. The choices are then cut into runs of table lengths, where rng may also lengthen the
// last run.
std::vector<Run> code_picture(const KivoFileSpec& desc, const std::vector<uint8_t>& pic,
                              const std::vector<uint8_t>& prev, bool allow_unchanged, std::mt19937& rng) {
  const uint32_t bpr = desc.width / 4, rows = desc.height / 4, total = bpr * rows;
  const bool kvo4 = desc.variant == Variant::kKvo4;
  const bool random = desc.coding_seed != 0;
  std::vector<Choice> choices(total);
  for (uint32_t i = 0; i < total; ++i) {
    const uint32_t bx = i % bpr, by = i / bpr;
    const BlockPixels b = read_block(pic, desc.width, bx, by);
    const BlockPixels old = read_block(prev, desc.width, bx, by);
    std::vector<Choice> options;
    // Unchanged is offered only when the block equals the previous picture's block byte for byte
    // and the caller allows it.
    if (allow_unchanged && std::memcmp(&b, &old, sizeof b) == 0) options.push_back(Choice{kUnchanged, FullMode::kNormal, 0, BlockCode{}});
    uint8_t colors[2];
    int ncol = 0;
    bool many = false;
    // Collects up to two distinct values. A third value sets many, which rules out solid and
    // two-colour coding.
    for (int j = 0; j < 4 && !many; ++j)
      for (int k = 0; k < 4; ++k) {
        const uint8_t v = b.p[j][k];
        if (ncol > 0 && colors[0] == v) continue;
        if (ncol > 1 && colors[1] == v) continue;
        if (ncol == 2) {
          many = true;
          break;
        }
        colors[ncol++] = v;
      }
    if (!many && ncol == 1) {
      Choice c{kSolid, FullMode::kNormal, 0, BlockCode{}};
      c.solid = colors[0];
      options.push_back(c);
    }
    if (!many) {
      // With one colour the mask is 0 and hi never shows, so hi is any random byte. Note that rng
      // is drawn here even when coding_seed is 0.
      uint8_t lo = colors[0], hi = ncol == 2 ? colors[1] : static_cast<uint8_t>(rng());
      // Swapping the colours is still exact, because the mask is built against whichever colour
      // ends up as lo.
      if (random && (rng() & 1) && ncol == 2) std::swap(lo, hi);
      // Bit 4j+k is set for each pixel not equal to lo. For example, a block where only the top
      // row differs from lo gives 0x000F.
      uint16_t mask = 0;
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
          if (b.p[j][k] != lo) mask = static_cast<uint16_t>(mask | (1u << (4 * j + k)));
      options.push_back(Choice{kTwoColor, FullMode::kNormal, 0, BlockCode::two_color(lo, hi, mask)});
    }
    if (kvo4 && fits_double(b))
      options.push_back(Choice{kFullBlock, FullMode::kDouble, 0, full_code(b, FullMode::kDouble)});
    if (kvo4 && fits_half(b))
      options.push_back(Choice{kFullBlock, FullMode::kHalf, 0, full_code(b, FullMode::kHalf)});
    options.push_back(Choice{kFullBlock, FullMode::kNormal, 0, full_code(b, FullMode::kNormal)});
    choices[i] = random ? options[rng() % options.size()] : options.front();
  }
  // Group into runs of table lengths.
  std::vector<Run> runs;
  uint32_t i = 0;
  // Takes each maximal stretch of same_run choices and splits it greedily into table lengths
  // (1..59, 128, 256, 512, 1024, 2048). A stretch of 70 blocks becomes 59 then 11.
  while (i < total) {
    uint32_t j = i + 1;
    while (j < total && choices[j].same_run(choices[i])) ++j;
    uint32_t left = j - i;
    while (left > 0) {
      int li = 63;
      // Only the stretch that reaches the last block may take the smallest length that is at least
      // what is left, e.g. 128 for 70 blocks. apply_runs clips it there.
      if (j == total && random && (rng() & 1)) {
        // The last run may overshoot the picture end; it is cut there.
        li = 63;
        while (li > 0 && kRunLengths[li - 1] >= left) --li;
      } else {
        while (kRunLengths[li] > left) --li;
      }
      // n counts only the blocks actually covered, so a clipped run stores just that many
      // BlockCodes.
      const uint32_t n = std::min<uint32_t>(kRunLengths[li], left);
      Run r;
      r.type = choices[i].type;
      r.length_index = static_cast<uint8_t>(li);
      r.mode = choices[i].mode;
      r.solid_color = choices[i].solid;
      if (r.type == kTwoColor || r.type == kFullBlock)
        for (uint32_t k = 0; k < n; ++k) r.blocks.push_back(choices[i + k].code);
      runs.push_back(std::move(r));
      i += n;
      left -= n;
    }
  }
  return runs;
}

// Puts the type in bits 0-1, the length index in bits 2-7 and, for solid runs, the colour in the
// high byte. For example, a solid run (type 3) with index 4 and colour 0x21 gives 0x2113.
uint16_t type_code(const Run& r) {
  return static_cast<uint16_t>(r.type | (r.length_index << 2) | (r.type == kSolid ? r.solid_color << 8 : 0));
}

// Two-colour blocks code 2 values (colours, mask). Full blocks code 8, 2 or 4 depending on the
// mode, and other types code none.
size_t values_per_block(const Run& r) {
  if (r.type == kTwoColor) return 2;
  if (r.type != kFullBlock) return 0;
  return r.mode == FullMode::kNormal ? 8 : r.mode == FullMode::kDouble ? 2 : 4;
}

// Feeds (stats) or codes (encode) a frame's runs.
template <class Fn>
void walk_runs(const std::vector<Run>& runs, Variant variant, Fn&& fn) {
  // Calls fn(tree, value, -1) for each coded symbol and fn(-1, 0, mode) where a KVO4 full run
  // writes its mode. The statistics pass and the coding pass therefore see the same sequence.
  for (const Run& r : runs) {
    fn(kTypeTree, type_code(r), -1);
    if (r.type == kFullBlock && variant == Variant::kKvo4) fn(-1, 0, static_cast<int>(r.mode));
    for (const BlockCode& b : r.blocks) {
      if (r.type == kTwoColor) {
        fn(kMonoColorTree, b.values[0], -1);
        fn(kMonoMapTree, b.values[1], -1);
      } else if (r.type == kFullBlock) {
        for (size_t k = 0; k < values_per_block(r); ++k) fn(kFullTree, b.values[k], -1);
      }
    }
  }
}

// True when v comes back unchanged after dropping its low two bits and applying expand6.
bool is_6bit_color(uint8_t v) {
  return expand6(static_cast<uint8_t>(v >> 2)) == v;
}

}  // namespace

// Looks through all 64 table entries for an exact length.
int run_length_index(uint32_t n) {
  for (int i = 0; i < 64; ++i)
    if (kRunLengths[i] == n) return i;
  return -1;
}

// Blocks are visited in raster order, and each run covers kRunLengths[index] of them, clipped at
// the last block. Runs past the end of the picture are ignored.
void apply_runs(const std::vector<Run>& runs, Variant variant, uint32_t width, uint32_t height,
                std::vector<uint8_t>& pic) {
  const uint32_t bpr = width / 4, total = bpr * (height / 4);
  uint32_t pos = 0;
  for (const Run& r : runs) {
    if (pos >= total) break;
    const uint32_t n = std::min<uint32_t>(kRunLengths[r.length_index], total - pos);
    // Two-colour and full runs need one BlockCode for each covered block; a clipped final run
    // needs only the clipped count.
    if ((r.type == kTwoColor || r.type == kFullBlock) && r.blocks.size() < n)
      throw std::runtime_error("kivo writer: run holds fewer blocks than it covers");
    for (uint32_t k = 0; k < n; ++k, ++pos) {
      const uint32_t x0 = 4 * (pos % bpr), y0 = 4 * (pos / bpr);
      auto put = [&](int i, int j, uint8_t v) { set_px(pic, width, x0 + i, y0 + j, v); };
      switch (r.type) {
        case kUnchanged:
          break;
        case kSolid:
          for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) put(i, j, r.solid_color);
          break;
        case kTwoColor: {
          const uint16_t c = r.blocks[k].values[0], m = r.blocks[k].values[1];
          // A mask bit of 1 takes the high colour byte and a bit of 0 the low one.
          for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) put(i, j, ((m >> (4 * j + i)) & 1) ? c >> 8 : c & 0xFF);
          break;
        }
        case kFullBlock: {
          const auto& v = r.blocks[k].values;
          // KVO2 has no modes, so any mode stored in the run is ignored.
          const FullMode mode = variant == Variant::kKvo4 ? r.mode : FullMode::kNormal;
          // Places b's low and high bytes in columns 0-1 and a's in columns 2-3, the reverse of
          // row_pair.
          auto row = [&](int j, uint16_t a, uint16_t b) {
            put(0, j, b & 0xFF);
            put(1, j, b >> 8);
            put(2, j, a & 0xFF);
            put(3, j, a >> 8);
          };
          if (mode == FullMode::kNormal) {
            for (int j = 0; j < 4; ++j) row(j, v[2 * j], v[2 * j + 1]);
          } else if (mode == FullMode::kDouble) {
            for (int j = 0; j < 4; ++j) {
              // Rows 0-1 come from v[0] and rows 2-3 from v[1], and each byte fills two columns.
              const uint16_t s = j < 2 ? v[0] : v[1];
              put(0, j, s & 0xFF);
              put(1, j, s & 0xFF);
              put(2, j, s >> 8);
              put(3, j, s >> 8);
            }
          } else {
            row(0, v[0], v[1]);
            row(1, v[0], v[1]);
            row(2, v[2], v[3]);
            row(3, v[2], v[3]);
          }
          break;
        }
      }
    }
  }
}

// Works greedily at each position. A stretch of entries equal at the same index (up to 128) gives
// 0x80|(k-1). Otherwise the longest stretch (up to 64) matching the old palette from any start s
// gives 0x40|(len-1) followed by s. Otherwise one entry's three 6-bit components are written. An
// unchanged palette comes out as 0xFF 0xFF.
std::vector<uint8_t> encode_palette_update(const Palette& prev, const Palette& next) {
  std::vector<uint8_t> out;
  auto same = [](const Palette& a, uint32_t i, const Palette& b, uint32_t j) {
    return a[3 * i] == b[3 * j] && a[3 * i + 1] == b[3 * j + 1] && a[3 * i + 2] == b[3 * j + 2];
  };
  uint32_t i = 0;
  while (i < 256) {
    uint32_t k = 0;
    while (i + k < 256 && k < 128 && same(prev, i + k, next, i + k)) ++k;
    if (k > 0) {
      out.push_back(static_cast<uint8_t>(0x80 | (k - 1)));
      i += k;
      continue;
    }
    // Only a strictly longer match replaces the best one, so ties keep the lowest start.
    uint32_t best_len = 0, best_s = 0;
    for (uint32_t s = 0; s < 256; ++s) {
      uint32_t l = 0;
      while (l < 64 && s + l < 256 && i + l < 256 && same(prev, s + l, next, i + l)) ++l;
      if (l > best_len) best_len = l, best_s = s;
    }
    if (best_len >= 1) {
      out.push_back(static_cast<uint8_t>(0x40 | (best_len - 1)));
      out.push_back(static_cast<uint8_t>(best_s));
      i += best_len;
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      const uint8_t v = next[3 * i + c];
      // Only new entries are checked here; copied entries are never tested.
      if (!is_6bit_color(v)) throw std::runtime_error("kivo writer: palette colour is not a 6-bit value");
      out.push_back(static_cast<uint8_t>(v >> 2));
    }
    ++i;
  }
  return out;
}

// Every component is expand6 of a 6-bit value, so encode_palette_update can always code this
// palette.
Palette random_palette(uint32_t seed) {
  std::mt19937 rng(seed);
  Palette p;
  for (auto& v : p) v = expand6(static_cast<uint8_t>(rng() & 63));
  return p;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a short write, and both the write and the close must succeed.
  return std::fclose(f) == 0 && ok;
}

// Works in three passes. The first builds the model of palettes, runs and pictures; the second
// builds shared Huffman trees from all modelled frames; the third writes the frame bytes. The file
// is then header, size table, type table, tree block and frames.
WrittenKivo write_kivo(const KivoFileSpec& desc) {
  if (desc.width == 0 || desc.height == 0 || desc.width % 4 || desc.height % 4)
    throw std::runtime_error("kivo writer: picture size must be a non-zero multiple of 4");
  // With a ring frame the last entry is the ring frame, so at least one counted frame must come
  // before it.
  if (desc.frames.empty() || (desc.ring_frame && desc.frames.size() < 2))
    throw std::runtime_error("kivo writer: no frames");
  const uint32_t w = desc.width, h = desc.height;
  const uint32_t total_blocks = (w / 4) * (h / 4);
  std::mt19937 rng(desc.coding_seed);
  WrittenKivo out;
  const size_t nframes = desc.frames.size();

  // Pass 1: palettes, runs and the model.
  std::vector<uint8_t> picture(size_t{w} * h, 0);
  Palette palette{};
  std::vector<std::optional<std::vector<uint8_t>>> updates(nframes);
  for (size_t f = 0; f < nframes; ++f) {
    const FrameSpec& fs = desc.frames[f];
    // The ring frame is treated like frame 0: its blocks are all coded unless unchanged blocks are
    // allowed there.
    const bool first = f == 0 || (desc.ring_frame && f + 1 == nframes);
    // Raw update bytes take precedence over a palette, which takes precedence over
    // force_palette_chunk alone. Forcing an unchanged palette codes it against itself.
    if (fs.palette_update) {
      updates[f] = *fs.palette_update;
      apply_palette_update(*fs.palette_update, palette);
    } else if (fs.palette) {
      if (*fs.palette != palette || fs.force_palette_chunk)
        updates[f] = encode_palette_update(palette, *fs.palette);
      palette = *fs.palette;
    } else if (fs.force_palette_chunk) {
      updates[f] = encode_palette_update(palette, palette);
    }
    std::vector<Run> runs;
    if (fs.runs) {
      // values_per_block reads the mode even for KVO2, so resetting it to normal keeps full blocks
      // at the 8 values that apply_runs reads.
      runs = *fs.runs;
      for (Run& r : runs)
        if (desc.variant == Variant::kKvo2) r.mode = FullMode::kNormal;
    } else if (fs.picture) {
      if (fs.picture->size() != picture.size()) throw std::runtime_error("kivo writer: picture size");
      runs = code_picture(desc, *fs.picture, picture, !first || desc.allow_unchanged_in_first_frame, rng);
    } else if (!fs.video_bytes) {
      // Covers the picture with unchanged runs of the largest fitting lengths; for example 192
      // blocks become 128, 59 and 5.
      uint32_t left = total_blocks;
      while (left > 0) {
        int li = 63;
        while (li > 0 && kRunLengths[li] > left) --li;
        runs.push_back(Run::unchanged(static_cast<uint8_t>(li)));
        left -= std::min<uint32_t>(left, kRunLengths[li]);
      }
    }
    // Raw video bytes are not modelled, so the picture stays as the previous frame left it.
    if (!fs.video_bytes) apply_runs(runs, desc.variant, w, h, picture);
    // Checks the automatic coder against apply_runs.
    if (fs.picture && !fs.runs && picture != *fs.picture)
      throw std::runtime_error("kivo writer: internal error, coded picture differs");
    out.pictures.push_back(picture);
    out.palettes.push_back(palette);
    out.runs.push_back(std::move(runs));
  }

  // Pass 2: statistics and trees.
  std::array<std::unique_ptr<Tree>, 4> trees;
  // One set of four trees serves every frame, so statistics from all frames are summed before any
  // tree is written.
  for (auto& t : trees) {
    t = Tree::create(false);
    t->init_stats();
  }
  for (size_t f = 0; f < nframes; ++f) {
    if (desc.frames[f].video_bytes) continue;
    // init_lasts runs for each frame here and again in pass 3, so both passes start each frame
    // from the same tree state.
    for (auto& t : trees) t->init_lasts();
    walk_runs(out.runs[f], desc.variant, [&](int tree, uint16_t v, int) {
      if (tree >= 0) trees[tree]->add_stat(v);
    });
  }
  MemoryBitSink tree_sink;
  // Trees are written in index order into one sink, and a negative size from start_encode counts
  // as failure.
  for (int i = 0; i < 4; ++i) {
    trees[i]->set_output(&tree_sink);
    out.tree_sizes[i] = trees[i]->start_encode();
    if (out.tree_sizes[i] < 0) throw std::runtime_error("kivo writer: tree build failed");
  }
  // The block is padded to a multiple of 4, then tree_block_padding zero bytes are added.
  tree_sink.pad_to_multiple(4);
  out.tree_block = tree_sink.bytes();
  out.tree_block.resize(out.tree_block.size() + desc.tree_block_padding, 0);

  // Pass 3: frames.
  std::vector<std::vector<uint8_t>> frames(nframes);
  std::vector<uint8_t> types(nframes, 0);
  for (size_t f = 0; f < nframes; ++f) {
    const FrameSpec& fs = desc.frames[f];
    std::vector<uint8_t>& bytes = frames[f];
    // Chunks are indexed by kind, and a later chunk of the same kind replaces an earlier one. They
    // are written as palette, then audio tracks in order, then video.
    std::array<const RawChunk*, 8> raw{};
    for (const RawChunk& c : fs.chunks) {
      if (c.kind < 0 || c.kind > 7) throw std::runtime_error("kivo writer: chunk kind");
      raw[c.kind] = &c;
    }
    if (raw[0] || updates[f]) {
      const std::vector<uint8_t>& payload = raw[0] ? raw[0]->payload : *updates[f];
      // The length byte plus the payload, rounded up to 4 and stored as a count of words. For
      // example, a 3-byte update takes 4 bytes and stores 1; 255 words (1020 bytes) is the most.
      const size_t len = (payload.size() + 1 + 3) / 4 * 4;
      if (len / 4 > 255) throw std::runtime_error("kivo writer: palette chunk too long");
      bytes.push_back(
          static_cast<uint8_t>(raw[0] && raw[0]->length_override ? *raw[0]->length_override : len / 4));
      bytes.insert(bytes.end(), payload.begin(), payload.end());
      bytes.resize(bytes.size() + (len - 1 - payload.size()), 0);
      types[f] |= kTypePalette;
    }
    for (int n = 0; n < kMaxTracks; ++n) {
      const RawChunk* c = raw[1 + n];
      if (!c) continue;
      // The length word counts itself plus the padded payload, so 5 payload bytes give 12 with 3
      // pad bytes.
      const size_t len = 4 + (c->payload.size() + 3) / 4 * 4;
      uint8_t word[4];
      store_le32(word, c->length_override ? *c->length_override : static_cast<uint32_t>(len));
      bytes.insert(bytes.end(), word, word + 4);
      bytes.insert(bytes.end(), c->payload.begin(), c->payload.end());
      bytes.resize(bytes.size() + (len - 4 - c->payload.size()), 0);
      types[f] |= type_audio_bit(n);
    }
    if (fs.video_bytes) {
      bytes.insert(bytes.end(), fs.video_bytes->begin(), fs.video_bytes->end());
      bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    } else {
      // Each frame gets a fresh sink, so its video starts on a byte boundary and is padded to 4.
      MemoryBitSink sink;
      for (auto& t : trees) {
        t->set_output(&sink);
        t->init_lasts();
      }
      walk_runs(out.runs[f], desc.variant, [&](int tree, uint16_t v, int mode) {
        if (tree >= 0) {
          trees[tree]->encode(v);
        } else if (mode == static_cast<int>(FullMode::kDouble)) {
          // Mode marks: a single 1 bit for double, 0 then 1 for half, and two 0 bits for normal.
          sink.put_bits(1, 1);
        } else if (mode == static_cast<int>(FullMode::kHalf)) {
          sink.put_bits(2, 2);  // 0 then 1
        } else {
          sink.put_bits(0, 2);
        }
      });
      const size_t body = bytes.size();
      bytes.insert(bytes.end(), sink.bytes().begin(), sink.bytes().end());
      bytes.resize((bytes.size() + 3) / 4 * 4, 0);
      (void)body;
    }
    // A frame that produced no bytes becomes 4 zero bytes when min_frame_size_4 is set.
    if (bytes.empty() && desc.min_frame_size_4) bytes.resize(4, 0);
  }

  // Header, tables, tree block, frames.
  Header hd;
  hd.variant = desc.variant;
  hd.width = w;
  hd.height = h;
  // The ring frame gets size and type entries but is left out of frame_count.
  hd.frame_count = static_cast<uint32_t>(nframes - (desc.ring_frame ? 1 : 0));
  hd.frame_rate = desc.frame_rate;
  hd.flags = (desc.ring_frame ? kFlagRingFrame : 0) | (desc.interlaced ? kFlagInterlaced : 0) |
             (desc.doubled ? kFlagDoubled : 0) | desc.extra_flags;
  hd.audio_size = desc.audio_size;
  hd.audio_format = desc.audio_format;
  hd.tree_block_size = static_cast<uint32_t>(out.tree_block.size());
  hd.mono_map_tree_size = static_cast<uint32_t>(out.tree_sizes[kMonoMapTree]);
  hd.mono_color_tree_size = static_cast<uint32_t>(out.tree_sizes[kMonoColorTree]);
  hd.full_tree_size = static_cast<uint32_t>(out.tree_sizes[kFullTree]);
  hd.type_tree_size = static_cast<uint32_t>(out.tree_sizes[kTypeTree]);
  out.header = hd;
  const auto head = serialize_header(hd);
  out.bytes.assign(head.begin(), head.end());
  for (size_t f = 0; f < nframes; ++f) {
    uint8_t word[4];
    // Every part of a frame is padded to 4 bytes, which leaves the low two bits of the size free
    // for size_flag_bits.
    store_le32(word, static_cast<uint32_t>(frames[f].size()) | (desc.frames[f].size_flag_bits & 3u));
    out.bytes.insert(out.bytes.end(), word, word + 4);
  }
  // One type byte per stored frame follows the size table.
  out.bytes.insert(out.bytes.end(), types.begin(), types.end());
  out.bytes.insert(out.bytes.end(), out.tree_block.begin(), out.tree_block.end());
  for (const auto& fr : frames) out.bytes.insert(out.bytes.end(), fr.begin(), fr.end());
  return out;
}

}  // namespace mox::kivo::testing
