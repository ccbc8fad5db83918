#include "quab/encode/bitstream/quab_plane_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "quab/common/quab_bundles.hpp"
#include "quab/common/quab_significance.hpp"
#include "quab/encode/bitstream/dsp/quab_square_significance.hpp"
#include "quab/encode/bitstream/quab_bitwriter.hpp"

namespace mox {
namespace {

// ---- significance coding: the writer's side of the shared walks ----

int Significance(int v) {
  const int a = std::abs(v);
  return a == 0 ? -1 : 31 - __builtin_clz(static_cast<unsigned>(a));
}

// Opening planes: the plane at which each list entry must answer 1 so that every value is sent in
// the plane of its leading bit. A group entry (mode 2) opens at the highest leading bit of its
// four values; a mode-1 entry (k..k+15) one plane before its own group k is needed and no later
// than the other three groups; a mode-0 entry with its group k and, one plane later, the mode-1
// entry at k + 4. -1: the entry never opens.
struct Openings {
  int sig[64];
  int group[64];  // mode 2, by first index (multiples of 4)
  int mode1[64];
  int mode0[64];

  explicit Openings(const int* s) {
    std::copy(s, s + 64, sig);
    for (int k = 0; k < 64; k += 4) group[k] = std::max({sig[k], sig[k + 1], sig[k + 2], sig[k + 3]});
    for (int k = 0; k < 64; ++k) mode1[k] = mode0[k] = -1;
    for (int k = 4; k + 15 < 64; k += 4) {
      int m = std::max({group[k + 4], group[k + 8], group[k + 12]});
      if (group[k] >= 0) m = std::max(m, group[k] + 1);
      mode1[k] = m;
    }
    for (int k = 0; k + 19 < 64; k += 4) {
      int m = group[k];
      if (mode1[k + 4] >= 0) m = std::max(m, mode1[k + 4] + 1);
      mode0[k] = m;
    }
  }
  int need(int k, int mode) const {
    switch (mode) {
      case 0: return mode0[k];
      case 1: return mode1[k];
      case 2: return group[k];
      default: return sig[k];
    }
  }
};

// The bits both walks send for list entries, from the values' opening planes.
struct SigWriteIo {
  QuabBitWriter* w;  // null: count only
  const Openings& open;
  const int* coded;  // values by coded index
  uint32_t count = 0;  // bits sent so far
  void put(uint32_t v, int n) {
    count += static_cast<uint32_t>(n);
    if (w) w->Put(v, n);
  }
  bool entry_bit(int k, int mode, int b) {
    const bool bit = open.need(k, mode) == b;
    put(bit, 1);
    return bit;
  }
  bool defer_bit(int k, int b) {
    const bool bit = open.sig[k] != b;
    put(bit, 1);
    return bit;
  }
};

struct CoefWriteIo : SigWriteIo {
  int plane_count;
  int planes() {
    put(static_cast<uint32_t>(plane_count), 4);
    return plane_count;
  }
  int zero_run(const uint8_t* entries, int n, int b) {
    for (int j = 0; j < n; ++j) {
      if (open.sig[entries[j] >> 2] == b) return j;
      put(0, 1);
    }
    return n;
  }
  int value(int k, int b) {
    const int v = coded[k];
    if (b > 0) put(static_cast<uint32_t>(std::abs(v) - (1 << b)), b);
    put(v < 0, 1);
    return v;
  }
};

struct ResidueWriteIo : SigWriteIo {
  int exponent;
  int step_exponent() {
    put(static_cast<uint32_t>(exponent), 3);
    return exponent;
  }
  bool sign_bit(int k) {
    put(coded[k] < 0, 1);
    return coded[k] < 0;
  }
  bool refine_bit(int k, int b) {
    const bool bit = ((std::abs(coded[k]) >> b) & 1) != 0;
    put(bit, 1);
    return bit;
  }
};

void CodedCoefficients(const int16_t* coef, int* coded, int* sig) {
  for (int k = 0; k < 64; ++k) {
    coded[k] = k == 0 ? 0 : coef[kQuabCoefOrder[k]];
    sig[k] = Significance(coded[k]);
  }
}

int PlanesFor(const Openings& o) {
  const int top = std::max({o.mode0[4], o.mode0[24], o.mode0[44], o.sig[1], o.sig[2], o.sig[3]});
  return top + 1;
}

}  // namespace

int QuabCoefficientPlanes(const int16_t* coef) {
  int coded[64], sig[64];
  CodedCoefficients(coef, coded, sig);
  return PlanesFor(Openings(sig));
}

bool QuabWriteCoefficients(QuabBitWriter& w, const int16_t* coef) {
  int coded[64], sig[64];
  CodedCoefficients(coef, coded, sig);
  const Openings open(sig);
  const int planes = PlanesFor(open);
  if (planes > 15) return false;
  CoefWriteIo io{{&w, open, coded}, planes};
  int16_t out[64] = {};
  QuabCodeCoefficients(io, out);
  return true;
}

namespace {

// Tests an entry answers from plane `first` down to its opening plane (or to plane 0 when it never
// opens): one bit each.
int Tests(int first, int open) { return first < 0 ? 0 : first - std::max(open, 0) + 1; }

// The opening planes the count needs: of each value, of each group of four, and of the three
// mode-1 entries (at 8, 28 and 48) and three mode-0 entries (at 4, 24 and 44) the list can hold.
struct CountOpenings {
  int sig[4];      // of the values 1..3
  int group[16];   // by first index / 4
  int planes_below[16];  // sum of max(sig, 0) over the group's values
  int span(int k) const {  // mode-1 entry k..k+15
    const int g = k / 4;
    const int m = std::max({group[g + 1], group[g + 2], group[g + 3]});
    return group[g] >= 0 ? std::max(m, group[g] + 1) : m;
  }
  int head(int k) const {  // mode-0 entry at k
    const int m = span(k + 4);
    return m >= 0 ? std::max(group[k / 4], m + 1) : group[k / 4];
  }
};

// Every group of four coded values is a 2x2 square of positions: the square of each group.
constexpr std::array<uint8_t, 16> kGroupSquare = [] {
  std::array<uint8_t, 16> square{};
  for (int g = 0; g < 16; ++g) {
    const int p = kQuabCoefOrder[4 * g];
    square[g] = static_cast<uint8_t>(4 * (p / 16) + (p % 8) / 2);
  }
  return square;
}();

// Bits of a group of four values opening at plane b, leaving out the values' own magnitude and
// sign bits (counted once for the whole block): a defer bit each, and a value deferred at b
// becomes a single entry tested from b - 1 down to its own plane (or to plane 0), b - max(sig, 0)
// bits in all.
int GroupBits(const CountOpenings& o, int g, int b) { return 4 + 4 * b - o.planes_below[g]; }

// A group entry first tested at plane `first`.
int GroupEntryBits(const CountOpenings& o, int k, int first) {
  const int open = o.group[k / 4];
  return Tests(first, open) + (open >= 0 ? GroupBits(o, k / 4, open) : 0);
}

// A mode-1 entry (k..k+15) first tested at plane `first`; when it opens at b, group k takes its
// place (tested from b - 1) and the groups k + 4, k + 8 and k + 12 are appended (tested from b).
int SpanEntryBits(const CountOpenings& o, int k, int first) {
  const int open = o.span(k);
  if (open < 0) return Tests(first, open);
  return Tests(first, open) + GroupEntryBits(o, k, open - 1) + GroupEntryBits(o, k + 4, open) +
         GroupEntryBits(o, k + 8, open) + GroupEntryBits(o, k + 12, open);
}

}  // namespace

// The walk's bit count without walking: every list entry answers one bit per plane from the plane
// it is first tested in down to the plane it opens in, and where it is first tested follows from
// how it entered the list; every value sent takes its magnitude bits below its leading one and a
// sign. Checked against the walk itself by the tests.
int QuabCoefficientBits(const int16_t* coef) {
  static const QuabSquareSignificanceFn significance = QuabSelectSquareSignificance();
  QuabSquareSignificance squares;
  significance(coef, &squares);
  CountOpenings o;
  for (int g = 0; g < 16; ++g) {
    o.group[g] = squares.top[kGroupSquare[g]];
    o.planes_below[g] = squares.planes_below[kGroupSquare[g]];
  }
  for (int k = 1; k < 4; ++k) o.sig[k] = Significance(coef[kQuabCoefOrder[k]]);
  const int value_bits = squares.value_bits;
  const int heads[3] = {o.head(4), o.head(24), o.head(44)};
  const int top = std::max({heads[0], heads[1], heads[2], o.sig[1], o.sig[2], o.sig[3]});
  if (top + 1 > 15) return -1;
  int bits = 4 + value_bits;
  for (int k = 1; k < 4; ++k) bits += Tests(top, o.sig[k]);
  for (int i = 0; i < 3; ++i) {
    const int k = 4 + 20 * i, open = heads[i];
    bits += Tests(top, open);
    if (open >= 0) bits += GroupBits(o, k / 4, open) + SpanEntryBits(o, k + 4, open - 1);
  }
  return bits;
}

namespace {

// Counts the bits of a residue and notes every change as the decoder makes it.
struct ResidueTraceIo : ResidueWriteIo {
  QuabResidueTrace* trace;
  int plane = 0;
  void note(int k, int value) {
    const int c = trace->changes++;
    trace->bits[c] = static_cast<uint16_t>(count);
    trace->index[c] = static_cast<uint8_t>(k);
    trace->value[c] = static_cast<int16_t>(value);
  }
  bool entry_bit(int k, int mode, int b) {
    plane = b;
    return ResidueWriteIo::entry_bit(k, mode, b);
  }
  bool defer_bit(int k, int b) {
    plane = b;
    return ResidueWriteIo::defer_bit(k, b);
  }
  bool sign_bit(int k) {
    const bool negative = ResidueWriteIo::sign_bit(k);
    note(k, negative ? -(1 << plane) : 1 << plane);
    return negative;
  }
  bool refine_bit(int k, int b) {
    const bool bit = ResidueWriteIo::refine_bit(k, b);
    if (bit) {
      const int v = trace->decoded[k];
      note(k, v < 0 ? v - (1 << b) : v + (1 << b));
    }
    return bit;
  }
};

}  // namespace

bool QuabTraceResidue(const int16_t* residue, QuabResidueTrace* trace) {
  int coded[64], sig[64];
  for (int k = 0; k < 64; ++k) {
    if (residue[k] < -255 || residue[k] > 255) return false;
    coded[k] = residue[k];
    sig[k] = Significance(coded[k]);
  }
  const Openings open(sig);
  const int e = std::max({0, open.mode0[4], open.mode0[24], open.mode0[44], open.group[0]});
  if (e > 7) return false;
  trace->changes = 0;
  std::fill(trace->decoded, trace->decoded + 64, int16_t{0});
  ResidueTraceIo io{{{nullptr, open, coded}, e}, trace};
  QuabCodeResidue(io, 127, trace->decoded);
  return true;
}

bool QuabWriteResidue(QuabBitWriter& w, const int16_t* residue, int limit, int16_t* decoded) {
  int coded[64], sig[64];
  for (int k = 0; k < 64; ++k) {
    if (residue[k] < -255 || residue[k] > 255) return false;
    coded[k] = residue[k];
    sig[k] = Significance(coded[k]);
  }
  if (limit < 0 || limit > 127) return false;
  const Openings open(sig);
  const int e = std::max({0, open.mode0[4], open.mode0[24], open.mode0[44], open.group[0]});
  if (e > 7) return false;
  ResidueWriteIo io{{&w, open, coded}, e};
  std::fill(decoded, decoded + 64, int16_t{0});
  QuabCodeResidue(io, limit, decoded);
  return true;
}

namespace {

// ---- the plane ----

// Trees in the order the plane lists them.
enum TreeId : int { kTreeTypes = 0, kTreeSubTypes = 1, kTreeContext0 = 2, kTreeColours = 18, kTreePatterns,
                    kTreeXOff, kTreeYOff, kTreeRuns, kTrees };

struct Row {
  std::vector<int> v[kBundles];
  QuabBitWriter bits;
};

// The element a bundle's values (and its refill count fields) are counted under; both offset
// bundles count as motion.
QuabElement BundleElement(int bundle) {
  switch (bundle) {
    case kTypes: return kQuabElemBlockType;
    case kSubTypes: return kQuabElemSubType;
    case kColours: return kQuabElemColour;
    case kPatterns: return kQuabElemPattern;
    case kIntraDc: return kQuabElemIntraDc;
    case kInterDc: return kQuabElemInterDc;
    case kRuns: return kQuabElemRun;
    default: return kQuabElemMotion;
  }
}

// The element a tree's description is counted under: the context trees and the low-nibble tree
// code colours.
QuabElement TreeElement(int tree) {
  switch (tree) {
    case kTreeTypes: return kQuabElemBlockType;
    case kTreeSubTypes: return kQuabElemSubType;
    case kTreePatterns: return kQuabElemPattern;
    case kTreeXOff:
    case kTreeYOff: return kQuabElemMotion;
    case kTreeRuns: return kQuabElemRun;
    default: return kQuabElemColour;
  }
}

class PlaneWriter {
 public:
  explicit PlaneWriter(const QuabPlaneCoding& p) : p_(p) {}

