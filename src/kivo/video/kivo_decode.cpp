// Kivo video frame decoding: runs of 4x4 blocks, decoded straight into the caller's buffer.
//
// The inner loop is specialised at compile time for the bit reader (32-bit word refilled 16 bits
// at a time, or 64-bit word refilled up to 7 bytes at a time; identical results), the pixel size
// (8-bit index or 16-bit colour), doubled lines and the KVO4 full-block modes, and chosen once per
// frame.
//
// Bit reader invariant: `buf` holds `n` valid bits (bit 0 = next bit of the stream); `pos` counts
// the bytes moved into `buf`, zeros included once the data end is passed. The bits consumed so far
// are 8 x pos - n; when that exceeds the data's bit count the stream has ended early, and the
// decoder stops before writing the block that needed the missing bits.
#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/cpu/cpu.hpp"
#include "kivo/video/kivo_video.hpp"

#if defined(__GNUC__)
#define KIVO_INLINE inline __attribute__((always_inline))
#define KIVO_INLINE_LAMBDA __attribute__((always_inline))
#define KIVO_LIKELY(x) __builtin_expect(!!(x), 1)
#define KIVO_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define KIVO_INLINE inline
#define KIVO_INLINE_LAMBDA
#define KIVO_LIKELY(x) (x)
#define KIVO_UNLIKELY(x) (x)
#endif

namespace mox::kivo {

namespace {

class Reader64 {
 public:
  // ensure() leaves at least 56 bits away from the data end and 40 near it: enough for two codes
  // of the two table levels (at most 20 bits each) without refilling in between. (Consuming more
  // bits than the word holds would wrap the count; the walk past both tables refills bit by bit.)
  static constexpr bool kTwoCodesPerFill = true;
  explicit Reader64(std::span<const uint8_t> d) : p_(d.data()), size_(d.size()) { ensure(); }
  // At least 40 valid bits afterwards. Away from the data end the refill is branch-free: it always
  // tops the word up to 56..63 bits.
  KIVO_INLINE void ensure() {
    if (KIVO_LIKELY(pos_ + 8 <= size_)) {
      uint64_t w;
      std::memcpy(&w, p_ + pos_, 8);
      buf_ |= w << n_;
      pos_ += (63 - n_) >> 3;
      n_ |= 56;
    } else if (n_ < 40) {
      // Near the end: byte by byte, zeros past it, on a copy so that the reader itself never has
      // its address taken and stays in registers in the decoding loop.
      *this = refill_tail(*this);
    }
  }
  // After ensure() and a skip of at most 12 bits, 20 bits remain: enough for a second table.
  KIVO_INLINE void ensure_after_skip() {}
  KIVO_INLINE uint32_t peek(unsigned k) const { return static_cast<uint32_t>(buf_) & ((1u << k) - 1); }
  KIVO_INLINE void skip(unsigned k) {
    buf_ >>= k;
    n_ -= k;
  }
  KIVO_INLINE uint32_t bit() {
    if (n_ == 0) ensure();
    const uint32_t b = static_cast<uint32_t>(buf_) & 1u;
    skip(1);
    return b;
  }
  // Bits consumed = 8 x pos - n; they can only exceed the data once pos has passed its end.
  KIVO_INLINE bool overrun() const { return pos_ > size_ && pos_ * 8 - n_ > size_ * 8; }

 private:
  __attribute__((noinline)) static Reader64 refill_tail(Reader64 r) {
    while (r.n_ <= 56) {
      const uint64_t b = r.pos_ < r.size_ ? r.p_[r.pos_] : 0;
      r.buf_ |= b << r.n_;
      ++r.pos_;
      r.n_ += 8;
    }
    return r;
  }

  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t buf_ = 0;
  unsigned n_ = 0;
};

class Reader32 {
 public:
  static constexpr bool kTwoCodesPerFill = false;
  explicit Reader32(std::span<const uint8_t> d) : p_(d.data()), size_(d.size()) {}
  KIVO_INLINE void ensure() {
    while (n_ < 16) refill16();
  }
  KIVO_INLINE void ensure_after_skip() { ensure(); }
  KIVO_INLINE uint32_t peek(unsigned k) const { return buf_ & ((1u << k) - 1); }
  KIVO_INLINE void skip(unsigned k) {
    buf_ = k < 32 ? buf_ >> k : 0;
    n_ -= k;
  }
  KIVO_INLINE uint32_t bit() {
    if (n_ == 0) refill16();
    const uint32_t b = buf_ & 1u;
    skip(1);
    return b;
  }
  // Bits consumed = 8 x pos - n; they can only exceed the data once pos has passed its end.
  KIVO_INLINE bool overrun() const { return pos_ > size_ && pos_ * 8 - n_ > size_ * 8; }

