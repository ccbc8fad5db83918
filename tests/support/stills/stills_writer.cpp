/*
 * Builds mediaio::Picture test patterns and encodes them by hand as BMP, Targa, PCX and RLA bytes.
 * IndexedPattern and ColourPattern fill pictures from PatternValue and scale each channel's levels
 * to 8 bits with Widen. The writers read pixels back through Index (one byte per pixel) or Bgra
 * (four bytes: blue, green, red, alpha) and reduce them to the file's depth with Narrow or
 * PackMasks. Each writer emits its header with the Put and Patch helpers, fills in offsets and
 * sizes once they are known, and writes rows in the order the spec's origin flags ask for. When
 * the spec selects run-length coding, the rows go through the matching coder.
 */
#include "support/stills/stills_writer.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace mox::test {
namespace {

using mediaio::Picture;

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t v = x * 0x9E3779B1u ^ (y + seed) * 0x85EBCA77u;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  return v ^ (v >> 12);
}

// The value at (x, y) for a channel with `levels` values: runs, noise or a row with spans of 0.
uint32_t PatternValue(uint32_t x, uint32_t y, uint32_t w, uint32_t levels, uint32_t seed, uint32_t channel) {
  // Rows repeat a cycle of four. Row 0 of each cycle holds runs of 5 equal values that step with
  // y. Row 1 holds non-zero noise except for zeros in [w/4, w/2) and from 3w/4 on, which needs
  // levels ≥ 2. Rows 2 and 3 hold plain noise. With w = 16, row 1 is zero at x = 4 to 7 and 12 to
  // 15.
  switch (y % 4) {
    case 0:
      return (x / 5 + y + channel + seed) % levels;
    case 1:
      if ((x >= w / 4 && x < w / 2) || x >= 3 * w / 4) return 0;
      return (Hash(x, y, seed + channel) % (levels - 1)) + 1;
    default:
      return Hash(x, y, seed + 7 * channel) % levels;
  }
}

// Rounds v from 0..2^bits-1 to 0..255. For bits 5, v = 16 gives (4080 + 15) / 31 = 132.
uint8_t Widen(uint32_t v, uint32_t bits) {
  const uint32_t max = (1u << bits) - 1;
  return static_cast<uint8_t>((uint64_t{v} * 255 + max / 2) / max);
}

// Rounds a byte down to 0..max, inverting Widen: 132 with max 31 gives (4092 + 127) / 255 = 16.
uint32_t Narrow(uint8_t v, uint64_t max) {
  return static_cast<uint32_t>((v * max + 127) / 255);
}

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutBe16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
// The patch helpers overwrite bytes that were already pushed, so the patched range must lie inside
// b.
void PatchLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PatchBe(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// Picture pixels are 4 bytes each (B, G, R, A) for colour pictures and 1 byte each for indexed
// ones.
const uint8_t* Bgra(const Picture& p, uint32_t x, uint32_t y) {
  return p.pixels.data() + (static_cast<size_t>(y) * p.width + x) * 4;
}
uint8_t Index(const Picture& p, uint32_t x, uint32_t y) {
  return p.pixels[static_cast<size_t>(y) * p.width + x];
}

// Packs red, green, blue and alpha bytes into a value of the given masks.
uint32_t PackMasks(const uint8_t* bgra, const std::array<uint32_t, 4>& masks) {
  // Reorders the BGRA bytes into red, green, blue, alpha to match the mask order, and skips zero
  // masks. A green mask of 0x3E0 has shift 5 and max 31, so Narrow(g, 31) lands at bits 5 to 9.
  const uint8_t c[4] = {bgra[2], bgra[1], bgra[0], bgra[3]};
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (!masks[i]) continue;
    const uint32_t shift = std::countr_zero(masks[i]);
    v |= Narrow(c[i], masks[i] >> shift) << shift;
  }
  return v;
}