  QuabWriteResult Write() {
    QuabWriteResult res;
    if (p_.width % 8 || p_.height % 8 ||
        p_.blocks.size() < size_t{p_.width / 8} * (p_.height / 8)) {
      res.error = "plane size and block count do not match";
      return res;
    }
    rows_.resize(p_.height / 8);
    for (uint32_t r = 0; r < rows_.size() && error_.empty(); ++r) BuildRow(r);
    if (error_.empty()) CheckGroups();
    if (!error_.empty()) {
      res.error = error_;
      return res;
    }
    // Count the symbols of every tree, choose the trees, then write.
    Emit(nullptr);
    for (int t = 0; t < kTrees; ++t) {
      trees_[t] = QuabChooseTree(counts_[t]);
      for (int k = 0; k < 16; ++k) index_[t][trees_[t].perm[k]] = static_cast<uint8_t>(k);
    }
    QuabBitWriter w;
    for (int t = 0; t < kTrees; ++t) {
      const size_t before = w.bit_count();
      QuabWriteTree(w, trees_[t]);
      stats_.bits[TreeElement(t)] += w.bit_count() - before;
    }
    Emit(&w);
    CountValues();
    res.ok = true;
    res.stats = stats_;
    res.bits = w.bit_count();
    res.bytes = w.TakeWords();
    return res;
  }

