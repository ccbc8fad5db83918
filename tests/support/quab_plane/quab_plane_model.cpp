/*
 * Models decoding a plane of 8x8 block codings into samples, and generates random codings for it.
 * ModelDecode walks the blocks row by row. It rebuilds each from the previous plane (types 0, 2,
 * 4, 7) or from its own data through IntraSamples, and marks changed areas in an optional mask. A
 * type 1 block on an even row writes a doubled 16x16 area, so the model skips the three blocks it
 * covers. RandomCodings picks types per row and RandomBlock fills in their fields.
 */
#include "quab_plane_model.hpp"

#include <algorithm>
#include <cstring>

#include "quab/common/quab_tables.hpp"
#include "quab/common/quab_transform.hpp"
#include "quab/encode/bitstream/quab_bitwriter.hpp"

namespace mox::test {
namespace {

// An 8x8 intra block (run, DCT, fill, pattern, raw); false when the type codes nothing.
bool IntraSamples(int type, const QuabBlockCoding& b, uint8_t* out) {
  switch (type) {
    case 3: {
      int i = 0;
      // A repeat run fills its scan positions with the colour at its first position; otherwise
      // each position takes its own colour. Lengths 10 (repeat) and 53 give colour[0] to positions
      // 0 to 9, and colour[10..62] to the rest. Position 63 then takes colour[63] because the runs
      // stopped at exactly 63.
      for (int s = 0; s < b.run_count && i < 63; ++s) {
        for (int j = 0; j < b.runs[s].length; ++j)
          out[kQuabScan[b.scan][i + j]] = b.runs[s].repeat ? b.colour[i] : b.colour[i + j];
        i += b.runs[s].length;
      }
      if (i == 63) out[kQuabScan[b.scan][63]] = b.colour[63];
      return true;
    }
    case 5: {
      int32_t s[64];
      QuabInverseTransformRaw(b.coef, kQuabIntraDequant[b.q], s);
      // Keeps the low 8 bits: 260 becomes 4 and -1 becomes 255.
      for (int p = 0; p < 64; ++p) out[p] = static_cast<uint8_t>(s[p] & 255);
      return true;
    }
    case 6: std::fill(out, out + 64, b.colour[0]); return true;
    case 8:
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[r * 8 + c] = (b.pattern[r] >> c) & 1 ? b.colour[1] : b.colour[0];
      return true;
    case 9: std::copy(b.colour, b.colour + 64, out); return true;
    default: return false;
  }
}

}  // namespace

void ModelDecode(const QuabPlaneCoding& coding, const ModelPlane& prev, ModelPlane& dst,
                 std::vector<uint8_t>* mask, uint32_t unit, uint32_t mask_pitch) {
  // Partial blocks at the right and bottom edges are never decoded.
  const uint32_t cols = coding.width / 8, rows = coding.height / 8;
  auto mark = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (!mask) return;
    for (uint32_t yy = y; yy < y + h; ++yy)
      for (uint32_t xx = x; xx < x + w; ++xx) (*mask)[(yy / unit) * mask_pitch + xx / unit] = 1;
  };
  auto P = [&](uint32_t x, uint32_t y) -> uint8_t& { return dst.samples[size_t{y} * dst.pitch + x]; };
  auto R = [&](int64_t x, int64_t y) { return prev.samples[static_cast<size_t>(y) * prev.pitch + static_cast<size_t>(x)]; };
  // covered holds the columns where the row above started a type 1 block; the odd row skips that
  // column and the next.
  std::vector<bool> covered(cols + 1, false), next(cols + 1, false);
  for (uint32_t r = 0; r < rows; ++r) {
    const bool odd = r & 1;
    for (uint32_t c = 0; c < cols; ++c) {
      const uint32_t x = c * 8, y = r * 8;
      const QuabBlockCoding& b = coding.blocks[r * size_t{cols} + c];
      if (odd && covered[c]) {
        ++c;
        continue;
      }
      if (b.type == 1) {
        if (!odd) {
          // Set even when the sub type codes nothing, so the row below still skips these columns.
          next[c] = true;
          uint8_t s[64];
          if (IntraSamples(b.sub_type, b, s)) {
            const uint32_t w = std::min<uint32_t>(16, coding.width - x), h = std::min<uint32_t>(16, coding.height - y);
            for (uint32_t yy = 0; yy < h; ++yy)
              for (uint32_t xx = 0; xx < w; ++xx) P(x + xx, y + yy) = s[(yy / 2) * 8 + xx / 2];
            mark(x, y, w, h);
          }
        }
        // The next column is skipped either way; on an odd row a type 1 block writes nothing.
        ++c;
        continue;
      }
      uint8_t s[64];
      switch (b.type) {
        case 0:
          for (int i = 0; i < 64; ++i) s[i] = R(x + i % 8, y + i / 8);
          break;
        case 2:
        case 4:
        case 7: {
          for (int i = 0; i < 64; ++i) s[i] = R(int64_t{x} + b.dx + i % 8, int64_t{y} + b.dy + i / 8);
          if (b.type == 4) {
            QuabBitWriter scratch;
            int16_t res[64];
            // Only the values QuabWriteResidue leaves in res are used, its bits going to a
            // throwaway writer; res[k] adds to position kQuabCoefOrder[k], wrapping modulo 256.
            QuabWriteResidue(scratch, b.residue, b.limit, res);
            for (int k = 0; k < 64; ++k) s[kQuabCoefOrder[k]] = static_cast<uint8_t>(s[kQuabCoefOrder[k]] + res[k]);
          } else if (b.type == 7) {
            int32_t t[64];
            QuabInverseTransformRaw(b.coef, kQuabInterDequant[b.q], t);
            for (int p = 0; p < 64; ++p) s[p] = static_cast<uint8_t>(s[p] + t[p]);
          }
          break;
        }
        default:
          if (!IntraSamples(b.type, b, s)) continue;  // 10-15: untouched
          break;
      }
      for (int i = 0; i < 64; ++i) P(x + i % 8, y + i / 8) = s[i];
      // Type 0 writes samples but leaves the mask alone.
      if (b.type != 0) mark(x, y, 8, 8);
    }
    if (!odd) {
      // After an even row its type 1 starts guard the odd row below; after an odd row nothing
      // carries over.
      covered = next;
    } else {
      covered.assign(cols + 1, false);
    }
    next.assign(cols + 1, false);
  }
}