 private:
  KIVO_INLINE void refill16() {
    uint32_t w;
    if (KIVO_LIKELY(pos_ + 2 <= size_)) {
      w = uint32_t{p_[pos_]} | (uint32_t{p_[pos_ + 1]} << 8);
    } else {
      w = (pos_ < size_ ? p_[pos_] : 0u) | ((pos_ + 1 < size_ ? p_[pos_ + 1] : 0u) << 8);
    }
    buf_ |= w << n_;
    n_ += 16;
    pos_ += 2;
  }

  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t buf_ = 0;
  unsigned n_ = 0;
};

// One tree as the inner loop sees it.
struct TreeView {
  const uint32_t* lut;
  uint16_t* halves;  // node slots as 16-bit pairs, then the cache
  uint16_t* cache;   // last[0], last[1], last[2], 0
  const uint8_t* escape_of;
  uint32_t cache_index;
  unsigned bits;
  uint32_t marker;
  bool present;
  bool uses_cache;  // the tree has escape leaves

  explicit TreeView(ValueTree& t)
      : lut(t.lut()),
        halves(t.halves()),
        cache(t.halves() + 2 * t.cache_index()),
        escape_of(t.escape_of()),
        cache_index(t.cache_index()),
        bits(t.lut_bits()),
        marker(t.marker()),
        present(t.present()),
        uses_cache(t.has_escape_leaves()) {}
  uint32_t node(uint32_t i) const { return uint32_t{halves[2 * i]} | (uint32_t{halves[2 * i + 1]} << 16); }
};

static_assert(std::endian::native == std::endian::little,
              "the packed recently-used cache assumes a little-endian processor");

// Codes longer than both tables: walk on bit by bit. Inner nodes carry the marker in their low
// half; escape leaves in the tree never do, and the cache is never walked through. Returns the
// 16-bit half that holds the value.
template <class R>
__attribute__((noinline)) uint32_t walk(const TreeView t, R& br, uint32_t idx) {
  for (;;) {
    const uint32_t s = t.node(idx);
    if ((s & 0xFFFFu) != t.marker) break;
    if (KIVO_UNLIKELY(br.overrun())) return 2 * t.cache_index;  // no data left: stop walking
    idx += br.bit() ? 2 * (s >> 16) + 2 : 1;
  }
  if (t.escape_of[idx]) return 2 * t.cache_index + t.escape_of[idx] - 1;
  return 2 * idx;
}

// The value of a resolved table entry: the leaf's own value, or for an escape leaf the cache entry
// it stands for (read either way, chosen without a branch).
KIVO_INLINE uint32_t entry_value(const TreeView& t, uint32_t e) {
  const uint32_t cached = t.cache[(e >> 8) & 3u];
  return (e & 0x80u) ? cached : e >> 16;
}

// Decodes one value; the caller has made sure that the reader holds enough bits for it.
template <class R>
KIVO_INLINE uint32_t decode_filled(const TreeView& t, R& br) {
  uint32_t e = t.lut[br.peek(t.bits)];
  br.skip(e & 31u);
  uint32_t v;
  if (KIVO_LIKELY(e & 0x20u)) {
    v = entry_value(t, e);
  } else {
    if (e & 0x40u) {  // second table
      br.ensure_after_skip();
      e = t.lut[(e >> 11) + br.peek((e >> 7) & 15u)];
      br.skip(e & 31u);
    }
    if (KIVO_LIKELY(e & 0x20u)) {
      v = entry_value(t, e);
    } else {
      // Rare: hand a copy of the reader to the out-of-line walk so that the reader never has
      // its address taken here (it stays in registers).
      R copy = br;
      v = t.halves[walk(t, copy, e >> 8)];
      br = copy;
      // The walk may have used more than the 20 bits a code normally takes: top the reader up so
      // that a second code of the same refill still finds its bits.
      br.ensure();
    }
  }
  // Recently-used cache, packed as last[0] | last[1] << 16 | last[2] << 32: when v differs from
  // last[0] it is pushed in front. Branch-free; one 64-bit store.
  // (The fourth entry collects what falls out of last[2]; it is never read.)
  // A tree without escape leaves never reads its cache, so it need not keep it.
  if (t.uses_cache) {
    uint64_t c;
    std::memcpy(&c, t.cache, 8);
    const uint64_t pushed = (c << 16) | v;
    c = (v == (c & 0xFFFFu)) ? c : pushed;
    std::memcpy(t.cache, &c, 8);
  }
  return v;
}

template <class R>
KIVO_INLINE uint32_t decode_value(const TreeView& t, R& br) {
  br.ensure();
  return decode_filled(t, br);
}

// Two values, with one refill of the wide reader.
template <class R>
KIVO_INLINE void decode_two(const TreeView& t1, const TreeView& t2, R& br, uint32_t& a, uint32_t& b) {
  br.ensure();
  a = decode_filled(t1, br);
  if constexpr (!R::kTwoCodesPerFill) br.ensure();
  b = decode_filled(t2, br);
}

// Byte i of kNibbleMask8[n] is 0xFF when bit i of n is set.
constexpr std::array<uint32_t, 16> kNibbleMask8 = [] {
  std::array<uint32_t, 16> t{};
  for (uint32_t n = 0; n < 16; ++n)
    for (int i = 0; i < 4; ++i)
      if (n & (1u << i)) t[n] |= 0xFFu << (8 * i);
  return t;
}();
constexpr std::array<uint64_t, 16> kNibbleMask16 = [] {
  std::array<uint64_t, 16> t{};
  for (uint32_t n = 0; n < 16; ++n)
    for (int i = 0; i < 4; ++i)
      if (n & (1u << i)) t[n] |= uint64_t{0xFFFF} << (16 * i);
  return t;
}();

template <int BPP>
struct Pixels;

template <>
struct Pixels<1> {
  using Row = uint32_t;
  const uint16_t* colors;
  KIVO_INLINE Row fill(uint32_t index) const { return index * 0x01010101u; }
  KIVO_INLINE Row mask(uint32_t nibble) const { return kNibbleMask8[nibble]; }
  // Four pixels from the indices in the bytes of `four` (byte 0 = leftmost).
  KIVO_INLINE Row row(uint32_t four) const { return four; }
};

template <>
struct Pixels<2> {
  using Row = uint64_t;
  const uint16_t* colors;
  KIVO_INLINE Row fill(uint32_t index) const { return colors[index & 0xFF] * 0x0001000100010001ull; }
  KIVO_INLINE Row mask(uint32_t nibble) const { return kNibbleMask16[nibble]; }
  KIVO_INLINE Row row(uint32_t four) const {
    return uint64_t{colors[four & 0xFF]} | (uint64_t{colors[(four >> 8) & 0xFF]} << 16) |
           (uint64_t{colors[(four >> 16) & 0xFF]} << 32) | (uint64_t{colors[four >> 24]} << 48);
  }
};

template <int BPP, bool DOUBLED>
struct Block {
  uint8_t* p;
  ptrdiff_t step;
  template <class Row>
  KIVO_INLINE void put(int j, Row r) const {
    if constexpr (DOUBLED) {
      std::memcpy(p + (2 * j) * step, &r, sizeof r);
      std::memcpy(p + (2 * j + 1) * step, &r, sizeof r);
    } else {
      std::memcpy(p + j * step, &r, sizeof r);
    }
  }
};

struct ChangeMap {
  uint8_t* map;
  uint32_t next = 0;            // first group not yet written
  void changed(uint32_t end) {  // blocks up to end - 1 were written
    const uint32_t last = (end - 1) / 16;
    while (next <= last) map[next++] = 1;
  }
  void unchanged(uint32_t end) {  // groups entirely before block `end` not yet written are 0
    const uint32_t stop = end / 16;
    while (next < stop) map[next++] = 0;
  }
  // The 0 byte after the last marked position; a frame that stopped early also clears the groups
  // it never reached, so no byte of an earlier frame is left behind.
  void finish(uint32_t groups) {
    map[next] = 0;
    for (uint32_t g = next + 1; g <= groups; ++g) map[g] = 0;
  }
};

template <class R, int BPP, bool DOUBLED, bool KVO4>
FrameResult decode_impl(std::span<const uint8_t> video, TreeSet& trees, const OutputTarget& out) {
  FrameResult res;
  using Px = Pixels<BPP>;
  using Row = typename Px::Row;
  const Px px{out.colors16};
  R br(video);
  const TreeView tmap(trees.mono_map()), tcol(trees.mono_color()), tfull(trees.full()), ttype(trees.type());
  const uint32_t bpr = out.blocks_per_row;
  const uint32_t total = bpr * out.block_rows;
  const ptrdiff_t step = out.line_step;
  const ptrdiff_t block_row_step = step * (DOUBLED ? 8 : 4);
  uint8_t* const base = out.buffer.data() + out.origin;
  ChangeMap cm{out.change_map.data()};

  uint32_t idx = 0, bx = 0;
  uint8_t* row_ptr = base;
  uint8_t* ptr = base;
  auto advance = [&]() KIVO_INLINE_LAMBDA {
    ++idx;
    ptr += 4 * BPP;
    if (++bx == bpr) {
      bx = 0;
      row_ptr += block_row_step;
      ptr = row_ptr;
    }
  };

  if (total != 0 && !ttype.present) res.damaged = true;
  while (idx < total && !res.damaged) {
    const uint32_t v = decode_value(ttype, br);
    if (KIVO_UNLIKELY(br.overrun())) {
      res.damaged = true;
      break;
    }
    const uint32_t type = v & 3u;
    const uint32_t end = std::min<uint32_t>(idx + kRunLengths[(v >> 2) & 63u], total);
    const uint32_t start = idx;
    switch (type) {
      case kUnchanged: {
        idx = end;
        bx = end % bpr;
        row_ptr = base + static_cast<ptrdiff_t>(end / bpr) * block_row_step;
        ptr = row_ptr + static_cast<ptrdiff_t>(bx) * 4 * BPP;
        cm.unchanged(end);
        break;
      }
      case kSolid: {
        const Row r = px.fill(v >> 8);
        while (idx < end) {
          const Block<BPP, DOUBLED> b{ptr, step};
          b.put(0, r);
          b.put(1, r);
          b.put(2, r);
          b.put(3, r);
          advance();
        }
        break;
      }
      case kTwoColor: {
        if (!tcol.present || !tmap.present) {
          res.damaged = true;
          break;
        }
        while (idx < end) {
          uint32_t c, m;
          decode_two(tcol, tmap, br, c, m);
          if (KIVO_UNLIKELY(br.overrun())) {
            res.damaged = true;
            break;
          }
          const Row lo = px.fill(c & 0xFF), diff = lo ^ px.fill(c >> 8);
          const Block<BPP, DOUBLED> b{ptr, step};
          b.put(0, static_cast<Row>(lo ^ (diff & px.mask(m & 15))));
          b.put(1, static_cast<Row>(lo ^ (diff & px.mask((m >> 4) & 15))));
          b.put(2, static_cast<Row>(lo ^ (diff & px.mask((m >> 8) & 15))));
          b.put(3, static_cast<Row>(lo ^ (diff & px.mask(m >> 12))));
          advance();
        }
        break;
      }
      case kFullBlock: {
        if (!tfull.present) {
          res.damaged = true;
          break;
        }
        FullMode mode = FullMode::kNormal;
        if constexpr (KVO4) {
          br.ensure();
          if (br.bit()) {
            mode = FullMode::kDouble;
          } else if (br.bit()) {
            mode = FullMode::kHalf;
          }
        }
        if (mode == FullMode::kNormal) {
          while (idx < end) {
            uint32_t rows[4];
            for (int j = 0; j < 4; ++j) {
              uint32_t a, b;
              decode_two(tfull, tfull, br, a, b);
              rows[j] = b | (a << 16);
            }
            if (KIVO_UNLIKELY(br.overrun())) {
              res.damaged = true;
              break;
            }
            const Block<BPP, DOUBLED> blk{ptr, step};
            for (int j = 0; j < 4; ++j) blk.put(j, px.row(rows[j]));
            advance();
          }
        } else if (mode == FullMode::kDouble) {
          while (idx < end) {
            uint32_t a, b;
            decode_two(tfull, tfull, br, a, b);
            if (KIVO_UNLIKELY(br.overrun())) {
              res.damaged = true;
              break;
            }
            // a low, a low, a high, a high
            const uint32_t ra = (a & 0xFF) * 0x0101u | ((a >> 8) * 0x0101u) << 16;
            const uint32_t rb = (b & 0xFF) * 0x0101u | ((b >> 8) * 0x0101u) << 16;
            const Block<BPP, DOUBLED> blk{ptr, step};
            const Row pa = px.row(ra), pb = px.row(rb);
            blk.put(0, pa);
            blk.put(1, pa);
            blk.put(2, pb);
            blk.put(3, pb);
            advance();
          }
        } else {
          while (idx < end) {
            uint32_t a0, b0, a2, b2;
            decode_two(tfull, tfull, br, a0, b0);
            decode_two(tfull, tfull, br, a2, b2);
            if (KIVO_UNLIKELY(br.overrun())) {
              res.damaged = true;
              break;
            }
            const Block<BPP, DOUBLED> blk{ptr, step};
            const Row r0 = px.row(b0 | (a0 << 16)), r2 = px.row(b2 | (a2 << 16));
            blk.put(0, r0);
            blk.put(1, r0);
            blk.put(2, r2);
            blk.put(3, r2);
            advance();
          }
        }
        break;
      }
    }
    if (type != kUnchanged && idx > start) {
      cm.changed(idx);
      res.changed = true;
    }
  }
  res.blocks_done = idx;
  cm.finish((total + 15) / 16);
  return res;
}

// Checks that every byte the decoder may write lies inside out.buffer.
bool output_fits(const OutputTarget& out) {
  if (out.bytes_per_pixel != 1 && out.bytes_per_pixel != 2) return false;
  if (out.bytes_per_pixel == 2 && out.colors16 == nullptr) return false;
  const uint64_t total = uint64_t{out.blocks_per_row} * out.block_rows;
  if (total > uint64_t{kMaxPictureSide / 4} * (kMaxPictureSide / 4)) return false;
  if (out.change_map.size() < change_map_bytes(static_cast<uint32_t>(total))) return false;
  if (total == 0) return true;
  const int64_t lines = int64_t{out.block_rows} * 4 * (out.doubled ? 2 : 1);
  const int64_t last = (lines - 1) * static_cast<int64_t>(out.line_step);
  const int64_t lo = out.origin + std::min<int64_t>(0, last);
  const int64_t hi =
      out.origin + std::max<int64_t>(0, last) + int64_t{out.blocks_per_row} * 4 * out.bytes_per_pixel;
  return out.origin >= 0 && lo >= 0 && hi <= static_cast<int64_t>(out.buffer.size());
}

template <class R>
FrameResult dispatch(std::span<const uint8_t> video, TreeSet& trees, Variant variant,
                     const OutputTarget& out) {
  const bool kvo4 = variant == Variant::kKvo4;
  const int sel = (out.bytes_per_pixel == 2 ? 4 : 0) | (out.doubled ? 2 : 0) | (kvo4 ? 1 : 0);
  switch (sel) {
    case 0:
      return decode_impl<R, 1, false, false>(video, trees, out);
    case 1:
      return decode_impl<R, 1, false, true>(video, trees, out);
    case 2:
      return decode_impl<R, 1, true, false>(video, trees, out);
    case 3:
      return decode_impl<R, 1, true, true>(video, trees, out);
    case 4:
      return decode_impl<R, 2, false, false>(video, trees, out);
    case 5:
      return decode_impl<R, 2, false, true>(video, trees, out);
    case 6:
      return decode_impl<R, 2, true, false>(video, trees, out);
    default:
      return decode_impl<R, 2, true, true>(video, trees, out);
  }
}

}  // namespace

OutputTarget output_over(uint8_t* top_left, ptrdiff_t line_step, bool doubled, uint32_t blocks_per_row,
                         uint32_t block_rows, uint8_t bytes_per_pixel, const uint16_t* colors16,
                         std::span<uint8_t> change_map) {
  OutputTarget t;
  t.line_step = line_step;
  t.blocks_per_row = blocks_per_row;
  t.block_rows = block_rows;
  t.bytes_per_pixel = bytes_per_pixel;
  t.doubled = doubled;
  t.colors16 = colors16;
  t.change_map = change_map;
  if (top_left == nullptr || blocks_per_row == 0 || block_rows == 0) return t;
  const int64_t lines = int64_t{block_rows} * 4 * (doubled ? 2 : 1);
  const int64_t last = (lines - 1) * static_cast<int64_t>(line_step);
  const int64_t lo = std::min<int64_t>(0, last);
  const int64_t size = (last < 0 ? -last : last) + int64_t{blocks_per_row} * 4 * bytes_per_pixel;
  t.buffer = std::span<uint8_t>(top_left + lo, static_cast<size_t>(size));
  t.origin = -lo;
  return t;
}

FrameResult decode_frame_with(BitReaderKind reader, std::span<const uint8_t> video, TreeSet& trees,
                              Variant variant, const OutputTarget& out) {
  trees.reset_caches();
  if (!output_fits(out)) {
    FrameResult r;
    r.damaged = true;
    r.bad_output = true;
    return r;
  }
  if (reader == BitReaderKind::kWord64) return dispatch<Reader64>(video, trees, variant, out);
  return dispatch<Reader32>(video, trees, variant, out);
}

FrameResult decode_frame(std::span<const uint8_t> video, TreeSet& trees, Variant variant,
                         const OutputTarget& out) {
  const bool wide = (cpu_flags() & kCpuSse2) != 0;
  return decode_frame_with(wide ? BitReaderKind::kWord64 : BitReaderKind::kWord32, video, trees, variant,
                           out);
}

}  // namespace mox::kivo