 private:
  void Fail(const char* why) {
    if (error_.empty()) error_ = why;
  }

  // ---- step 1: bundle values and block bits of one row ----
  void BuildRow(uint32_t r) {
    Row& row = rows_[r];
    const uint32_t cols = p_.width / 8;
    const bool odd = r & 1;
    for (uint32_t c = 0; c < cols; ++c) {
      const QuabBlockCoding& b = p_.blocks[r * size_t{cols} + c];
      if (odd && covered_from_above_[c]) {
        // The lower half of a scaled area: the decoder takes a scaled type and skips two columns.
        row.v[kTypes].push_back(1);
        ++c;
        continue;
      }
      if (b.type > 15) return Fail("block type above 15");
      row.v[kTypes].push_back(b.type);
      if (b.type == 1) {
        if (!odd) {
          covered_next_[c] = true;
          row.v[kSubTypes].push_back(b.sub_type);
          if (b.sub_type > 15) return Fail("sub-block type above 15");
          IntraBlock(row, b.sub_type, b);
        }
        ++c;
        continue;
      }
      Block(row, b);
      if (!error_.empty()) return;
    }
    if (!odd) {
      covered_from_above_ = covered_next_;
    } else {
      covered_from_above_.assign(cols + 1, false);
    }
    covered_next_.assign(cols + 1, false);
  }

