// Decoding of one coded Quab plane.
//
// The plane starts with its trees, then for every row of 8x8 blocks the exhausted bundles are
// refilled (each refill decodes a whole group of values in one loop) and the row's blocks take
// their values from the bundles in order. Blocks are reconstructed straight into the destination;
// predictions that read the previous picture go through a small copy so that the previous picture
// may be the destination buffer itself.
//
// Hostile streams: every value taken from a bundle, every refill count, every run length and every
// displaced reference is checked; the first violation stops the plane and marks it damaged. Reads
// past the plane's bytes yield zeros and mark it damaged too. Samples always wrap to 8 bits.
#include <algorithm>
#include <cstring>

#include "quab/common/quab_bundles.hpp"
#include "quab/common/quab_significance.hpp"
#include "quab/common/quab_tables.hpp"
#include "quab/common/quab_transform.hpp"
#include "quab/decode/video/quab_bitreader.hpp"
#include "quab/decode/video/quab_video.hpp"

namespace mox {
namespace {

// A tree folded into its code's lookup table: value | (code length << 4), by the next 7 bits.
struct Tree {
  uint8_t lut[1 << kQuabCodePeekBits];
};

struct ByteBundle {
  uint8_t* buf = nullptr;
  uint32_t pos = 0, end = 0, cap = 0;
  int len_bits = 0;
  bool closed = false;
};
struct DcBundle {
  int16_t* buf = nullptr;
  uint32_t pos = 0, end = 0, cap = 0;
  int len_bits = 0;
  bool closed = false;
};

struct WorkLayout {
  size_t offset[kBundles];
  size_t total;
};

WorkLayout LayoutFor(uint32_t yw) {
  WorkLayout l{};
  size_t at = 0;
  // The two 16-bit bundles first, so that they stay 2-byte aligned after the start is aligned.
  for (int b : {kIntraDc, kInterDc}) {
    l.offset[b] = at;
    at += size_t{QuabBundleCapacity(b, yw)} * 2;
  }
  for (int b : {kTypes, kSubTypes, kColours, kPatterns, kXOff, kYOff, kRuns}) {
    l.offset[b] = at;
    at += QuabBundleCapacity(b, yw);
  }
  l.total = at + 16;  // room to align the start
  return l;
}

// Sign-and-magnitude colours of the older versions.
constexpr std::array<uint8_t, 256> MakeOldColours() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(v < 128 ? 128 + (v & 127) : 128 - (v & 127));
  return t;
}
constexpr std::array<uint8_t, 256> kOldColours = MakeOldColours();

// Pattern rows: for each 8-bit pattern value, a byte mask per column (0xFF where the bit is set),
// in memory order, so a row is (C0 everywhere & ~mask) | (C1 everywhere & mask).
constexpr std::array<uint64_t, 256> MakePatternMasks() {
  std::array<uint64_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    uint8_t bytes[8] = {};
    for (int c = 0; c < 8; ++c) bytes[c] = (v >> c) & 1 ? 0xFF : 0x00;
    uint64_t m = 0;
    for (int c = 7; c >= 0; --c) m = m << 8 | bytes[c];
    t[v] = m;
  }
  return t;
}
constexpr std::array<uint64_t, 256> kPatternMasks = MakePatternMasks();

class PlaneDecoder {
 public:
  PlaneDecoder(const QuabPlaneArgs& a, QuabVideoWork& work)
      : a_(a), br_(a.data.data(), a.data.size()), old_colours_((a.handle_flags & kQuabHandleOldVersion) != 0) {
    const WorkLayout lay = LayoutFor(work.y_width());
    auto* base = work.memory().data();
    const size_t align = (2 - (reinterpret_cast<uintptr_t>(base) & 1)) & 1;
    base += align;
    for (int b = 0; b < kBundles; ++b) {
      const int bits = QuabLengthFieldBits(QuabLengthBase(b, a.width));
      if (b == kIntraDc || b == kInterDc) {
        DcBundle& d = b == kIntraDc ? intra_dc_ : inter_dc_;
        d.buf = reinterpret_cast<int16_t*>(base + lay.offset[b]);
        d.cap = QuabBundleCapacity(b, work.y_width());
        d.len_bits = bits;
      } else {
        ByteBundle& s = bytes_[b];
        s.buf = base + lay.offset[b];
        s.cap = QuabBundleCapacity(b, work.y_width());
        s.len_bits = bits;
      }
    }
  }

