#include "mediaio/flic_out/flic_encode.hpp"

#include <algorithm>
#include <cstring>

namespace mox::flic {
namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void store16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Packets for one line of a delta chunk in units of U bytes (1: byte delta, 2: word delta): the
// units of `cur` that differ from `prev`, as runs and literals with column skips in front. Returns
// the number of packets appended to `out`.
//
// Short gaps of unchanged units inside a changed stretch are sent along in the literal (a gap costs
// U bytes a unit there, a new packet 2 bytes); runs are cut out of a literal once they save bytes.
template <uint32_t U>
uint64_t EncodeLine(const uint8_t* prev, const uint8_t* cur, uint32_t n, std::vector<uint8_t>& out) {
  constexpr uint32_t kMaxSkip = 255 / U;     // units one skip byte can pass
  constexpr uint32_t kMaxLiteral = 127;      // units of one literal packet
  constexpr uint32_t kMaxRun = 128;          // units of one run packet (count -128)
  constexpr uint32_t kMinRun = U == 1 ? 4 : 3;
  constexpr uint32_t kGapMerge = U == 1 ? 2 : 1;
  auto same = [&](uint32_t i) { return std::memcmp(prev + size_t{i} * U, cur + size_t{i} * U, U) == 0; };
  auto equal = [&](uint32_t i, uint32_t j) { return std::memcmp(cur + size_t{i} * U, cur + size_t{j} * U, U) == 0; };

  uint64_t packets = 0;
  uint32_t skip = 0;  // units between the end of the last packet and the next one
  auto emit = [&](int32_t count, const uint8_t* data, size_t bytes) {
    for (; skip > kMaxSkip; skip -= kMaxSkip, ++packets) {
      out.push_back(static_cast<uint8_t>(kMaxSkip * U));
      out.push_back(0);
    }
    out.push_back(static_cast<uint8_t>(skip * U));
    out.push_back(static_cast<uint8_t>(static_cast<int8_t>(count)));
    out.insert(out.end(), data, data + bytes);
    skip = 0;
    ++packets;
  };
  auto literal = [&](uint32_t from, uint32_t to) {
    while (from < to) {
      const uint32_t k = std::min(to - from, kMaxLiteral);
      emit(static_cast<int32_t>(k), cur + size_t{from} * U, size_t{k} * U);
      from += k;
    }
  };

  uint32_t i = 0;
  while (i < n) {
    if (same(i)) {
      ++skip;
      ++i;
      continue;
    }
    // The changed stretch [i, end): it ends where more than kGapMerge unchanged units follow.
    uint32_t end = i + 1, gap = 0;
    for (uint32_t j = i + 1; j < n; ++j) {
      if (!same(j)) {
        gap = 0;
        end = j + 1;
      } else if (++gap > kGapMerge) {
        break;
      }
    }
    uint32_t lit = i, p = i;
    while (p < end) {
      uint32_t r = 1;
      while (p + r < end && r < kMaxRun && equal(p, p + r)) ++r;
      if (r >= kMinRun) {
        literal(lit, p);
        emit(-static_cast<int32_t>(r), cur + size_t{p} * U, U);
        lit = p + r;
      }
      p += r;
    }
    literal(lit, end);
    i = end;
  }
  return packets;
}

}  // namespace

std::vector<uint8_t> EncodeColor(const std::array<uint8_t, 768>& current, const std::array<uint8_t, 768>& next,
                                 bool all) {
  std::vector<uint8_t> out;
  auto changed = [&](uint32_t e) { return all || std::memcmp(&current[3 * e], &next[3 * e], 3) != 0; };
  put16(out, 0);
  uint32_t packets = 0, index = 0;  // index: the entry after the last packet
  for (uint32_t e = 0; e < 256;) {
    if (!changed(e)) {
      ++e;
      continue;
    }
    uint32_t end = e + 1;
    while (end < 256 && changed(end)) ++end;
    out.push_back(static_cast<uint8_t>(e - index));  // at most 255
    out.push_back(static_cast<uint8_t>(end - e));    // 256 entries are stored as 0
    out.insert(out.end(), next.begin() + 3 * e, next.begin() + 3 * end);
    ++packets;
    index = e = end;
  }
  if (packets == 0) return {};
  store16(out, 0, packets);
  return out;
}