  void Colour(Row& row, uint8_t c) {
    if (p_.old_colours && c == 0) return Fail("colour 0 cannot be coded in sign-and-magnitude form");
    row.v[kColours].push_back(c);
  }

  void Offsets(Row& row, const QuabBlockCoding& b) {
    if (b.dx < -15 || b.dx > 15 || b.dy < -15 || b.dy > 15) return Fail("motion offset outside -15..15");
    row.v[kXOff].push_back(b.dx);
    row.v[kYOff].push_back(b.dy);
  }

  void Dct(Row& row, const QuabBlockCoding& b, bool inter) {
    if (inter) {
      if (b.coef[0] < -1023 || b.coef[0] > 1023) return Fail("inter DC outside -1023..1023");
    }
    row.v[inter ? kInterDc : kIntraDc].push_back(b.coef[0]);
    if (!QuabWriteCoefficients(row.bits, b.coef)) return Fail("coefficients need more than 15 bit planes");
    if (b.q > 15) return Fail("quantiser index above 15");
    row.bits.Put(b.q, 4);
  }

  void IntraBlock(Row& row, int type, const QuabBlockCoding& b) {
    switch (type) {
      case 3: {
        if (b.scan > 15) return Fail("scan pattern above 15");
        row.bits.Put(b.scan, 4);
        int i = 0, s = 0;
        while (i < 63) {
          if (s >= b.run_count) return Fail("runs end before the block is full");
          const QuabRunSegment& seg = b.runs[s++];
          if (seg.length < 1 || seg.length > 16 || i + seg.length > 64) return Fail("run length invalid");
          row.bits.Bit(seg.repeat);
          row.v[kRuns].push_back(seg.length - 1);
          if (seg.repeat) {
            Colour(row, b.colour[i]);
          } else {
            for (int j = 0; j < seg.length; ++j) Colour(row, b.colour[i + j]);
          }
          i += seg.length;
        }
        if (s != b.run_count) return Fail("more runs than the block holds");
        if (i == 63) Colour(row, b.colour[63]);
        return;
      }
      case 5: return Dct(row, b, false);
      case 6: return Colour(row, b.colour[0]);
      case 8:
        Colour(row, b.colour[0]);
        Colour(row, b.colour[1]);
        for (int i = 0; i < 8; ++i) row.v[kPatterns].push_back(b.pattern[i]);
        return;
      case 9:
        for (int i = 0; i < 64; ++i) Colour(row, b.colour[i]);
        return;
      default: return;
    }
  }