  QuabPlaneResult Run() {
    ReadTree(trees_[0]);   // block types
    ReadTree(trees_[1]);   // sub-block types
    for (int c = 0; c < 16; ++c) ReadTree(context_[c]);
    ReadTree(colours_);
    ReadTree(patterns_);
    ReadTree(xoff_);
    ReadTree(yoff_);
    ReadTree(runs_);
    ctx_ = 0;
    for (uint32_t y = 0; y < a_.height && !bad_; y += 8) {
      RefillAll();
      if (bad_ || br_.overran()) break;
      const bool odd_row = ((y / 8) & 1) != 0;
      for (uint32_t x = 0; x < a_.width; x += 8) {
        const int type = Take(bytes_[kTypes]);
        if (bad_) break;
        if (type == 1) {
          if (!odd_row) Scaled(x, y);
          x += 8;  // the area also covers the next column
        } else {
          Block(type, x, y);
        }
        if (bad_) break;
      }
      if (br_.overran()) bad_ = true;
    }
    if (br_.overran()) bad_ = true;
    QuabPlaneResult r;
    r.damaged = bad_;
    r.end = std::min(br_.end_bytes(), a_.data.size());
    return r;
  }

 private:
  // ---- trees and values ----
  void ReadTree(Tree& t) {
    uint8_t perm[16];
    for (int i = 0; i < 16; ++i) perm[i] = static_cast<uint8_t>(i);
    const int code = static_cast<int>(br_.Read(4));
    if (code != 0) {
      if (br_.Bit()) {
        const int n = static_cast<int>(br_.Read(3)) + 1;
        bool listed[16] = {};
        for (int i = 0; i < n; ++i) {
          perm[i] = static_cast<uint8_t>(br_.Read(4));
          listed[perm[i]] = true;
        }
        int at = n;
        for (int v = 0; v < 16 && at < 16; ++v)
          if (!listed[v]) perm[at++] = static_cast<uint8_t>(v);
        // Repeated values (not a valid stream) leave the last entries 0.
        for (; at < 16; ++at) perm[at] = 0;
      } else {
        const int d = static_cast<int>(br_.Read(2));
        for (int i = 0; i <= d; ++i) {
          const int half = 1 << i;
          uint8_t merged[16];
          for (int g = 0; g < 16; g += 2 * half) {
            int l = g, r = g + half, o = g;
            const int le = g + half, re = g + 2 * half;
            while (l < le && r < re) merged[o++] = br_.Bit() ? perm[r++] : perm[l++];
            while (l < le) merged[o++] = perm[l++];
            while (r < re) merged[o++] = perm[r++];
          }
          std::memcpy(perm, merged, 16);
        }
      }
    }
    const QuabCode& c = kQuabCodes[code];
    for (int i = 0; i < (1 << kQuabCodePeekBits); ++i) {
      const uint8_t e = c.lookup[i];
      t.lut[i] = static_cast<uint8_t>(perm[e & 15] | (e & 0xF0));
    }
  }

  int Decode(const Tree& t) {
    const uint8_t e = t.lut[br_.Peek(kQuabCodePeekBits)];
    br_.Skip(e >> 4);
    return e & 15;
  }

  uint8_t DecodeColour() {
    const int h = Decode(context_[ctx_]);
    const int l = Decode(colours_);
    ctx_ = h;
    const int v = h * 16 + l;
    return old_colours_ ? kOldColours[v] : static_cast<uint8_t>(v);
  }

  // ---- refills ----
  bool StartRefill(ByteBundle& s, uint32_t& n) {
    if (s.pos != s.end || s.closed) return false;
    n = br_.Read(s.len_bits);
    s.pos = s.end = 0;
    if (n == 0) {
      s.closed = true;
      return false;
    }
    if (n > s.cap) {
      bad_ = true;
      return false;
    }
    s.end = n;
    return true;
  }

  void RefillTypes(ByteBundle& s, const Tree& t) {
    uint32_t n;
    if (!StartRefill(s, n)) return;
    if (br_.Bit()) {
      std::memset(s.buf, static_cast<int>(br_.Read(4)), n);
      return;
    }
    static constexpr uint32_t kRepeat[4] = {4, 8, 12, 32};
    uint8_t last = 0;
    uint32_t i = 0;
    while (i < n) {
      const int v = Decode(t);
      if (v < 12) {
        last = static_cast<uint8_t>(v);
        s.buf[i++] = last;
      } else {
        const uint32_t r = kRepeat[v - 12];
        if (r > n - i) {
          bad_ = true;
          return;
        }
        std::memset(s.buf + i, last, r);
        i += r;
      }
    }
  }