QuabBlockCoding RandomBlock(std::mt19937& rng, int type, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height, const RandomPlaneOptions& opt) {
  QuabBlockCoding b;
  b.type = static_cast<uint8_t>(type);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto colour = [&]() {
    // Small palettes make repeats and cheap trees likely; sometimes any value.
    int c = rnd(0, 3) == 0 ? rnd(0, 255) : 100 + rnd(0, 7) * 9;
    // Only the full-range draw can give 0; the small palette is 100, 109, and so on up to 163.
    if (opt.old_colours && c == 0) c = 1;
    return static_cast<uint8_t>(c);
  };
  if (type == 1) {
    static const int kSubs[] = {3, 5, 6, 8, 9};
    // The sub type is 10 or 11 with untouched_percent chance, otherwise an intra type; the block
    // is built for it and relabelled as type 1.
    b.sub_type = static_cast<uint8_t>(rnd(0, 99) < opt.untouched_percent ? rnd(10, 11) : kSubs[rnd(0, 4)]);
    QuabBlockCoding sub = RandomBlock(rng, b.sub_type, x, y, width, height, opt);
    sub.type = 1;
    sub.sub_type = b.sub_type;
    return sub;
  }
  if (type == 2 || type == 4 || type == 7) {
    // Any offset whose source block lies inside the plane.
    b.dx = static_cast<int8_t>(rnd(-std::min<int>(15, static_cast<int>(x)), std::min<int>(15, static_cast<int>(width - 8 - x))));
    b.dy = static_cast<int8_t>(rnd(-std::min<int>(15, static_cast<int>(y)), std::min<int>(15, static_cast<int>(height - 8 - y))));
  }
  switch (type) {
    case 3: {
      b.scan = static_cast<uint8_t>(rnd(0, 15));
      for (int i = 0; i < 64; ++i) b.colour[i] = colour();
      int i = 0;
      // A quarter of blocks use only one-long runs. Lengths are capped at 64 - i, so runs total 63
      // or 64, as IntraSamples expects.
      const int maxlen = rnd(0, 3) == 0 ? 1 : 16;
      while (i < 63) {
        QuabRunSegment s;
        s.repeat = rnd(0, 1) == 1;
        s.length = static_cast<uint8_t>(std::min(64 - i, rnd(1, maxlen)));
        b.runs[b.run_count++] = s;
        i += s.length;
      }
      break;
    }
    case 4: {
      // A quarter of the coefficients get a value within mag - 1 of zero, mag being a power of two
      // from 1 to 64.
      const int mag = 1 << rnd(0, 6);
      for (int k = 0; k < 64; ++k)
        if (rnd(0, 3) == 0) b.residue[k] = static_cast<int16_t>(rnd(-mag + 1, mag - 1));
      // Coded indexes 8..11 (and the other second groups) open two planes late.
      for (int k : {8, 9, 10, 11, 28, 29, 30, 31, 48, 49, 50, 51}) b.residue[k] = static_cast<int16_t>(b.residue[k] / 4);
      b.limit = static_cast<uint8_t>(rnd(0, 3) == 0 ? rnd(0, 10) : 127);
      break;
    }
    case 5:
    case 7: {
      b.q = static_cast<uint8_t>(rnd(0, 15));
      b.coef[0] = static_cast<int16_t>(type == 5 ? rnd(0, 2047) : rnd(-1023, 1023));
      // No AC coefficients a quarter of the time, else 1 to 20 draws at random positions; a
      // repeated position keeps its last value.
      const int n = rnd(0, 3) == 0 ? 0 : rnd(1, 20);
      for (int i = 0; i < n; ++i) {
        const int p = rnd(1, 63);
        const int mag = 1 << rnd(0, 10);
        b.coef[p] = static_cast<int16_t>(rnd(-mag, mag));
      }
      break;
    }
    case 6: b.colour[0] = colour(); break;
    case 8:
      b.colour[0] = colour();
      b.colour[1] = colour();
      for (auto& p : b.pattern) p = static_cast<uint8_t>(rnd(0, 255));
      break;
    case 9:
      for (auto& c : b.colour) c = colour();
      break;
    default: break;
  }
  return b;
}