// Run-length codes one row of 8- or 4-bit indexes in the bitmap way.
void BmpRleRow(std::vector<uint8_t>& o, const std::vector<uint8_t>& row, bool four, bool skips) {
  // Emits encoded runs as (count, value), deltas as 0, 2, dx, 0, absolute stretches as 0, n
  // followed by data padded to even length, and 0, 0 at the end of each line.
  const size_t w = row.size();
  size_t x = 0;
  auto run_at = [&](size_t i) {
    size_t r = 1;
    while (i + r < w && r < 255 && row[i + r] == row[i]) ++r;
    return r;
  };
  while (x < w) {
    // Under skips, zeros that reach the line's end are left to the end-of-line marker. Three or
    // more zeros become a delta of up to 255 columns. One or two zeros fall through to the normal
    // coding.
    if (skips && row[x] == 0) {
      size_t z = 0;
      while (x + z < w && row[x + z] == 0) ++z;
      if (x + z == w) break;  // the line end leaves the rest at 0
      if (z >= 3) {
        const size_t dx = std::min<size_t>(z, 255);
        o.insert(o.end(), {0, 2, static_cast<uint8_t>(dx), 0});
        x += dx;
        continue;
      }
    }
    const size_t r = run_at(x);
    // Three or more equal indexes become an encoded run; in 4-bit mode the value byte holds the
    // index in both nibbles.
    if (r >= 3) {
      o.push_back(static_cast<uint8_t>(r));
      o.push_back(four ? static_cast<uint8_t>(row[x] << 4 | row[x]) : row[x]);
      x += r;
      continue;
    }
    size_t n = 0;
    while (x + n < w && n < 254 && run_at(x + n) < 3 && !(skips && row[x + n] == 0)) ++n;
    // Absolute mode needs at least 3 indexes, so shorter stretches go out as runs of one. n is 0
    // when a lone zero under skips stops the stretch at once, and max(n, 1) still emits that
    // pixel.
    if (n < 3) {
      for (size_t k = 0; k < std::max<size_t>(n, 1); ++k, ++x) {
        o.push_back(1);
        o.push_back(four ? static_cast<uint8_t>(row[x] << 4) : row[x]);
      }
      continue;
    }
    o.push_back(0);
    o.push_back(static_cast<uint8_t>(n));
    const size_t start = o.size();
    for (size_t k = 0; k < n; ++k) {
      if (!four)
        o.push_back(row[x + k]);
      else if (k % 2 == 0)
        o.push_back(static_cast<uint8_t>(row[x + k] << 4));
      else
        o.back() |= row[x + k];
    }
    // Absolute data is padded to even length by bytes written. In 4-bit mode, n = 5 packs into 3
    // bytes and gets one pad byte.
    if ((o.size() - start) % 2) o.push_back(0);
    x += n;
  }
  o.push_back(0);
  o.push_back(0);
}

// Targa pixel of `depth` bits for palette entry or picture pixel colour (red, green, blue, alpha).
void TgaColour(std::vector<uint8_t>& o, uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint32_t depth,
               uint32_t alpha_bits) {
  // At depths up to 16, each channel gets 5 bits: red at bit 10, green at 5, blue at 0. Bit 15 is
  // set only for depth 16 with one alpha bit and alpha ≥ 128. Larger depths are written as B, G,
  // R, plus A at depth 32.
  if (depth <= 16) {
    uint32_t v = Narrow(r, 31) << 10 | Narrow(g, 31) << 5 | Narrow(b, 31);
    if (depth == 16 && alpha_bits == 1 && a >= 128) v |= 0x8000;
    Put16(o, v);
  } else {
    o.insert(o.end(), {b, g, r});
    if (depth == 32) o.push_back(a);
  }
}

// Paintbrush runs over `bytes`.
void PcxRle(std::vector<uint8_t>& o, const uint8_t* s, size_t n) {
  // Runs of up to 63 bytes are written as 0xC0 | count, then the value. A lone byte of 0xC0 or
  // above also needs a count of 1 so that it is not read as a count.
  size_t i = 0;
  while (i < n) {
    size_t r = 1;
    while (i + r < n && r < 63 && s[i + r] == s[i]) ++r;
    if (r > 1 || s[i] >= 0xC0) o.push_back(static_cast<uint8_t>(0xC0 | r));
    o.push_back(s[i]);
    i += r;
  }
}

