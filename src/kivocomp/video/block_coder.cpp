// Block decisions and run grouping (see block_coder.hpp).
//
// Exact tests work on a block as two 64-bit words (rows 0-1 and rows 2-3, one byte per pixel):
// "every byte equals c" and "which bytes equal c" are a few word operations. The approximate
// tests (threshold > 0) use the palette's distance table and the block's colour sums.
#include "kivocomp/video/block_coder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kivo/video/kivo_video.hpp"
#include "kivocomp/video/tokens.hpp"

namespace mox::kivocomp::video {

static_assert(std::endian::native == std::endian::little, "block words assume little-endian bytes");

namespace {

using kivo::kFullBlock;
using kivo::kRunLengths;
using kivo::kSolid;
using kivo::kTwoColor;
using kivo::kUnchanged;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

inline uint64_t bcast(uint32_t v) { return kOnes * (v & 0xFFu); }
// 0x80 in every byte of v that is zero, 0 elsewhere (exact: no borrow between bytes).
inline uint64_t zero_bytes(uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); }
// Bit k set for every byte k of z that holds 0x80.
inline uint32_t byte_bits(uint64_t z) { return static_cast<uint32_t>(((z >> 7) * 0x0102040810204080ull) >> 56); }

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// One block's coding.
struct Choice {
  uint32_t key = 0;  // type | mode << 2 | solid colour << 8: blocks with equal keys share runs
  uint32_t count = 0;
  uint16_t values[8];
};

inline uint32_t key_of(uint32_t type, uint32_t mode = 0, uint32_t solid = 0) {
  return type | (mode << 2) | (solid << 8);
}

// Run lengths: the longest table entry not above n (n >= 1), and the shortest not below n.
struct RunTables {
  std::array<uint8_t, 2049> at_most{}, at_least{};
  RunTables() {
    for (uint32_t n = 1; n <= 2048; ++n) {
      int li = 63;
      while (kRunLengths[li] > n) --li;
      at_most[n] = static_cast<uint8_t>(li);
      li = 0;
      while (kRunLengths[li] < n) ++li;
      at_least[n] = static_cast<uint8_t>(li);
    }
  }
};
const RunTables kRunTables;

// Groups block choices into runs and writes their tokens.
class RunWriter {
 public:
  RunWriter(std::vector<uint16_t>& out, bool kvo4, KivoFrameInfo& info) : out_(out), kvo4_(kvo4), info_(info) {}

  void add(const Choice& c) {
    if (c.key != key_ || count_ == 0) {
      flush(false);
      key_ = c.key;
      per_block_ = c.count;
    }
    ++count_;
    if (c.count) {
      const size_t at = values_.size();
      values_.resize(at + c.count);
      std::memcpy(&values_[at], c.values, c.count * sizeof(uint16_t));
    }
  }

  // at_end: the run reaches the last block, so its last piece may be longer than what is left.
  void flush(bool at_end) {
    if (count_ == 0) return;
    const uint32_t type = key_ & 3u, mode = (key_ >> 2) & 3u, solid = key_ >> 8;
    uint32_t left = count_;
    size_t v = 0;
    while (left > 0) {
      uint32_t li, n;
      if (left > 2048) {
        li = 63;
        n = 2048;
      } else if (at_end) {
        li = kRunTables.at_least[left];
        n = left;
      } else {
        li = kRunTables.at_most[left];
        n = kRunLengths[li];
      }
      out_.push_back(static_cast<uint16_t>(type | (li << 2) | (type == kSolid ? solid << 8 : 0)));
      ++info_.runs;
      if (type == kFullBlock && kvo4_) out_.push_back(static_cast<uint16_t>(mode));
      const size_t nv = size_t{n} * per_block_;
      out_.insert(out_.end(), values_.begin() + static_cast<ptrdiff_t>(v),
                  values_.begin() + static_cast<ptrdiff_t>(v + nv));
      v += nv;
      left -= n;
    }
    info_.blocks[type] += count_;
    if (type == kFullBlock) info_.full_modes[mode] += count_;
    count_ = 0;
    values_.clear();
  }