  void RefillColours() {
    ByteBundle& s = bytes_[kColours];
    uint32_t n;
    if (!StartRefill(s, n)) return;
    if (br_.Bit()) {
      std::memset(s.buf, DecodeColour(), n);
      return;
    }
    for (uint32_t i = 0; i < n; ++i) s.buf[i] = DecodeColour();
  }

  void RefillPatterns() {
    ByteBundle& s = bytes_[kPatterns];
    uint32_t n;
    if (!StartRefill(s, n)) return;
    for (uint32_t i = 0; i < n; ++i) {
      const int lo = Decode(patterns_);
      const int hi = Decode(patterns_);
      s.buf[i] = static_cast<uint8_t>(lo | hi << 4);
    }
  }

  void RefillOffsets(ByteBundle& s, const Tree& t) {
    uint32_t n;
    if (!StartRefill(s, n)) return;
    if (br_.Bit()) {
      int v = static_cast<int>(br_.Read(4));
      if (v != 0 && br_.Bit()) v = -v;
      std::memset(s.buf, static_cast<uint8_t>(v), n);
      return;
    }
    for (uint32_t i = 0; i < n; ++i) {
      int v = Decode(t);
      if (v != 0 && br_.Bit()) v = -v;
      s.buf[i] = static_cast<uint8_t>(v);
    }
  }

  void RefillRuns() {
    ByteBundle& s = bytes_[kRuns];
    uint32_t n;
    if (!StartRefill(s, n)) return;
    if (br_.Bit()) {
      std::memset(s.buf, static_cast<int>(br_.Read(4)), n);
      return;
    }
    for (uint32_t i = 0; i < n; ++i) s.buf[i] = static_cast<uint8_t>(Decode(runs_));
  }

  void RefillDc(DcBundle& s, bool inter) {
    if (s.pos != s.end || s.closed) return;
    const uint32_t n = br_.Read(s.len_bits);
    s.pos = s.end = 0;
    if (n == 0) {
      s.closed = true;
      return;
    }
    if (n > s.cap) {
      bad_ = true;
      return;
    }
    s.end = n;
    int prev;
    if (inter) {
      prev = static_cast<int>(br_.Read(10));
      if (prev != 0 && br_.Bit()) prev = -prev;
    } else {
      prev = static_cast<int>(br_.Read(11));
    }
    s.buf[0] = static_cast<int16_t>(prev);
    uint32_t i = 1;
    while (i < n) {
      const uint32_t group = std::min<uint32_t>(8, n - i);
      const int bits = static_cast<int>(br_.Read(4));
      for (uint32_t g = 0; g < group; ++g, ++i) {
        if (bits != 0) {
          int d = static_cast<int>(br_.Read(bits));
          if (d != 0 && br_.Bit()) d = -d;
          prev = static_cast<int16_t>(static_cast<uint16_t>(prev + d));
        }
        s.buf[i] = static_cast<int16_t>(prev);
      }
    }
  }

  void RefillAll() {
    RefillTypes(bytes_[kTypes], trees_[0]);
    if (bad_) return;
    RefillTypes(bytes_[kSubTypes], trees_[1]);
    if (bad_) return;
    RefillColours();
    if (bad_) return;
    RefillPatterns();
    if (bad_) return;
    RefillOffsets(bytes_[kXOff], xoff_);
    if (bad_) return;
    RefillOffsets(bytes_[kYOff], yoff_);
    if (bad_) return;
    RefillDc(intra_dc_, false);
    if (bad_) return;
    RefillDc(inter_dc_, true);
    if (bad_) return;
    RefillRuns();
  }

  // ---- taking values ----
  uint8_t Take(ByteBundle& s) {
    if (s.pos >= s.end) {
      bad_ = true;
      return 0;
    }
    return s.buf[s.pos++];
  }
  int16_t Take(DcBundle& s) {
    if (s.pos >= s.end) {
      bad_ = true;
      return 0;
    }
    return s.buf[s.pos++];
  }
  uint8_t Colour() { return Take(bytes_[kColours]); }

  // ---- blocks ----
  uint8_t* At(uint32_t x, uint32_t y) const { return a_.dst.data() + size_t{y} * a_.pitch + x; }