// RLA runs of one channel of one row (without the length).
std::vector<uint8_t> RlaRle(const std::vector<uint8_t>& s) {
  std::vector<uint8_t> o;
  size_t i = 0;
  while (i < s.size()) {
    size_t r = 1;
    while (i + r < s.size() && r < 128 && s[i + r] == s[i]) ++r;
    if (r >= 2) {
      o.push_back(static_cast<uint8_t>(r - 1));
      o.push_back(s[i]);
      i += r;
      continue;
    }
    size_t n = 1;
    while (i + n < s.size() && n < 128 && !(i + n + 1 < s.size() && s[i + n] == s[i + n + 1])) ++n;
    o.push_back(static_cast<uint8_t>(-static_cast<int>(n)));
    o.insert(o.end(), s.begin() + static_cast<ptrdiff_t>(i), s.begin() + static_cast<ptrdiff_t>(i + n));
    i += n;
  }
  return o;
}

}  // namespace

Picture IndexedPattern(uint32_t w, uint32_t h, uint32_t colours, uint32_t channel_bits, uint32_t seed) {
  Picture p;
  // Indexed picture. Palette entries are formed from i and seed, limited to channel_bits levels
  // and widened. Pixels use colours as levels, so each index is below colours.
  p.Resize(w, h, true);
  p.source_bits = 8;
  const uint32_t levels = 1u << channel_bits;
  for (uint32_t i = 0; i < colours; ++i)
    for (uint32_t c = 0; c < 3; ++c)
      p.palette[3 * i + c] = Widen((i * (37 + 11 * c) + seed * (c + 3)) % levels, channel_bits);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      p.pixels[size_t{y} * w + x] = static_cast<uint8_t>(PatternValue(x, y, w, colours, seed, 0));
  return p;
}

Picture ColourPattern(uint32_t w, uint32_t h, std::array<uint32_t, 4> bits, uint32_t seed) {
  Picture p;
  p.Resize(w, h, false);
  // A channel with 0 bits is filled with 0xFF, so a picture without alpha is opaque.
  p.source_bits = bits[3] ? 32 : 24;
  p.has_alpha = bits[3] != 0;
  const int order[4] = {2, 1, 0, 3};  // red, green, blue, alpha into BGRA
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        uint8_t v = 0xFF;
        if (bits[c]) v = Widen(PatternValue(x, y, w, 1u << bits[c], seed, c), bits[c]);
        p.pixels[(size_t{y} * w + x) * 4 + order[c]] = v;
      }
  return p;
}