  void Block(Row& row, const QuabBlockCoding& b) {
    switch (b.type) {
      case 2: return Offsets(row, b);
      case 4: {
        Offsets(row, b);
        if (b.limit > 127) return Fail("residue limit above 127");
        row.bits.Put(b.limit, 7);
        int16_t decoded[64];
        if (!QuabWriteResidue(row.bits, b.residue, b.limit, decoded)) return Fail("residue not codable");
        return;
      }
      case 7:
        Offsets(row, b);
        return Dct(row, b, true);
      default: return IntraBlock(row, b.type, b);
    }
  }

  // Checks what only whole refill groups (one per row) can tell.
  void CheckGroups() {
    for (const Row& row : rows_) {
      for (int b = 0; b < kBundles; ++b) {
        const auto& v = row.v[b];
        if (v.empty()) continue;
        // The capacity for this plane's own width; a decoder's work area may be wider.
        const uint32_t limit = std::min<uint32_t>(QuabBundleCapacity(b, p_.width),
                                                  (1u << QuabLengthFieldBits(QuabLengthBase(b, p_.width))) - 1);
        if (v.size() > limit) return Fail("a block row needs more values than a refill can hold");
        const bool same = std::all_of(v.begin(), v.end(), [&](int x) { return x == v[0]; });
        if ((b == kTypes || b == kSubTypes) && !same &&
            std::any_of(v.begin(), v.end(), [](int x) { return x >= 12; }))
          return Fail("type values 12-15 only in a refill of equal values");
        if (b == kIntraDc && (v[0] < 0 || v[0] > 2047)) return Fail("first intra DC of a row outside 0..2047");
        if (b == kIntraDc || b == kInterDc) {
          for (size_t i = 1; i < v.size(); ++i) {
            const auto d = static_cast<int16_t>(static_cast<uint16_t>(v[i] - v[i - 1]));
            if (d == -32768) return Fail("DC step not codable");
          }
        }
      }
    }
  }

