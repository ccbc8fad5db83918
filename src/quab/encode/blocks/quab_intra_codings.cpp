#include "quab/encode/blocks/quab_intra_codings.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "quab/common/quab_tables.hpp"
#include "quab/common/quab_transform.hpp"
#include "quab/encode/blocks/dsp/quab_scan_costs.hpp"
#include "quab/encode/blocks/quab_forward_dct.hpp"

namespace mox::quab_blocks {
namespace {

// ---- pattern ----

// Sum of |v - s[j]| over the sorted range [lo, hi), where s[j] <= v for j < mid and s[j] >= v from mid.
int64_t RangeDistance(const int32_t* prefix, int lo, int mid, int hi, int v) {
  return int64_t{v} * (mid - lo) - (prefix[mid] - prefix[lo]) + (prefix[hi] - prefix[mid]) - int64_t{v} * (hi - mid);
}

void PatternBlock(const uint8_t* samples, int low, int high, uint8_t* pattern, uint8_t* decoded) {
  for (int r = 0; r < 8; ++r) {
    uint8_t bits = 0;
    for (int c = 0; c < 8; ++c) {
      const int v = samples[8 * r + c];
      const bool take_high = !(std::abs(v - low) < std::abs(v - high));
      bits = static_cast<uint8_t>(bits | (take_high ? 1u << c : 0u));
      decoded[8 * r + c] = static_cast<uint8_t>(take_high ? high : low);
    }
    if (pattern) pattern[r] = bits;
  }
}

// ---- run ----

// The scan along which successive samples change least (lowest index among equals).
int RunScan(const uint8_t* samples) {
  static const QuabScanCostsFn scan_costs = QuabSelectScanCosts();
  uint32_t costs[16];
  scan_costs(samples, costs);
  int best = 0;
  for (int s = 1; s < 16; ++s) {
    if (costs[s] < costs[best]) best = s;
  }
  return best;
}

// Cuts the scanned samples into runs of at most 16 whose spread is at most a tolerance t; every run
// takes its median. The tolerance only grows from one cut to the next, and a run found at one
// tolerance stays the same at a higher one as long as the spread that ended it is still above it,
// so each start position remembers its last run.
class RunCutter {
 public:
  RunCutter(const uint8_t* samples, int scan_index) {
    const uint8_t* scan = kQuabScan[scan_index];
    for (int i = 0; i < 64; ++i) s_[i] = samples[scan[i]];
  }

  struct Cut {
    int next_tolerance;  // the smallest spread that broke a run, or -1 when none did
    uint32_t error;      // SAD of the runs' medians against the samples
    uint64_t equal;      // the values' EqualNeighbours mask
  };

  // v, unless null, receives the values in scan order.
  Cut Make(int t, uint8_t* v) {
    int next = kNever;
    uint32_t error = 0;
    uint64_t equal = 0;
    int previous = -1;  // median of the run before
    for (int i = 0; i < 64;) {
      Run& r = runs_[i];
      if (r.length == 0 || r.broken_by <= t) r = Measure(i, t);
      if (r.broken_by < next) next = r.broken_by;
      error += r.error;
      if (v) std::memset(v + i, r.median, r.length);
      // Equal within the run, and at the end of the run before when the medians agree.
      equal |= ((uint64_t{1} << (r.length - 1)) - 1) << i;
      if (r.median == previous) equal |= uint64_t{1} << (i - 1);
      previous = r.median;
      i += r.length;
    }
    return Cut{next == kNever ? -1 : next, error, equal};
  }

 private:
  static constexpr int kNever = 1 << 16;  // a run ended by its length or the block's end
  struct Run {
    uint8_t length = 0, median = 0;
    uint16_t error = 0;
    int broken_by = kNever;
  };

  Run Measure(int i, int t) const {
    Run r;
    int lo = s_[i], hi = lo, len = 1;
    while (len < 16 && i + len < 64) {
      const int x = s_[i + len];
      const int nlo = std::min(lo, x), nhi = std::max(hi, x);
      if (nhi - nlo > t) {
        r.broken_by = nhi - nlo;
        break;
      }
      lo = nlo;
      hi = nhi;
      ++len;
    }
    r.length = static_cast<uint8_t>(len);
    const uint8_t* x = s_ + i;
    if (lo == hi) {
      r.median = static_cast<uint8_t>(lo);
      return r;
    }
    r.median = static_cast<uint8_t>(len <= 2 ? (x[0] + x[len - 1]) / 2 : Median(x, len, lo, hi));
    int error = 0;
    for (int j = 0; j < len; ++j) error += std::abs(x[j] - r.median);
    r.error = static_cast<uint16_t>(error);
    return r;
  }