std::vector<uint8_t> WriteBmp(const Picture& pic, const BmpSpec& s) {
  // The file size at byte 2 and the pixel offset at byte 10 are written as zero and filled in
  // later.
  std::vector<uint8_t> o = {'B', 'M'};
  Put32(o, 0);
  Put32(o, 0);
  Put32(o, 0);  // pixel offset, patched below
  // A 12-byte core header has 16-bit width and height and 3-byte palette entries.
  const bool core = s.header_bytes == 12;
  const bool fields = s.coding == BmpCoding::kBitFields;
  const bool alpha_fields = fields && s.masks[3] != 0;
  uint32_t compression = 0;
  // RLE uses compression 1 at 8 bits and 2 otherwise. Bit fields use 3, or 6 when an alpha mask is
  // paired with a 40-byte header.
  if (s.coding == BmpCoding::kRle) compression = s.bits == 8 ? 1 : 2;
  if (fields) compression = alpha_fields && s.header_bytes == 40 ? 6 : 3;
  // With palette_entries 0, the palette holds 1 << bits entries, 16 at 4 bits, while the header
  // field itself stays 0.
  const uint32_t entries = s.bits <= 8 ? (s.palette_entries ? s.palette_entries : 1u << s.bits) : 0;
  Put32(o, s.header_bytes);
  if (core) {
    Put16(o, pic.width);
    Put16(o, pic.height);
    Put16(o, 1);
    Put16(o, s.bits);
  } else {
    const size_t start = o.size() - 4;
    Put32(o, pic.width);
    // A negative height marks top-down rows.
    Put32(o, s.top_down ? static_cast<uint32_t>(-static_cast<int32_t>(pic.height)) : pic.height);
    Put16(o, 1);
    Put16(o, s.bits);
    Put32(o, compression);
    Put32(o, 0);
    Put32(o, 2835);
    Put32(o, 2835);
    Put32(o, s.palette_entries);
    Put32(o, 0);
    // Headers of 52 bytes or more carry the masks inside the header: 52 holds three, 56 and above
    // hold four. A 40-byte header with bit fields gets 3 or 4 masks after it, which the resize
    // below leaves in place.
    if (s.header_bytes >= 52) {
      for (uint32_t i = 0; i < std::min<uint32_t>(4, (s.header_bytes - 40) / 4); ++i)
        Put32(o, fields ? s.masks[i] : 0);
    } else if (fields) {
      for (int i = 0; i < (alpha_fields ? 4 : 3); ++i) Put32(o, s.masks[i]);
    }
    const size_t header_end = start + s.header_bytes;
    if (o.size() < header_end) o.resize(header_end, 0);  // colour space and the rest left empty
  }
  // Palette entries are blue, green, red, plus a zero byte except in core headers.
  for (uint32_t i = 0; i < entries; ++i) {
    o.insert(o.end(), {pic.palette[3 * i + 2], pic.palette[3 * i + 1], pic.palette[3 * i]});
    if (!core) o.push_back(0);
  }
  PatchLe32(o, 10, static_cast<uint32_t>(o.size()));

  for (uint32_t r = 0; r < pic.height; ++r) {
    // Rows go bottom-up unless top_down is set.
    const uint32_t y = s.top_down ? r : pic.height - 1 - r;
    if (s.coding == BmpCoding::kRle) {
      std::vector<uint8_t> row(pic.width);
      for (uint32_t x = 0; x < pic.width; ++x) row[x] = Index(pic, x, y);
      BmpRleRow(o, row, s.bits == 4, s.rle_skips);
      continue;
    }
    // Uncoded rows are padded with zeros to a multiple of 4 bytes.
    const size_t start = o.size();
    if (s.bits <= 8) {
      const uint32_t per_byte = 8 / s.bits;
      for (uint32_t x = 0; x < pic.width; ++x) {
        if (x % per_byte == 0) o.push_back(0);
        // Indexes are packed from the MSB: at 4 bits, x = 1 gets shift 8 - 4 × 2 = 0.
        o.back() |= static_cast<uint8_t>(Index(pic, x, y) << (8 - s.bits * (x % per_byte + 1)));
      }
    } else if (s.bits == 24) {
      for (uint32_t x = 0; x < pic.width; ++x) o.insert(o.end(), Bgra(pic, x, y), Bgra(pic, x, y) + 3);
    } else {
      std::array<uint32_t, 4> masks = s.masks;
      // Without bit fields, 16-bit pixels use 5-5-5 masks and 32-bit pixels use 8-8-8, with no
      // alpha.
      if (!fields)
        masks = s.bits == 16 ? std::array<uint32_t, 4>{0x7C00, 0x3E0, 0x1F, 0}
                             : std::array<uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0};
      for (uint32_t x = 0; x < pic.width; ++x) {
        const uint32_t v = PackMasks(Bgra(pic, x, y), masks);
        if (s.bits == 16)
          Put16(o, v);
        else
          Put32(o, v);
      }
    }
    while ((o.size() - start) % 4) o.push_back(0);
  }
  // End-of-bitmap marker after the last row's end-of-line.
  if (s.coding == BmpCoding::kRle) o.insert(o.end(), {0, 1});
  PatchLe32(o, 2, static_cast<uint32_t>(o.size()));
  return o;
}