 private:
  std::vector<uint16_t>& out_;
  bool kvo4_;
  KivoFrameInfo& info_;
  uint32_t key_ = 0, count_ = 0, per_block_ = 0;
  std::vector<uint16_t> values_;
};

// The block's pixels as rows (4 bytes each, pixel 0 in the low byte) and as the two words.
struct Block {
  uint32_t row[4];
  uint64_t w0, w1;  // rows 0-1, rows 2-3
  uint8_t px(int i) const { return static_cast<uint8_t>(row[i >> 2] >> (8 * (i & 3))); }
};

inline void set_words(Block& b) {
  b.w0 = b.row[0] | (uint64_t{b.row[1]} << 32);
  b.w1 = b.row[2] | (uint64_t{b.row[3]} << 32);
}

inline void full_normal(const Block& b, Choice& c) {
  c.key = key_of(kFullBlock, 0);
  c.count = 8;
  for (int j = 0; j < 4; ++j) {
    c.values[2 * j] = static_cast<uint16_t>(b.row[j] >> 16);
    c.values[2 * j + 1] = static_cast<uint16_t>(b.row[j]);
  }
}

inline void two_color(uint32_t lo, uint32_t hi, uint32_t mask, Choice& c) {
  // Canonical order (smaller index low) so a colour pair is one symbol however the block lies.
  if (lo > hi) {
    std::swap(lo, hi);
    mask ^= 0xFFFFu;
  }
  c.key = key_of(kTwoColor);
  c.count = 2;
  c.values[0] = static_cast<uint16_t>(lo | (hi << 8));
  c.values[1] = static_cast<uint16_t>(mask);
}

inline uint32_t expand_mask_row(uint32_t bits4, uint32_t lo, uint32_t hi) {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) r |= ((bits4 >> i) & 1u ? hi : lo) << (8 * i);
  return r;
}

// Exact codings: solid, then (unless solid_only) two-colour, full (double / half when the block
// allows). With solid_only and a block that is not solid, c.count becomes ~0.
void exact_choice(const Block& b, bool kvo4, Choice& c, bool solid_only) {
  const uint32_t lo = b.row[0] & 0xFFu;
  const uint64_t z0 = zero_bytes(b.w0 ^ bcast(lo)), z1 = zero_bytes(b.w1 ^ bcast(lo));
  if ((z0 & z1) == kHigh) {
    c.key = key_of(kSolid, 0, lo);
    c.count = 0;
    return;
  }
  if (solid_only) {
    c.count = ~0u;
    return;
  }
  const uint64_t other0 = ~z0 & kHigh, other1 = ~z1 & kHigh;
  const uint32_t hi = other0 ? static_cast<uint32_t>(b.w0 >> (std::countr_zero(other0) - 7)) & 0xFFu
                             : static_cast<uint32_t>(b.w1 >> (std::countr_zero(other1) - 7)) & 0xFFu;
  const uint64_t h0 = zero_bytes(b.w0 ^ bcast(hi)), h1 = zero_bytes(b.w1 ^ bcast(hi));
  if ((z0 | h0) == kHigh && (z1 | h1) == kHigh) {
    two_color(lo, hi, byte_bits(h0) | (byte_bits(h1) << 8), c);
    return;
  }
  if (kvo4 && b.row[0] == b.row[1] && b.row[2] == b.row[3]) {
    if (((b.row[0] ^ (b.row[0] >> 8)) & 0x00FF00FFu) == 0 && ((b.row[2] ^ (b.row[2] >> 8)) & 0x00FF00FFu) == 0) {
      c.key = key_of(kFullBlock, 1);
      c.count = 2;
      c.values[0] = static_cast<uint16_t>((b.row[0] & 0xFFu) | ((b.row[0] >> 8) & 0xFF00u));
      c.values[1] = static_cast<uint16_t>((b.row[2] & 0xFFu) | ((b.row[2] >> 8) & 0xFF00u));
      return;
    }
    c.key = key_of(kFullBlock, 2);
    c.count = 4;
    c.values[0] = static_cast<uint16_t>(b.row[0] >> 16);
    c.values[1] = static_cast<uint16_t>(b.row[0]);
    c.values[2] = static_cast<uint16_t>(b.row[2] >> 16);
    c.values[3] = static_cast<uint16_t>(b.row[2]);
    return;
  }
  full_normal(b, c);
}