std::vector<QuabBlockCoding> RandomCodings(std::mt19937& rng, uint32_t width, uint32_t height,
                                           const RandomPlaneOptions& opt) {
  const uint32_t cols = width / 8, rows = height / 8;
  std::vector<QuabBlockCoding> v(size_t{cols} * rows);
  std::vector<int> types = {3, 5, 6, 8, 9};
  // Type 0 is listed three times, weighting it over the other inter types.
  if (opt.inter) types.insert(types.end(), {0, 2, 4, 7, 0, 0});
  // Rows of one type now and then (repeat refills), otherwise mixed.
  for (uint32_t r = 0; r < rows; ++r) {
    const int row_mode = std::uniform_int_distribution<int>(0, 5)(rng);
    const int row_type = types[std::uniform_int_distribution<size_t>(0, types.size() - 1)(rng)];
    for (uint32_t c = 0; c < cols; ++c) {
      int t = row_mode == 0 ? row_type : types[std::uniform_int_distribution<size_t>(0, types.size() - 1)(rng)];
      const int roll = std::uniform_int_distribution<int>(0, 99)(rng);
      // Type 1 is chosen only on even rows with room for its 2x2 area, 15% of the time; the
      // codings it covers are still generated but ModelDecode ignores them. Otherwise rolls in the
      // top untouched_percent give type 10 or 11 by parity; with 10, roll 90 gives 10 and 91 gives
      // 11.
      if (opt.scaled && !(r & 1) && c + 1 < cols && r + 1 < rows && roll < 15) t = 1;
      else if (roll >= 100 - opt.untouched_percent) t = 10 + (roll & 1);
      v[r * size_t{cols} + c] = RandomBlock(rng, t, c * 8, r * 8, width, height, opt);
    }
  }
  return v;
}

}  // namespace mox::test