  // Values per element: what the decoder takes from each bundle (offsets in pairs).
  void CountValues() {
    for (const Row& row : rows_) {
      for (int b = 0; b < kBundles; ++b) {
        if (b == kYOff) continue;
        stats_.values[BundleElement(b)] += static_cast<uint32_t>(row.v[b].size());
      }
    }
  }

  // ---- step 2: refills and block bits, counted (w == nullptr) or written ----
  void Sym(QuabBitWriter* w, int tree, int value) {
    if (!w) {
      ++counts_[tree][value];
      return;
    }
    const QuabCode& code = kQuabCodes[trees_[tree].code];
    const int k = index_[tree][value];
    w->Put(code.bits[k], code.length[k]);
  }
  static void Raw(QuabBitWriter* w, uint32_t v, int n) {
    if (w) w->Put(v, n);
  }

  void EmitColour(QuabBitWriter* w, int c) {
    int v = c;
    if (p_.old_colours) v = c >= 128 ? c - 128 : 256 - c;
    const int h = v >> 4, l = v & 15;
    Sym(w, kTreeContext0 + ctx_, h);
    Sym(w, kTreeColours, l);
    ctx_ = h;
  }

  void EmitTypes(QuabBitWriter* w, int tree, const std::vector<int>& v) {
    const bool same = std::all_of(v.begin(), v.end(), [&](int x) { return x == v[0]; });
    if (same) {
      Raw(w, 1, 1);
      Raw(w, static_cast<uint32_t>(v[0]), 4);
      return;
    }
    Raw(w, 0, 1);
    int last = 0;
    uint32_t pending = 0;
    // A pending count n of repeats: 32-repeat codes while n > 32, 12-repeat codes while n >= 13,
    // then one 8-repeat code from 8 on and one 4-repeat code from 4 on, the rest as plain codes.
    // (So exactly 32 repeats become 12 + 12 + 8; the thresholds 8 and 4 are where one repeat code
    // replaces as many plain codes.)
    auto flush = [&]() {
      while (pending > 32) Sym(w, tree, 15), pending -= 32;
      while (pending >= 13) Sym(w, tree, 14), pending -= 12;
      if (pending >= 8) Sym(w, tree, 13), pending -= 8;
      if (pending >= 4) Sym(w, tree, 12), pending -= 4;
      for (; pending; --pending) Sym(w, tree, last);
    };
    for (int x : v) {
      if (x == last) {
        ++pending;
        continue;
      }
      flush();
      Sym(w, tree, x);
      last = x;
    }
    flush();
  }