// Approximate codings within the threshold. Returns false when only an exact full block fits;
// otherwise fills `c` and the reconstructed rows `rec`.
bool approximate_choice(const Block& b, bool kvo4, uint32_t t, const PaletteMetric& m, Choice& c, uint32_t rec[4]) {
  const uint32_t* d = m.dist.data();
  uint8_t p[16];
  for (int i = 0; i < 16; ++i) p[i] = b.px(i);
  int64_t sr = 0, sg = 0, sb = 0, q = 0;
  for (int i = 0; i < 16; ++i) {
    const int32_t r = m.r[p[i]], g = m.g[p[i]], bl = m.b[p[i]];
    sr += r;
    sg += g;
    sb += bl;
    q += r * r + g * g + bl * bl;
  }
  const int64_t spread16 = 16 * q - (sr * sr + sg * sg + sb * sb);  // 16 x error around the mean
  const int64_t limit16 = int64_t{t} * 16;
  // Solid: the block's colour nearest its mean.
  if (spread16 <= limit16) {
    int64_t best = INT64_MAX;
    int bi = 0;
    for (int i = 0; i < 16; ++i) {
      const int64_t dr = 16 * m.r[p[i]] - sr, dg = 16 * m.g[p[i]] - sg, db = 16 * m.b[p[i]] - sb;
      const int64_t e = dr * dr + dg * dg + db * db;
      if (e < best) best = e, bi = i;
    }
    if (spread16 + best <= limit16) {
      c.key = key_of(kSolid, 0, p[bi]);
      c.count = 0;
      const uint32_t row = p[bi] * 0x01010101u;
      rec[0] = rec[1] = rec[2] = rec[3] = row;
      return true;
    }
  }
  // Two colours: start from the pixel farthest from the mean and the pixel farthest from that,
  // then move each colour to the block colour nearest its group's mean.
  {
    int a = 0;
    int64_t far = -1;
    for (int i = 0; i < 16; ++i) {
      const int64_t dr = 16 * m.r[p[i]] - sr, dg = 16 * m.g[p[i]] - sg, db = 16 * m.b[p[i]] - sb;
      const int64_t e = dr * dr + dg * dg + db * db;
      if (e > far) far = e, a = i;
    }
    uint32_t ca = p[a], cb = p[0], fb = 0;
    for (int i = 0; i < 16; ++i)
      if (d[ca * 256 + p[i]] >= fb) fb = d[ca * 256 + p[i]], cb = p[i];
    for (int pass = 0; pass < 2; ++pass) {
      uint32_t err = 0, mask = 0;
      int64_t s[2][3] = {{0, 0, 0}, {0, 0, 0}};
      int n[2] = {0, 0};
      for (int i = 0; i < 16; ++i) {
        const uint32_t ea = d[ca * 256 + p[i]], eb = d[cb * 256 + p[i]];
        const int k = eb < ea ? 1 : 0;
        err += k ? eb : ea;
        mask |= static_cast<uint32_t>(k) << i;
        s[k][0] += m.r[p[i]];
        s[k][1] += m.g[p[i]];
        s[k][2] += m.b[p[i]];
        ++n[k];
      }
      if (err <= t) {
        for (int j = 0; j < 4; ++j) rec[j] = expand_mask_row((mask >> (4 * j)) & 15u, ca, cb);
        two_color(ca, cb, mask, c);
        return true;
      }
      if (pass == 1 || n[1] == 0) break;
      uint32_t nc[2] = {ca, cb};
      for (int k = 0; k < 2; ++k) {
        int64_t best = INT64_MAX;
        for (int i = 0; i < 16; ++i) {
          if (((mask >> i) & 1u) != static_cast<uint32_t>(k)) continue;
          const int64_t dr = n[k] * m.r[p[i]] - s[k][0], dg = n[k] * m.g[p[i]] - s[k][1],
                        db = n[k] * m.b[p[i]] - s[k][2];
          const int64_t e = dr * dr + dg * dg + db * db;
          if (e < best) best = e, nc[k] = p[i];
        }
      }
      if (nc[0] == ca && nc[1] == cb) break;
      ca = nc[0];
      cb = nc[1];
    }
  }
  if (!kvo4) return false;
  // Double: one colour per 2x2 square, the square's medoid.
  {
    uint32_t err = 0;
    uint8_t med[4];
    for (int g = 0; g < 4 && err <= t; ++g) {
      const int x = 2 * (g & 1), y = 2 * (g >> 1);
      const uint8_t v[4] = {p[4 * y + x], p[4 * y + x + 1], p[4 * y + 4 + x], p[4 * y + 4 + x + 1]};
      uint32_t best = UINT32_MAX;
      for (int i = 0; i < 4; ++i) {
        uint32_t e = 0;
        for (int k = 0; k < 4; ++k) e += d[v[i] * 256 + v[k]];
        if (e < best) best = e, med[g] = v[i];
      }
      err += best;
    }
    if (err <= t) {
      c.key = key_of(kFullBlock, 1);
      c.count = 2;
      c.values[0] = static_cast<uint16_t>(med[0] | (med[1] << 8));
      c.values[1] = static_cast<uint16_t>(med[2] | (med[3] << 8));
      rec[0] = rec[1] = med[0] * 0x0101u | med[1] * 0x01010000u;
      rec[2] = rec[3] = med[2] * 0x0101u | med[3] * 0x01010000u;
      return true;
    }
  }
  // Half: rows 1 and 3 repeat rows 0 and 2.
  {
    uint32_t err = 0;
    for (int i = 0; i < 4; ++i) err += d[p[i] * 256 + p[4 + i]] + d[p[8 + i] * 256 + p[12 + i]];
    if (err <= t) {
      c.key = key_of(kFullBlock, 2);
      c.count = 4;
      c.values[0] = static_cast<uint16_t>(b.row[0] >> 16);
      c.values[1] = static_cast<uint16_t>(b.row[0]);
      c.values[2] = static_cast<uint16_t>(b.row[2] >> 16);
      c.values[3] = static_cast<uint16_t>(b.row[2]);
      rec[0] = rec[1] = b.row[0];
      rec[2] = rec[3] = b.row[2];
      return true;
    }
  }
  return false;
}

}  // namespace