std::vector<uint8_t> WriteTga(const Picture& pic, const TgaSpec& s) {
  // The low three bits of type give the kind, and kind 1 is colour-mapped. Types 9 and above are
  // run-length coded, which is tested below.
  const uint32_t kind = s.type & 7;
  const bool mapped = kind == 1;
  // The map covers indexes from map_first to 255, so it holds 256 - map_first entries.
  const uint32_t map_entries = mapped ? 256 - s.map_first : 0;
  std::vector<uint8_t> o = {static_cast<uint8_t>(s.id_bytes), mapped ? uint8_t{1} : uint8_t{0},
                            static_cast<uint8_t>(s.type)};
  Put16(o, mapped ? s.map_first : 0);
  Put16(o, map_entries);
  o.push_back(mapped ? static_cast<uint8_t>(s.map_bits) : 0);
  Put16(o, 0);
  Put16(o, 0);
  Put16(o, pic.width);
  Put16(o, pic.height);
  o.push_back(static_cast<uint8_t>(s.depth));
  // The low bits of this byte carry the alpha bit count, bit 4 the right origin and bit 5 the top
  // origin.
  o.push_back(static_cast<uint8_t>(s.alpha_bits | (s.right_origin ? 0x10 : 0) | (s.top_origin ? 0x20 : 0)));
  for (uint32_t i = 0; i < s.id_bytes; ++i) o.push_back(static_cast<uint8_t>('a' + i % 26));
  for (uint32_t i = 0; i < map_entries; ++i) {
    const uint8_t* c = pic.palette.data() + 3 * (s.map_first + i);
    TgaColour(o, c[0], c[1], c[2], 0xFF, s.map_bits, 0);
  }
  // Pixels in the file's order, each as its bytes.
  std::vector<std::vector<uint8_t>> px;
  // Each pixel is kept as its own byte vector, in file order, so run detection compares whole
  // pixels.
  for (uint32_t row = 0; row < pic.height; ++row)
    for (uint32_t col = 0; col < pic.width; ++col) {
      const uint32_t x = s.right_origin ? pic.width - 1 - col : col;
      const uint32_t y = s.top_origin ? row : pic.height - 1 - row;
      std::vector<uint8_t> one;
      if (s.depth == 8)
        one.push_back(Index(pic, x, y));
      else {
        const uint8_t* c = Bgra(pic, x, y);
        TgaColour(one, c[2], c[1], c[0], c[3], s.depth, s.alpha_bits);
      }
      px.push_back(std::move(one));
    }
  if (s.type < 9) {
    for (const auto& p : px) o.insert(o.end(), p.begin(), p.end());
    return o;
  }
  size_t i = 0;
  while (i < px.size()) {
    size_t r = 1;
    while (i + r < px.size() && r < 128 && px[i + r] == px[i]) ++r;
    if (r >= 2) {
      // A run packet has its high bit set and holds count - 1; a raw packet holds count - 1
      // without the bit.
      o.push_back(static_cast<uint8_t>(0x80 | (r - 1)));
      o.insert(o.end(), px[i].begin(), px[i].end());
      i += r;
      continue;
    }
    size_t n = 1;
    while (i + n < px.size() && n < 128 && !(i + n + 1 < px.size() && px[i + n] == px[i + n + 1])) ++n;
    o.push_back(static_cast<uint8_t>(n - 1));
    for (size_t k = 0; k < n; ++k) o.insert(o.end(), px[i + k].begin(), px[i + k].end());
    i += n;
  }
  return o;
}

