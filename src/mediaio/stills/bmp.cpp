/*
 * Loads Windows bitmaps into a Picture, or only probes their headers. ParseHeader checks the file
 * and info headers and settles the colour masks, the palette's size and place, and the picture's
 * size and row order. LoadBmpBytes then bounds-checks the palette and the pixel data, copies the
 * palette into RGB order and hands the pixels to DecodeRle or DecodePlain. Both decoders flip
 * bottom-up rows so that output row 0 is the top line. Pictures of 8 bits or fewer stay indexed;
 * deeper ones become BGRA pixels.
 */
#include "mediaio/stills/bmp.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "foundation/endian.hpp"
#include "mediaio/stills/still_file.hpp"

namespace mox::mediaio {
namespace {

using stills::Fail;

// Compression codes as stored in the info header.
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

struct BmpHeader {
  uint32_t width = 0, height = 0;
  bool top_down = false;
  uint32_t bits = 0;
  uint32_t compression = kRgb;
  uint32_t masks[4] = {};  // red, green, blue, alpha (16 and 32 bits only)
  uint64_t palette_offset = 0;
  uint32_t palette_entries = 0;
  // Info headers store four bytes per palette entry; the core header stores three.
  uint32_t palette_entry_bytes = 4;
  uint64_t data_offset = 0;
  // Used only to trim run-length data.
  uint32_t image_bytes = 0;  // as stored (0 for "not given")
};

// One colour channel of a bit-field pixel.
struct Channel {
  uint32_t mask = 0, shift = 0;
  uint64_t max = 0;
  // The shift is the mask's trailing zeros and max the mask shifted down: 0x03E0 gives shift 5 and
  // max 31. stills::Widen then scales the field by max.
  explicit Channel(uint32_t m) : mask(m), shift(m ? std::countr_zero(m) : 0), max(m ? m >> shift : 0) {}
  uint8_t get(uint32_t v, uint8_t absent) const {
    // A channel with no mask returns the absent value; this gives opaque alpha when there is no
    // alpha mask.
    return max ? stills::Widen((v & mask) >> shift, max) : absent;
  }
};

bool ParseHeader(std::span<const uint8_t> b, BmpHeader* h, std::string* error) {
  // 18 bytes hold the 14-byte file header and the 4-byte header size.
  if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return Fail(error, "not a bitmap file");
  const uint8_t* p = b.data();
  h->data_offset = load_le32(p + 10);
  const uint32_t hsize = load_le32(p + 14);
  // The 12-byte core header has unsigned 16-bit sizes; the other headers have signed 32-bit ones.
  const bool core = hsize == 12;
  if (!core && hsize != 40 && hsize != 52 && hsize != 56 && hsize != 64 && hsize != 108 && hsize != 124)
    return Fail(error, "bitmap header of an unknown size");
  if (b.size() < 14 + uint64_t{hsize}) return Fail(error, "bitmap file ends inside its header");
  const uint8_t* q = p + 14;
  int64_t width = 0, height = 0;
  uint32_t used = 0;
  if (core) {
    width = load_le16(q + 4);
    height = load_le16(q + 6);
    h->bits = load_le16(q + 10);
    h->palette_entry_bytes = 3;
  } else {
    // The signed cast keeps a negative height, which marks top-down rows.
    width = static_cast<int32_t>(load_le32(q + 4));
    height = static_cast<int32_t>(load_le32(q + 8));
    h->bits = load_le16(q + 14);
    h->compression = load_le32(q + 16);
    h->image_bytes = load_le32(q + 20);
    // The count of palette colours used, where 0 means a full palette.
    used = load_le32(q + 32);
  }
  // The palette, and for the 40-byte header the masks, follow the header.
  uint64_t after_header = 14 + uint64_t{hsize};

  const uint32_t bits = h->bits, c = h->compression;
  bool ok = false;
  if (c == kRgb) ok = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (c == kRle8) ok = bits == 8;
  if (c == kRle4) ok = bits == 4;
  // Bit fields need 16 or 32 bits and are refused with the 64-byte header.
  if (c == kBitFields || c == kAlphaBitFields) ok = (bits == 16 || bits == 32) && hsize != 64;
  // The core header has no 16-bit form.
  if (core && bits == 16) ok = false;
  if (!ok) return Fail(error, "bitmap coding or pixel size not supported");

  if (bits == 16 || bits == 32) {
    if (c == kRgb) {
      // Uncompressed 16 and 32 bits use fixed 5-5-5 and 8-8-8 masks with no alpha mask, so such
      // pictures never report alpha.
      const uint32_t rgb16[4] = {0x7C00, 0x03E0, 0x001F, 0};
      const uint32_t rgb32[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0};
      std::copy_n(bits == 16 ? rgb16 : rgb32, 4, h->masks);
    } else {
      // An alpha mask is read with alpha bit fields or with headers of 56 bytes or more; a 52-byte
      // header gives three masks.
      const uint32_t count = c == kAlphaBitFields || hsize >= 56 ? 4 : 3;
      const uint8_t* m = q + 40;
      // A 40-byte header keeps its masks right after it in the file, so the palette offset moves
      // past them. Larger headers hold the masks inside, at offset 40.
      if (hsize == 40) {
        if (b.size() < after_header + 4 * count)
          return Fail(error, "bitmap file ends inside its colour masks");
        after_header += 4 * count;
      }
      for (uint32_t i = 0; i < count; ++i) h->masks[i] = load_le32(m + 4 * i);
      // A missing alpha mask is allowed, but at least one colour mask must be set.
      if (h->masks[0] == 0 && h->masks[1] == 0 && h->masks[2] == 0)
        return Fail(error, "bitmap colour masks are all zero");
    }
  }

  if (width <= 0 || height == 0) return Fail(error, "bitmap with no pixels");
  h->top_down = height < 0;
  // Rows are counted without the sign; the sign only chooses the row order.
  const int64_t rows = height < 0 ? -height : height;
  if (width > kMaxPictureSide || rows > kMaxPictureSide)
    return Fail(error, "bitmap larger than the largest picture");
  h->width = static_cast<uint32_t>(width);
  h->height = static_cast<uint32_t>(rows);

  if (bits <= 8) {
    const uint32_t full = 1u << bits;
    // The core header or a count of 0 means the full 1 << bits entries; larger counts are clamped.
    // With 8 bits, 300 gives 256 and 16 gives 16.
    h->palette_entries = core || used == 0 ? full : std::min(used, full);
  }
  h->palette_offset = after_header;
  return true;
}

void Info(const BmpHeader& h, StillInfo* info) {
  info->width = h.width;
  info->height = h.height;
  info->source_bits = h.bits;
  info->has_alpha = h.masks[3] != 0;
}

// Writes the pixels of run-length coded data (8 or 4 bits per index).
bool DecodeRle(std::span<const uint8_t> d, const BmpHeader& h, Picture* out, std::string* error) {
  // In 4-bit runs each byte holds two indexes, high nibble first.
  const bool four = h.compression == kRle4;
  uint32_t x = 0, line = 0;
  size_t i = 0;
  auto put = [&](uint8_t v) {
    // Pixels past the right edge or the last line are dropped, but x still advances.
    if (x < h.width && line < h.height) {
      // Bitmap lines count from the bottom unless the rows are top-down.
      const uint32_t y = h.top_down ? line : h.height - 1 - line;
      out->pixels[static_cast<size_t>(y) * h.width + x] = v;
    }
    ++x;
  };
  while (line < h.height) {
    // Every code takes two bytes.
    if (d.size() - i < 2) return Fail(error, "bitmap run-length data ends before the end-of-picture mark");
    const uint32_t n = d[i], v = d[i + 1];
    i += 2;
    if (n > 0) {
      // A run repeats one index, or for 4 bits two alternating nibbles, and stops at the right
      // edge: n=5 with v=0x12 gives 1,2,1,2,1.
      for (uint32_t k = 0; k < n && x < h.width; ++k) put(four ? ((k & 1) ? v & 15 : v >> 4) : v);
      continue;
    }
    if (v == 0) {  // end of line
      x = 0;
      ++line;
    } else if (v == 1) {  // end of picture
      break;
    } else if (v == 2) {  // move right and up
      if (d.size() - i < 2) return Fail(error, "bitmap run-length data ends inside a move");
      // The right move is clamped to the width. The upward move is not, and moving past the last
      // line ends the loop.
      x = std::min(x + d[i], h.width);
      line += d[i + 1];
      i += 2;
    } else {  // v indexes as they are, padded to a 16-bit boundary
      // A literal of v indexes takes v bytes in 8-bit runs and (v+1)/2 in 4-bit runs, padded to
      // even. For 8 bits, v=3 takes 3 bytes plus 1 pad; for 4 bits, v=3 takes 2 bytes.
      const size_t bytes = four ? (v + 1) / 2 : v;
      const size_t padded = (bytes + 1) & ~size_t{1};
      if (d.size() - i < bytes) return Fail(error, "bitmap run-length data ends inside a literal run");
      for (uint32_t k = 0; k < v && x < h.width; ++k) {
        const uint8_t byte = d[i + (four ? k / 2 : k)];
        put(four ? ((k & 1) ? byte & 15 : byte >> 4) : byte);
      }
      // Padding is skipped only as far as data remains, so a missing last pad byte is tolerated.
      i += std::min(padded, d.size() - i);
    }
  }
  // Reaching the last line without an end-of-picture mark also counts as success.
  return true;
}

uint64_t Stride(const BmpHeader& h) {
  // Rows are padded to four bytes: width 3 at 24 bits is 72 bits, giving 12 bytes.
  return (uint64_t{h.width} * h.bits + 31) / 32 * 4;
}

// Bytes uncompressed rows need; the last row's padding may be missing.
uint64_t PlainBytes(const BmpHeader& h) {
  // Full strides for every row but the last, plus the unpadded last row: width 3 at 24 bits with 2
  // rows needs 12 + 9 = 21 bytes.
  return Stride(h) * (h.height - 1) + (uint64_t{h.width} * h.bits + 7) / 8;
}

// Relies on the PlainBytes check done by the caller; it does no bounds checks itself.
void DecodePlain(std::span<const uint8_t> d, const BmpHeader& h, bool load_alpha, Picture* out) {
  const uint64_t stride = Stride(h);
  // Without load_alpha the alpha channel has no mask and every pixel comes out opaque.
  const Channel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(load_alpha ? h.masks[3] : 0);
  for (uint32_t r = 0; r < h.height; ++r) {
    const uint8_t* s = d.data() + stride * r;
    const uint32_t y = h.top_down ? r : h.height - 1 - r;
    if (h.bits <= 8) {
      uint8_t* o = out->pixels.data() + static_cast<size_t>(y) * h.width;
      const uint32_t per_byte = 8 / h.bits, mask = (1u << h.bits) - 1;
      for (uint32_t x = 0; x < h.width; ++x) {
        // The leftmost pixel sits in the high bits: at 4 bits x=0 shifts by 4 and x=1 by 0.
        const uint32_t shift = 8 - h.bits * (x % per_byte + 1);
        o[x] = static_cast<uint8_t>((s[x / per_byte] >> shift) & mask);
      }
    } else if (h.bits == 24) {
      // 24-bit pixels are stored blue, green, red, the order PutBgra takes.
      for (uint32_t x = 0; x < h.width; ++x, s += 3) stills::PutBgra(out, x, y, s[0], s[1], s[2], 0xFF);
    } else {
      for (uint32_t x = 0; x < h.width; ++x) {
        const uint32_t v = h.bits == 16 ? load_le16(s + 2 * x) : load_le32(s + 4 * x);
        stills::PutBgra(out, x, y, blue.get(v, 0), green.get(v, 0), red.get(v, 0), alpha.get(v, 0xFF));
      }
    }
  }
}

}  // namespace

bool ProbeBmpBytes(std::span<const uint8_t> bytes, StillInfo* info) {
  BmpHeader h;
  // A null error pointer keeps the probe's failures silent.
  if (!ParseHeader(bytes, &h, nullptr)) return false;
  Info(h, info);
  return true;
}

bool LoadBmpBytes(std::span<const uint8_t> bytes, bool load_alpha, Picture* out, std::string* error) {
  BmpHeader h;
  if (!ParseHeader(bytes, &h, error)) return false;
  // The palette must fit between its offset and the end of the file, entry by entry.
  if (h.palette_entries != 0 &&
      (h.palette_offset > bytes.size() ||
       (bytes.size() - h.palette_offset) / h.palette_entry_bytes < h.palette_entries))
    return Fail(error, "bitmap file ends inside its palette");
  if (h.data_offset >= bytes.size()) return Fail(error, "bitmap pixel data lies past the end of the file");
  std::span<const uint8_t> data = bytes.subspan(static_cast<size_t>(h.data_offset));
  const bool rle = h.compression == kRle8 || h.compression == kRle4;
  // Run-length data is trimmed to the stored image size only when that size is given and smaller
  // than what remains.
  if (rle && h.image_bytes != 0 && h.image_bytes < data.size()) data = data.first(h.image_bytes);

  // Uncompressed data is checked up front; run-length data is bounded inside DecodeRle.
  if (!rle && data.size() < PlainBytes(h)) return Fail(error, "bitmap file ends inside its pixel data");

  Picture pic;
  // Pictures of 8 bits or fewer are made indexed.
  if (!pic.Resize(h.width, h.height, h.bits <= 8)) return Fail(error, "bitmap too large");
  pic.source_bits = h.bits;
  pic.has_alpha = load_alpha && h.masks[3] != 0;
  for (uint32_t i = 0; i < h.palette_entries; ++i) {
    const uint8_t* e = bytes.data() + h.palette_offset + uint64_t{i} * h.palette_entry_bytes;
    // Palette entries are stored blue, green, red and are reordered to red, green, blue.
    pic.palette[3 * i] = e[2];
    pic.palette[3 * i + 1] = e[1];
    pic.palette[3 * i + 2] = e[0];
  }
  if (rle) {
    if (!DecodeRle(data, h, &pic, error)) return false;
  } else {
    DecodePlain(data, h, load_alpha, &pic);
  }
  *out = std::move(pic);
  return true;
}

// Reads at most kBmpProbeBytes, enough for the longest header plus four masks.
bool ProbeBmp(const std::string& name, StillInfo* info) {
  std::vector<uint8_t> head;
  return stills::ReadFileHead(name, kBmpProbeBytes, &head) && ProbeBmpBytes(head, info);
}

bool LoadBmp(const std::string& name, bool load_alpha, Picture* out, std::string* error) {
  std::vector<uint8_t> bytes;
  return stills::ReadWholeFile(name, &bytes, error) && LoadBmpBytes(bytes, load_alpha, out, error);
}

}  // namespace mox::mediaio