  void Mark(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (a_.mask.empty()) return;
    const uint32_t unit = a_.kind == QuabPlaneKind::kLuma ? 16 : 8;
    for (uint32_t my = y / unit; my <= (y + h - 1) / unit; ++my)
      for (uint32_t mx = x / unit; mx <= (x + w - 1) / unit; ++mx) {
        if (mx >= a_.mask_pitch) continue;
        const size_t i = size_t{my} * a_.mask_pitch + mx;
        if (i < a_.mask.size()) a_.mask[i] = 1;
      }
  }

  // The previous picture's 8x8 block at (x + dx, y + dy); null, and the plane damaged, when there
  // is no previous picture or the block reaches outside it.
  const uint8_t* ReferenceBlock(uint32_t x, uint32_t y, int dx, int dy) {
    const int64_t sx = int64_t{x} + dx, sy = int64_t{y} + dy;
    if (a_.prev.empty() || sx < 0 || sy < 0 || sx + 8 > a_.width || sy + 8 > a_.height) {
      bad_ = true;
      return nullptr;
    }
    return a_.prev.data() + static_cast<size_t>(sy) * a_.pitch + static_cast<size_t>(sx);
  }

  // Copies the previous picture's 8x8 block at (x + dx, y + dy) into out (8 bytes per row).
  bool Reference(uint32_t x, uint32_t y, int dx, int dy, uint8_t* out) {
    const uint8_t* src = ReferenceBlock(x, y, dx, dy);
    if (!src) return false;
    for (int r = 0; r < 8; ++r) std::memcpy(out + 8 * r, src + size_t(r) * a_.pitch, 8);
    return true;
  }

  bool Displaced(uint32_t x, uint32_t y, uint8_t* out) {
    const int dx = static_cast<int8_t>(Take(bytes_[kXOff]));
    const int dy = static_cast<int8_t>(Take(bytes_[kYOff]));
    if (bad_) return false;
    return Reference(x, y, dx, dy, out);
  }

  void Store(const uint8_t* blk, uint8_t* p, ptrdiff_t pitch) {
    for (int r = 0; r < 8; ++r) std::memcpy(p + r * pitch, blk + 8 * r, 8);
  }

  // Decodes the intra-only block kinds into an 8x8 buffer (8 bytes per row). Returns false when
  // the type codes nothing.
  bool IntraBlock(int type, uint8_t* blk) {
    switch (type) {
      case 3: RunBlock(blk); return true;
      case 5: {
        coef_[0] = Take(intra_dc_);
        ReadCoefficients();
        const int q = static_cast<int>(br_.Read(4));
        QuabInverseTransformWith(idct_, coef_, kQuabIntraDequant[q], QuabIdctForm::kPut, blk, 8);
        ClearCoefficients();
        return true;
      }
      case 6: {
        std::memset(blk, Colour(), 64);
        return true;
      }
      case 8: {
        const uint64_t c0 = Colour() * 0x0101010101010101ull;
        const uint64_t c1 = Colour() * 0x0101010101010101ull;
        ByteBundle& pat = bytes_[kPatterns];
        if (pat.end - pat.pos < 8) {
          bad_ = true;
          return true;
        }
        for (int r = 0; r < 8; ++r) {
          uint64_t m = kPatternMasks[pat.buf[pat.pos++]];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
          m = __builtin_bswap64(m);
#endif
          const uint64_t row = (c0 & ~m) | (c1 & m);
          std::memcpy(blk + 8 * r, &row, 8);
        }
        return true;
      }
      case 9: {
        ByteBundle& s = bytes_[kColours];
        if (s.end - s.pos < 64) {
          bad_ = true;
          return true;
        }
        std::memcpy(blk, s.buf + s.pos, 64);
        s.pos += 64;
        return true;
      }
      default: return false;
    }
  }

  void RunBlock(uint8_t* blk) {
    const uint8_t* scan = kQuabScan[br_.Read(4)];
    int i = 0;
    while (i < 63) {
      const bool repeat = br_.Bit();
      const int len = Take(bytes_[kRuns]) + 1;
      if (bad_) return;
      if (i + len > 64) {
        bad_ = true;
        return;
      }
      if (repeat) {
        const uint8_t c = Colour();
        for (int j = 0; j < len; ++j) blk[scan[i + j]] = c;
      } else {
        ByteBundle& s = bytes_[kColours];
        if (s.end - s.pos < static_cast<uint32_t>(len)) {
          bad_ = true;
          return;
        }
        for (int j = 0; j < len; ++j) blk[scan[i + j]] = s.buf[s.pos++];
      }
      i += len;
    }
    if (i == 63) blk[scan[63]] = Colour();
  }