std::vector<uint8_t> WritePcx(const Picture& pic, const PcxSpec& s) {
  std::vector<uint8_t> o = {0x0A, 5, s.rle ? uint8_t{1} : uint8_t{0}, static_cast<uint8_t>(s.bits)};
  Put16(o, s.x0);
  Put16(o, s.y0);
  Put16(o, s.x0 + pic.width - 1);
  Put16(o, s.y0 + pic.height - 1);
  Put16(o, 72);
  Put16(o, 72);
  // The 48-byte header palette is filled from the picture only when bits × planes is 4 or less;
  // otherwise it is zero.
  const bool small = s.bits * s.planes <= 4;
  for (int i = 0; i < 48; ++i) o.push_back(small ? pic.palette[i] : 0);
  o.push_back(0);
  o.push_back(static_cast<uint8_t>(s.planes));
  // Bytes per line per plane: pixel bits rounded up to whole bytes, plus extra_line_bytes. Width
  // 10 at 1 bit gives 2 plus the extra.
  const uint32_t bpl = (pic.width * s.bits + 7) / 8 + s.extra_line_bytes;
  Put16(o, bpl);
  Put16(o, 1);
  // Pads the header to its fixed 128 bytes.
  o.resize(128, 0);

  std::vector<uint8_t> all;
  for (uint32_t y = 0; y < pic.height; ++y) {
    std::vector<uint8_t> line(size_t{bpl} * s.planes, 0);
    for (uint32_t x = 0; x < pic.width; ++x) {
      // At 8 bits, a single plane holds the index, and multiple planes take red, green, blue and
      // then alpha. Below 8 bits, plane p takes bits p × bits upward of the index, so 1-bit × 4
      // planes splits a 4-bit index across the planes.
      if (s.bits == 8 && s.planes == 1) {
        line[x] = Index(pic, x, y);
      } else if (s.bits == 8) {
        const uint8_t* c = Bgra(pic, x, y);
        const uint8_t v[4] = {c[2], c[1], c[0], c[3]};
        for (uint32_t p = 0; p < s.planes; ++p) line[p * bpl + x] = v[p];
      } else {
        const uint32_t per_byte = 8 / s.bits, mask = (1u << s.bits) - 1;
        const uint32_t shift = 8 - s.bits * (x % per_byte + 1);
        for (uint32_t p = 0; p < s.planes; ++p)
          line[p * bpl + x / per_byte] |=
              static_cast<uint8_t>(((Index(pic, x, y) >> (p * s.bits)) & mask) << shift);
      }
    }
    // With runs_cross_lines, every line is gathered and coded as one stream, so runs can span line
    // ends.
    if (!s.rle)
      o.insert(o.end(), line.begin(), line.end());
    else if (s.runs_cross_lines)
      all.insert(all.end(), line.begin(), line.end());
    else
      PcxRle(o, line.data(), line.size());
  }
  if (s.rle && s.runs_cross_lines) PcxRle(o, all.data(), all.size());
  // An 8-bit single-plane file ends with a 0x0C marker and then the whole picture palette.
  if (s.bits == 8 && s.planes == 1) {
    o.push_back(0x0C);
    o.insert(o.end(), pic.palette.begin(), pic.palette.end());
  }
  return o;
}

std::vector<uint8_t> WriteRla(const Picture& pic, const RlaSpec& s) {
  // 740-byte header, zero-filled, with fields patched in big-endian.
  std::vector<uint8_t> o(740, 0);
  const int32_t left = s.left, right = s.left + static_cast<int32_t>(pic.width) - 1;
  int32_t bottom = s.bottom, top = s.bottom + static_cast<int32_t>(pic.height) - 1;
  // With top_down, bottom and top are swapped in the window.
  if (s.top_down) std::swap(bottom, top);
  const int32_t window[4] = {left, right, bottom, top};
  // Writes the same window at offsets 0 and 8.
  for (int i = 0; i < 4; ++i) {
    PatchBe(o, 2 * i, static_cast<uint32_t>(window[i]), 2);
    PatchBe(o, 8 + 2 * i, static_cast<uint32_t>(window[i]), 2);
  }
  PatchBe(o, 20, 3, 2);
  // The matte channel count is 1 or 0, and the colour channel count at offset 20 is 3.
  PatchBe(o, 22, s.matte ? 1 : 0, 2);
  PatchBe(o, 26, 0xFFFE, 2);
  const char chan[] = "rgb";
  std::copy(chan, chan + 3, o.begin() + 580);
  PatchBe(o, 658, 8, 2);
  PatchBe(o, 662, s.matte ? 8 : 0, 2);
  // A table of 4-byte row offsets follows the header. Each entry is patched with its row's start
  // as that row is written.
  o.resize(740 + 4 * size_t{pic.height}, 0);
  const uint32_t channels = s.matte ? 4 : 3;
  const int order[4] = {2, 1, 0, 3};
  for (uint32_t k = 0; k < pic.height; ++k) {
    PatchBe(o, 740 + 4 * k, static_cast<uint32_t>(o.size()), 4);
    const uint32_t y = s.top_down ? k : pic.height - 1 - k;
    for (uint32_t c = 0; c < channels; ++c) {
      std::vector<uint8_t> plane(pic.width);
      // Channels are taken as red, green, blue, then matte from the BGRA pixels.
      for (uint32_t x = 0; x < pic.width; ++x) plane[x] = Bgra(pic, x, y)[order[c]];
      const std::vector<uint8_t> coded = RlaRle(plane);
      // Each channel of a row is written as a big-endian 16-bit length followed by its RlaRle
      // bytes.
      PutBe16(o, static_cast<uint32_t>(coded.size()));
      o.insert(o.end(), coded.begin(), coded.end());
    }
  }
  return o;
}

}  // namespace mox::test