DeltaResult EncodeDeltaFlc(std::span<const uint8_t> prev, std::span<const uint8_t> cur, uint32_t width,
                           uint32_t height, uint64_t limit, std::vector<uint8_t>* out) {
  out->clear();
  const size_t area = size_t{width} * height;
  if (prev.size() < area || cur.size() < area || height > 0xFFFF) return DeltaResult::kTooLarge;
  const uint32_t words = width / 2;
  const bool odd = (width & 1) != 0;
  put16(*out, 0);
  uint32_t coded = 0, passed = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* p = prev.data() + size_t{y} * width;
    const uint8_t* c = cur.data() + size_t{y} * width;
    const bool last = odd && p[width - 1] != c[width - 1];
    if (!last && std::memcmp(p, c, size_t{words} * 2) == 0) {
      ++passed;
      continue;
    }
    for (; passed > 0;) {
      const uint32_t n = std::min<uint32_t>(passed, 0x4000);
      put16(*out, 0x10000 - n);
      passed -= n;
    }
    if (last) put16(*out, 0x8000 | c[width - 1]);
    const size_t at = out->size();
    put16(*out, 0);
    const uint64_t packets = EncodeLine<2>(p, c, words, *out);
    if (packets >= 0x4000) return DeltaResult::kTooLarge;  // the top bits would read as an opcode
    store16(*out, at, static_cast<uint32_t>(packets));
    ++coded;
    if (out->size() >= limit) return DeltaResult::kTooLarge;
  }
  if (coded == 0) {
    out->clear();
    return DeltaResult::kUnchanged;
  }
  store16(*out, 0, coded);
  return DeltaResult::kEncoded;
}

DeltaResult EncodeDeltaFli(std::span<const uint8_t> prev, std::span<const uint8_t> cur, uint32_t width,
                           uint32_t height, uint64_t limit, std::vector<uint8_t>* out) {
  out->clear();
  const size_t area = size_t{width} * height;
  if (prev.size() < area || cur.size() < area || height > 0xFFFF) return DeltaResult::kTooLarge;
  auto line_changed = [&](uint32_t y) {
    return std::memcmp(prev.data() + size_t{y} * width, cur.data() + size_t{y} * width, width) != 0;
  };
  uint32_t first = 0;
  while (first < height && !line_changed(first)) ++first;
  if (first == height) return DeltaResult::kUnchanged;
  uint32_t last = height - 1;
  while (!line_changed(last)) --last;
  put16(*out, first);
  put16(*out, last - first + 1);
  for (uint32_t y = first; y <= last; ++y) {
    const size_t at = out->size();
    out->push_back(0);
    const uint64_t packets =
        EncodeLine<1>(prev.data() + size_t{y} * width, cur.data() + size_t{y} * width, width, *out);
    if (packets > 0xFF) return DeltaResult::kTooLarge;
    (*out)[at] = static_cast<uint8_t>(packets);
    if (out->size() >= limit) return DeltaResult::kTooLarge;
  }
  return DeltaResult::kEncoded;
}

bool EncodeByteRun(std::span<const uint8_t> cur, uint32_t width, uint32_t height, uint64_t limit,
                   std::vector<uint8_t>* out) {
  constexpr uint32_t kMaxRun = 127, kMaxLiteral = 128, kMinRun = 3;
  out->clear();
  if (cur.size() < size_t{width} * height) return false;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* c = cur.data() + size_t{y} * width;
    const size_t at = out->size();
    out->push_back(0);
    uint32_t packets = 0;
    auto literal = [&](uint32_t from, uint32_t to) {
      while (from < to) {
        const uint32_t k = std::min(to - from, kMaxLiteral);
        out->push_back(static_cast<uint8_t>(-static_cast<int32_t>(k)));
        out->insert(out->end(), c + from, c + from + k);
        from += k;
        ++packets;
      }
    };
    uint32_t lit = 0, p = 0;
    while (p < width) {
      uint32_t r = 1;
      while (p + r < width && r < kMaxRun && c[p + r] == c[p]) ++r;
      if (r >= kMinRun) {
        literal(lit, p);
        out->push_back(static_cast<uint8_t>(r));
        out->push_back(c[p]);
        ++packets;
        lit = p + r;
      }
      p += r;
    }
    literal(lit, width);
    (*out)[at] = static_cast<uint8_t>(packets <= 0xFF ? packets : 0);
    if (out->size() >= limit) return false;
  }
  return true;
}

}  // namespace mox::flic