  // Works on a copy of the reader so that its state stays in registers during a block.
  // Records the coded index of every value it reads, so only those entries need clearing.
  struct ReadIo {
    QuabBitReader br;
    uint8_t* touched;
    int touched_count = 0;
    int planes() { return static_cast<int>(br.Read(4)); }
    int step_exponent() { return static_cast<int>(br.Read(3)); }
    bool entry_bit(int, int, int) { return br.Bit(); }
    bool defer_bit(int, int) { return br.Bit(); }
    bool sign_bit(int k) {
      touched[touched_count++] = static_cast<uint8_t>(k);
      return br.Bit();
    }
    bool refine_bit(int, int) { return br.Bit(); }
    int zero_run(const uint8_t*, int n, int) {
      int taken = 0;
      while (n > 0) {
        const int window = n < 24 ? n : 24;
        const uint32_t bits = br.Peek(window);
        if (bits == 0) {
          br.Skip(window);
          taken += window;
          n -= window;
          continue;
        }
        const int z = __builtin_ctz(bits);
        br.Skip(z);
        return taken + z;
      }
      return taken;
    }
    int value(int k, int b) {
      touched[touched_count++] = static_cast<uint8_t>(k);
      // b magnitude bits, then the sign bit, in one read.
      const uint32_t v = br.Read(b + 1);
      const int m = static_cast<int>(v & ((1u << b) - 1)) + (1 << b);
      return (v >> b) & 1 ? -m : m;
    }
  };

  void ReadCoefficients() {
    ReadIo io{br_, touched_};
    QuabCodeCoefficients(io, coef_);
    br_ = io.br;
    touched_count_ = io.touched_count;
  }
  // Back to all zeros: the DC and the positions the last block's coefficients went to.
  void ClearCoefficients() {
    coef_[0] = 0;
    for (int i = 0; i < touched_count_; ++i) coef_[kQuabCoefOrder[touched_[i]]] = 0;
    touched_count_ = 0;
  }

  // Copy of an 8x8 block of the previous picture straight into the destination; only when the
  // two pictures are different buffers (otherwise the copy goes through a small buffer).
  bool CopyDirect(uint32_t x, uint32_t y, int dx, int dy, uint8_t* p) {
    const uint8_t* src = ReferenceBlock(x, y, dx, dy);
    if (!src) return false;
    for (int r = 0; r < 8; ++r) std::memcpy(p + size_t(r) * a_.pitch, src + size_t(r) * a_.pitch, 8);
    return true;
  }

  void Block(int type, uint32_t x, uint32_t y) {
    uint8_t* p = At(x, y);
    const ptrdiff_t pitch = a_.pitch;
    uint8_t blk[64];
    switch (type) {
      case 0:
        if (separate_) {
          CopyDirect(x, y, 0, 0, p);
        } else if (a_.prev.empty()) {
          bad_ = true;  // same buffer: the block already holds itself
        }
        return;
      case 2:
        if (separate_) {
          const int dx = static_cast<int8_t>(Take(bytes_[kXOff]));
          const int dy = static_cast<int8_t>(Take(bytes_[kYOff]));
          if (bad_ || !CopyDirect(x, y, dx, dy, p)) return;
          break;
        }
        if (!Displaced(x, y, blk)) return;
        Store(blk, p, pitch);
        break;
      case 4: {
        if (!Displaced(x, y, blk)) return;
        const int limit = static_cast<int>(br_.Read(7));
        ReadIo io{br_, touched_};
        QuabCodeResidue(io, limit, coef_);  // residue values by coded index
        br_ = io.br;
        for (int i = 0; i < io.touched_count; ++i) {
          const int k = touched_[i];
          uint8_t& s = blk[kQuabCoefOrder[k]];
          s = static_cast<uint8_t>(s + coef_[k]);
          coef_[k] = 0;
        }
        Store(blk, p, pitch);
        break;
      }
      case 7: {
        if (!Displaced(x, y, blk)) return;
        coef_[0] = Take(inter_dc_);
        ReadCoefficients();
        const int q = static_cast<int>(br_.Read(4));
        if (!bad_) QuabInverseTransformWith(idct_, coef_, kQuabInterDequant[q], QuabIdctForm::kAdd, blk, 8);
        ClearCoefficients();
        if (bad_) return;
        Store(blk, p, pitch);
        break;
      }
      case 3:
      case 5:
      case 6:
      case 8:
      case 9:
        if (type == 6) {
          // Fill: the most common intra block, written directly.
          const uint8_t c = Colour();
          if (bad_) return;
          for (int r = 0; r < 8; ++r) std::memset(p + r * pitch, c, 8);
          break;
        }
        IntraBlock(type, blk);
        if (bad_) return;
        Store(blk, p, pitch);
        break;
      default:
        return;  // 10-15: nothing is written
    }
    Mark(x, y, 8, 8);
  }