void PaletteMetric::build(const std::array<uint8_t, 768>& palette) {
  for (int i = 0; i < 256; ++i) {
    r[i] = palette[3 * i];
    g[i] = palette[3 * i + 1];
    b[i] = palette[3 * i + 2];
  }
  dist.resize(65536);
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      const int32_t dr = r[i] - r[j], dg = g[i] - g[j], db = b[i] - b[j];
      dist[i * 256 + j] = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
    }
}

void code_frame(const FrameCodingJob& job, std::vector<uint8_t>& recon, std::vector<uint16_t>& words,
                KivoFrameInfo& info) {
  const uint32_t w = job.width, bpr = w / 4, rows = job.height / 4;
  const bool lossy = job.threshold > 0 && job.metric;
  const uint32_t t = job.threshold;
  words.clear();
  info = KivoFrameInfo{};
  RunWriter runs(words, job.kvo4, info);
  const uint32_t* d = lossy ? job.metric->dist.data() : nullptr;
  for (uint32_t by = 0; by < rows; ++by) {
    const uint8_t* src = job.pixels + size_t{4} * by * job.pitch;
    uint8_t* rec = recon.data() + size_t{4} * by * w;
    for (uint32_t bx = 0; bx < bpr; ++bx) {
      Block b;
      for (int j = 0; j < 4; ++j) b.row[j] = load32(src + j * job.pitch + 4 * bx);
      set_words(b);
      uint8_t* out = rec + 4 * bx;
      Choice c;
      if (!job.key) {
        const uint64_t p0 = load32(out) | (uint64_t{load32(out + w)} << 32);
        const uint64_t p1 = load32(out + 2 * w) | (uint64_t{load32(out + 3 * w)} << 32);
        bool same = p0 == b.w0 && p1 == b.w1;
        if (!same && lossy) {
          uint32_t err = 0;
          for (int j = 0; j < 4 && err <= t; ++j)
            for (int i = 0; i < 4; ++i) err += d[out[j * w + i] * 256u + src[j * job.pitch + 4 * bx + i]];
          same = err <= t;
        }
        if (same) {
          c.key = key_of(kUnchanged);
          c.count = 0;
          runs.add(c);
          continue;
        }
      }
      exact_choice(b, job.kvo4, c, lossy);
      if (c.count == ~0u) {
        uint32_t r[4];
        if (approximate_choice(b, job.kvo4, t, *job.metric, c, r)) {
          for (int j = 0; j < 4; ++j) store32(out + j * w, r[j]);
          runs.add(c);
          continue;
        }
        exact_choice(b, job.kvo4, c, false);
      }
      for (int j = 0; j < 4; ++j) store32(out + j * w, b.row[j]);
      runs.add(c);
    }
  }
  runs.flush(true);
}

}  // namespace mox::kivocomp::video