  void EmitGroup(QuabBitWriter* w, int b, const std::vector<int>& v) {
    const bool same = std::all_of(v.begin(), v.end(), [&](int x) { return x == v[0]; });
    switch (b) {
      case kTypes: return EmitTypes(w, kTreeTypes, v);
      case kSubTypes: return EmitTypes(w, kTreeSubTypes, v);
      case kColours:
        Raw(w, same, 1);
        if (same) return EmitColour(w, v[0]);
        for (int c : v) EmitColour(w, c);
        return;
      case kPatterns:
        for (int x : v) {
          Sym(w, kTreePatterns, x & 15);
          Sym(w, kTreePatterns, x >> 4);
        }
        return;
      case kXOff:
      case kYOff: {
        const int tree = b == kXOff ? kTreeXOff : kTreeYOff;
        Raw(w, same, 1);
        if (same) {
          Raw(w, static_cast<uint32_t>(std::abs(v[0])), 4);
          if (v[0]) Raw(w, v[0] < 0, 1);
          return;
        }
        for (int x : v) {
          Sym(w, tree, std::abs(x));
          if (x) Raw(w, x < 0, 1);
        }
        return;
      }
      case kIntraDc:
      case kInterDc: {
        if (b == kIntraDc) {
          Raw(w, static_cast<uint32_t>(v[0]), 11);
        } else {
          Raw(w, static_cast<uint32_t>(std::abs(v[0])), 10);
          if (v[0]) Raw(w, v[0] < 0, 1);
        }
        for (size_t i = 1; i < v.size(); i += 8) {
          const size_t end = std::min(v.size(), i + 8);
          int d[8];
          int bits = 0;
          for (size_t j = i; j < end; ++j) {
            d[j - i] = static_cast<int16_t>(static_cast<uint16_t>(v[j] - v[j - 1]));
            int a = std::abs(d[j - i]), n = 0;
            while (a) ++n, a >>= 1;
            bits = std::max(bits, n);
          }
          Raw(w, static_cast<uint32_t>(bits), 4);
          if (bits == 0) continue;
          for (size_t j = i; j < end; ++j) {
            Raw(w, static_cast<uint32_t>(std::abs(d[j - i])), bits);
            if (d[j - i]) Raw(w, d[j - i] < 0, 1);
          }
        }
        return;
      }
      case kRuns:
        Raw(w, same, 1);
        if (same) return Raw(w, static_cast<uint32_t>(v[0]), 4);
        for (int x : v) Sym(w, kTreeRuns, x);
        return;
    }
  }

  void Emit(QuabBitWriter* w) {
    ctx_ = 0;
    const int rows = static_cast<int>(rows_.size());
    for (int b = 0; b < kBundles; ++b) {
      held_row_[b] = -1;
      closed_[b] = false;
    }
    for (int r = 0; r < rows; ++r) {
      for (int b = 0; b < kBundles; ++b) {
        if (closed_[b] || r <= held_row_[b]) continue;
        int s = r;
        while (s < rows && rows_[s].v[b].empty()) ++s;
        const int len_bits = QuabLengthFieldBits(QuabLengthBase(b, p_.width));
        const size_t before = w ? w->bit_count() : 0;
        if (s == rows) {
          Raw(w, 0, len_bits);
          closed_[b] = true;
        } else {
          Raw(w, static_cast<uint32_t>(rows_[s].v[b].size()), len_bits);
          EmitGroup(w, b, rows_[s].v[b]);
          held_row_[b] = s;
        }
        if (w) stats_.bits[BundleElement(b)] += w->bit_count() - before;
      }
      if (w) w->Append(rows_[r].bits);
    }
  }

  const QuabPlaneCoding& p_;
  std::vector<Row> rows_;
  std::vector<bool> covered_from_above_ = std::vector<bool>(p_.width / 8 + 1, false);
  std::vector<bool> covered_next_ = std::vector<bool>(p_.width / 8 + 1, false);
  std::string error_;
  uint32_t counts_[kTrees][16] = {};
  QuabTreeChoice trees_[kTrees];
  uint8_t index_[kTrees][16] = {};
  int ctx_ = 0;
  QuabElementStats stats_;
  int held_row_[kBundles] = {};
  bool closed_[kBundles] = {};
};

}  // namespace

QuabWriteResult QuabWritePlane(const QuabPlaneCoding& plane) {
  PlaneWriter w(plane);
  return w.Write();
}

}  // namespace mox