  void Scaled(uint32_t x, uint32_t y) {
    const int sub = Take(bytes_[kSubTypes]);
    if (bad_) return;
    uint8_t blk[64];
    if (!IntraBlock(sub, blk) || bad_) return;
    // The 16x16 area, clipped to the plane (a valid stream never places one across the edge).
    const uint32_t w = std::min<uint32_t>(16, a_.width - x);
    const uint32_t h = std::min<uint32_t>(16, a_.height - y);
    for (uint32_t r = 0; r < h; ++r) {
      uint8_t* row = At(x, y + r);
      const uint8_t* src = blk + 8 * (r / 2);
      for (uint32_t c = 0; c < w; ++c) row[c] = src[c / 2];
    }
    Mark(x, y, w, h);
  }

  const QuabPlaneArgs& a_;
  // The previous picture does not overlap the destination (copies need no staging).
  const bool separate_ = a_.prev.empty() || a_.prev.data() + a_.prev.size() <= a_.dst.data() ||
                         a_.dst.data() + a_.dst.size() <= a_.prev.data();
  QuabBitReader br_;
  bool old_colours_;
  bool bad_ = false;
  int ctx_ = 0;
  const QuabInverseTransformFn idct_ = QuabSelectInverseTransform();  // chosen once per plane
  // Coefficients (or residue values) of the current block; all zero between blocks.
  int16_t coef_[64] = {};
  uint8_t touched_[64];
  int touched_count_ = 0;
  ByteBundle bytes_[kBundles];
  DcBundle intra_dc_, inter_dc_;
  Tree trees_[2];
  Tree context_[16];
  Tree colours_, patterns_, xoff_, yoff_, runs_;
};

}  // namespace

QuabPlaneGeometry QuabPlaneSizes(uint32_t width, uint32_t height) {
  QuabPlaneGeometry g;
  g.c_width = QuabChromaDecodeSize(width);
  g.c_height = QuabChromaDecodeSize(height);
  g.y_width = 2 * g.c_width;
  g.y_height = 2 * g.c_height;
  g.mask_pitch = g.y_width / 16;
  g.mask_rows = g.y_height / 16;
  return g;
}

size_t QuabVideoWork::RequiredBytes(uint32_t y_width) { return LayoutFor(y_width).total; }

std::unique_ptr<QuabVideoWork> QuabVideoWork::Create(uint32_t y_width) {
  std::unique_ptr<QuabVideoWork> w(new (std::nothrow) QuabVideoWork());
  if (!w) return nullptr;
  const size_t n = RequiredBytes(y_width);
  w->owned_.reset(new (std::nothrow) uint8_t[n]);
  if (!w->owned_) return nullptr;
  w->memory_ = std::span<uint8_t>(w->owned_.get(), n);
  w->y_width_ = y_width;
  return w;
}

QuabVideoWork::QuabVideoWork(std::span<uint8_t> memory, uint32_t y_width) : memory_(memory), y_width_(y_width) {
  if (memory.size() < RequiredBytes(y_width)) {
    memory_ = {};
    y_width_ = 0;
  }
}

QuabVideoWork::~QuabVideoWork() = default;

QuabPlaneResult QuabDecodePlane(const QuabPlaneArgs& args, QuabVideoWork& work) {
  QuabPlaneResult bad{true, 0};
  // Arguments the caller controls: refuse anything that would reach outside the buffers.
  if (args.width % 8 || args.height % 8 || args.width > args.pitch) return bad;
  if (args.width == 0 || args.height == 0) return QuabPlaneResult{};
  const size_t need = size_t{args.pitch} * args.height;
  if (args.dst.size() < need || (!args.prev.empty() && args.prev.size() < need)) return bad;
  if (work.memory().empty()) return bad;
  const uint32_t unit_width = args.kind == QuabPlaneKind::kLuma ? args.width : 2 * args.width;
  if (unit_width > work.y_width()) return bad;  // bundle capacities come from the Y width
  PlaneDecoder d(args, work);
  return d.Run();
}

}  // namespace mox