  // Median of 3..16 samples lying in [lo, hi]: the middle one, or the mean of the two middle ones.
  static int Median(const uint8_t* x, int len, int lo, int hi) {
    const int below = (len - 1) / 2;  // samples below the (lower) middle one
    if (hi - lo < 32) {
      uint8_t count[32] = {};
      for (int j = 0; j < len; ++j) ++count[x[j] - lo];
      int seen = 0, v = 0;
      while (seen + count[v] <= below) seen += count[v++];
      if (len % 2 || seen + count[v] > below + 1) return lo + v;
      int w = v + 1;
      while (count[w] == 0) ++w;
      return lo + (v + w) / 2;
    }
    uint8_t run[16];
    for (int j = 0; j < len; ++j) {
      const uint8_t value = x[j];
      int at = j;
      for (; at > 0 && run[at - 1] > value; --at) run[at] = run[at - 1];
      run[at] = value;
    }
    return len % 2 ? run[len / 2] : MiddleMean(run, len);
  }

  uint8_t s_[64];
  Run runs_[64];
};

// Bit i set when v[i] equals v[i + 1] (bit 63 always clear).
uint64_t EqualNeighbours(const uint8_t* v) {
  uint64_t equal = 0;
  for (int i = 0; i < 63; ++i) equal |= uint64_t{v[i] == v[i + 1]} << i;
  return equal;
}

// The segments a run block sends for scanned values v, given by their EqualNeighbours mask: a
// stretch of equal values (at most 16) as one repeated colour, otherwise the stretch in which each
// value differs from the next (at most 16, taking in the last position) colour by colour. Calls
// seg(length, repeat) and returns true when the segments end at position 63, whose colour is then
// sent on its own.
template <class Seg>
bool WalkSegments(uint64_t equal, Seg&& seg) {
  int i = 0;
  while (i < 63) {
    const uint64_t ahead = equal >> i;
    const bool repeat = ahead & 1;
    int len;
    if (repeat) {
      len = std::min(16, std::countr_one(ahead) + 1);
    } else {
      len = std::min(16, std::countr_zero(ahead | uint64_t{1} << (63 - i)));
      if (i + len == 63 && len < 16) ++len;
    }
    seg(len, repeat);
    i += len;
  }
  return i == 63;
}

uint32_t RunEstimate(uint64_t equal, uint32_t colour, uint32_t run) {
  uint32_t size = 0;
  const bool last = WalkSegments(equal, [&](int len, bool repeat) {
    size += (repeat ? colour : static_cast<uint32_t>(len) * colour) + run + 256;
  });
  return last ? size + colour : size;
}

void RunCoding(const uint8_t* v, int scan_index, QuabBlockCoding* coding) {
  coding->scan = static_cast<uint8_t>(scan_index);
  coding->run_count = 0;
  std::memcpy(coding->colour, v, 64);
  WalkSegments(EqualNeighbours(v), [&](int len, bool repeat) {
    coding->runs[coding->run_count++] = QuabRunSegment{repeat, static_cast<uint8_t>(len)};
  });
}

void ScanToBlock(const uint8_t* v, int scan_index, uint8_t* decoded) {
  const uint8_t* scan = kQuabScan[scan_index];
  for (int i = 0; i < 64; ++i) decoded[scan[i]] = v[i];
}

// ---- intra DCT ----

void IntraTransform(const uint8_t* samples, int32_t* F) {
  int32_t in[64];
  for (int i = 0; i < 64; ++i) in[i] = samples[i];
  QuabForwardTransform(in, F);
}

}  // namespace

// Two stable counting passes, low nibble then high nibble.
void Sort64(const uint8_t* samples, uint8_t* sorted) {
  uint8_t low[16] = {}, high[16] = {};
  for (int i = 0; i < 64; ++i) {
    ++low[samples[i] & 15];
    ++high[samples[i] >> 4];
  }
  uint8_t at_low[16], at_high[16];
  for (int d = 0, a = 0, b = 0; d < 16; ++d) {
    at_low[d] = static_cast<uint8_t>(a);
    at_high[d] = static_cast<uint8_t>(b);
    a += low[d];
    b += high[d];
  }
  uint8_t by_low[64];
  for (int i = 0; i < 64; ++i) by_low[at_low[samples[i] & 15]++] = samples[i];
  for (int i = 0; i < 64; ++i) sorted[at_high[by_low[i] >> 4]++] = by_low[i];
}

bool PatternColours(const uint8_t* s, int* low, int* high) {
  if (s[0] == s[63]) return false;
  int32_t prefix[65];
  prefix[0] = 0;
  for (int j = 0; j < 64; ++j) prefix[j + 1] = prefix[j] + s[j];
  int64_t best = -1;
  for (int i = 1; i < 64; ++i) {
    if (s[i - 1] == s[i]) continue;
    // The median of each group: the middle sample, or the mean of the two middle ones.
    const int lo = i % 2 ? s[(i - 1) / 2] : MiddleMean(s, i);
    const int lo_mid = i % 2 ? (i - 1) / 2 : i / 2;
    const int k = i + (63 - i) / 2;
    const int hi = i % 2 ? s[k] : (s[k] + s[k + 1]) / 2;
    const int hi_mid = i % 2 ? k : k + 1;
    const int64_t cost = RangeDistance(prefix, 0, lo_mid, i, lo) + RangeDistance(prefix, i, hi_mid, 64, hi);
    if (best < 0 || cost < best) {
      best = cost;
      *low = lo;
      *high = hi;
      if (cost == 0) break;
    }
  }
  return true;
}

bool IntraCandidates(const uint8_t* samples, const uint8_t* sorted, int fill_colour, const QuabCosts& costs,
                     IntraEmit& emit) {
  uint8_t decoded[64];
  const uint32_t c = costs.colour;

  std::memset(decoded, fill_colour, 64);
  if (emit(kFill, static_cast<uint16_t>(fill_colour), c, decoded) == 0) return false;

  int low = 0, high = 0;
  if (PatternColours(sorted, &low, &high)) {
    PatternBlock(samples, low, high, nullptr, decoded);
    emit(kPattern, static_cast<uint16_t>(low + 256 * high), costs.pattern + 2 * c, decoded);
  }

  // Raw costs 64 colours and loses nothing: a candidate at least that large can never be chosen,
  // so its samples and error are not worked out.
  const uint32_t raw_size = 64 * c;

  const int scan = RunScan(samples);
  RunCutter cutter(samples, scan);
  uint8_t v[64];
  for (int t = 0; t >= 0;) {
    const RunCutter::Cut cut = cutter.Make(t, emit.ErrorOnSamples() ? nullptr : v);
    const uint32_t size = kQuabIndexFieldCost + RunEstimate(cut.equal, c, costs.run);
    if (size < raw_size) {
      const uint16_t param = static_cast<uint16_t>(t + 256 * scan);
      if (emit.ErrorOnSamples()) {
        emit.Add(kRun, param, size, cut.error);
      } else {
        ScanToBlock(v, scan, decoded);
        emit(kRun, param, size, decoded);
      }
    }
    t = cut.next_tolerance;
  }

  int32_t F[64];
  IntraTransform(samples, F);
  int16_t K[64];
  for (int q = 0; q < 16; ++q) {
    if (!QuabQuantise(F, kQuabIntraReciprocal[q], K)) break;
    const int bits = QuabCoefficientBits(K);
    if (bits < 0) continue;
    const uint32_t size = static_cast<uint32_t>(bits) * 256 + costs.intra_dc + kQuabIndexFieldCost;
    if (size >= raw_size) continue;
    QuabInverseTransform(K, kQuabIntraDequant[q], QuabIdctForm::kPut, decoded, 8);
    emit(kIntraDct, static_cast<uint16_t>(q), size, decoded);
  }

  emit(kRaw, 0, raw_size, samples);
  return true;
}

void RealiseIntra(const uint8_t* samples, uint8_t type, uint16_t param, QuabBlockCoding* coding, uint8_t* decoded) {
  switch (type) {
    case kFill:
      coding->colour[0] = static_cast<uint8_t>(param);
      std::memset(decoded, param & 255, 64);
      return;
    case kPattern: {
      const int low = param & 255, high = param >> 8;
      coding->colour[0] = static_cast<uint8_t>(low);
      coding->colour[1] = static_cast<uint8_t>(high);
      PatternBlock(samples, low, high, coding->pattern, decoded);
      return;
    }
    case kRun: {
      const int t = param & 255, scan = param >> 8;
      uint8_t v[64];
      RunCutter(samples, scan).Make(t, v);
      RunCoding(v, scan, coding);
      ScanToBlock(v, scan, decoded);
      return;
    }
    case kIntraDct: {
      int32_t F[64];
      IntraTransform(samples, F);
      QuabQuantise(F, kQuabIntraReciprocal[param], coding->coef);
      coding->q = static_cast<uint8_t>(param);
      QuabInverseTransform(coding->coef, kQuabIntraDequant[param], QuabIdctForm::kPut, decoded, 8);
      return;
    }
    default:  // raw
      std::memcpy(coding->colour, samples, 64);
      std::memcpy(decoded, samples, 64);
      return;
  }
}

}  // namespace mox::quab_blocks
