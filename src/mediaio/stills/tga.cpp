/*
 * Reads Targa pictures from a file image in memory. ParseHeader validates the 18-byte header.
 * LoadTgaBytes then skips the image ID, reads any colour map into the palette, and checks that the
 * data can hold the whole picture before it allocates one. Pixels, raw or run-length coded, go one
 * at a time in file order to a PixelSink. The sink turns the running index into a column and row
 * according to the origin bits and stores either the 8-bit index or a converted 32-bit colour. The
 * sink holds a reference to the header, which must outlive it.
 */
#include "mediaio/stills/tga.hpp"

#include <algorithm>
#include <vector>

#include "foundation/endian.hpp"
#include "mediaio/stills/still_file.hpp"

namespace mox::mediaio {
namespace {

using stills::Fail;

// type keeps the compression bit (8), which rle() tests, while its low three bits give the kind: 1
// mapped, 2 true colour, 3 grey.
struct TgaHeader {
  uint32_t id_bytes = 0;
  uint32_t map_type = 0, type = 0;
  uint32_t map_first = 0, map_entries = 0, map_bits = 0;
  uint32_t width = 0, height = 0, depth = 0;
  uint32_t alpha_bits = 0;
  bool top_origin = false, right_origin = false;

  bool mapped() const { return (type & 7) == 1; }
  bool grey() const { return (type & 7) == 3; }
  bool rle() const { return type >= 9; }
  bool has_alpha() const { return depth == 32 && alpha_bits == 8; }
  // Pixels of 15 bits round up to 2 bytes; 8, 16, 24 and 32 bits give 1, 2, 3 and 4 bytes.
  uint32_t pixel_bytes() const { return (depth + 7) / 8; }
};

bool MapBitsOk(uint32_t bits) {
  return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

bool ParseHeader(std::span<const uint8_t> b, TgaHeader* h, std::string* error) {
  if (b.size() < 18) return Fail(error, "not a Targa file");
  const uint8_t* p = b.data();
  h->id_bytes = p[0];
  h->map_type = p[1];
  h->type = p[2];
  h->map_first = load_le16(p + 3);
  h->map_entries = load_le16(p + 5);
  h->map_bits = p[7];
  h->width = load_le16(p + 12);
  h->height = load_le16(p + 14);
  h->depth = p[16];
  // The low four bits of the descriptor byte count alpha bits; bit 4 puts the origin at the right
  // and bit 5 at the top.
  h->alpha_bits = p[17] & 15;
  h->right_origin = (p[17] & 0x10) != 0;
  h->top_origin = (p[17] & 0x20) != 0;
  // The only accepted types are 1-3 and 9-11. No bit other than 0, 1 and 3 may be set, and
  // clearing bit 3 must leave 1..3, so 0 and 8 are rejected.
  const uint32_t kind = h->type & ~8u;
  if (h->map_type > 1 || (h->type & ~11u) != 0 || kind < 1 || kind > 3)
    return Fail(error, "not a Targa file");
  if (h->map_type == 1 && !MapBitsOk(h->map_bits))
    return Fail(error, "Targa colour map entry size not supported");
  bool ok = false;
  // Mapped pictures need a map and 8-bit indexes, grey pictures need 8 bits, and true colour
  // accepts the same sizes as map entries.
  if (h->mapped())
    ok = h->map_type == 1 && h->map_entries > 0 && h->depth == 8;
  else if (h->grey())
    ok = h->depth == 8;
  else
    ok = MapBitsOk(h->depth);
  if (!ok) return Fail(error, "Targa pixel size not supported");
  // The top two descriptor bits select interleaved row order, which this reader does not undo.
  if ((p[17] & 0xC0) != 0) return Fail(error, "interleaved Targa rows not supported");
  if (h->alpha_bits > h->depth) return Fail(error, "Targa alpha bits exceed the pixel size");
  if (h->width == 0 || h->height == 0) return Fail(error, "Targa picture with no pixels");
  if (h->width > kMaxPictureSide || h->height > kMaxPictureSide)
    return Fail(error, "Targa picture larger than the largest picture");
  return true;
}

void Info(const TgaHeader& h, StillInfo* info) {
  info->width = h.width;
  info->height = h.height;
  info->source_bits = h.depth;
  info->has_alpha = h.has_alpha();
}

// Red, green, blue (and alpha) of a 15-, 16-, 24- or 32-bit value as stored.
void Colour(const uint8_t* s, uint32_t bits, uint8_t rgba[4]) {
  if (bits <= 16) {
    const uint32_t v = load_le16(s);
    rgba[0] = stills::Widen((v >> 10) & 31, 31);
    rgba[1] = stills::Widen((v >> 5) & 31, 31);
    rgba[2] = stills::Widen(v & 31, 31);
    rgba[3] = 0xFF;
  } else {
    rgba[0] = s[2];
    rgba[1] = s[1];
    rgba[2] = s[0];
    rgba[3] = bits == 32 ? s[3] : 0xFF;
  }
}

// Places the n-th pixel in file order at its position in the picture.
class PixelSink {
 public:
  PixelSink(const TgaHeader& h, bool alpha, Picture* out) : h_(h), alpha_(alpha), out_(out) {}
  uint64_t total() const { return uint64_t{h_.width} * h_.height; }
  // Stores the pixel at position `i` of the file's order.
  void put(uint64_t i, const uint8_t* s) const {
    // File order runs row by row from the origin. For example, width 10 and i 23 give row 2,
    // column 3; with a bottom origin and height 8, that row is y 5.
    const uint32_t row = static_cast<uint32_t>(i / h_.width), col = static_cast<uint32_t>(i % h_.width);
    const uint32_t x = h_.right_origin ? h_.width - 1 - col : col;
    const uint32_t y = h_.top_origin ? row : h_.height - 1 - row;
    // 8-bit pictures, mapped and grey, keep the raw byte as a palette index, one byte per pixel.
    if (h_.depth == 8) {
      out_->pixels[static_cast<size_t>(y) * h_.width + x] = s[0];
      return;
    }
    uint8_t c[4];
    Colour(s, h_.depth, c);
    stills::PutBgra(out_, x, y, c[2], c[1], c[0], alpha_ ? c[3] : 0xFF);
  }

 private:
  const TgaHeader& h_;
  bool alpha_;
  Picture* out_;
};

// A packet's header byte holds a count of 1..128 in its low seven bits. With the top bit set, one
// pixel value follows and repeats; otherwise that many values follow. Pixels are counted over the
// whole picture, so packets may cross row ends. A count past the last pixel is clipped.
bool DecodeRle(std::span<const uint8_t> d, const PixelSink& sink, uint32_t bpp, std::string* error) {
  size_t i = 0;
  uint64_t n = 0;
  const uint64_t total = sink.total();
  while (n < total) {
    if (i >= d.size()) return Fail(error, "Targa file ends inside its run-length data");
    const uint32_t head = d[i++];
    const uint64_t count = std::min<uint64_t>((head & 0x7F) + 1, total - n);
    if (head & 0x80) {
      if (d.size() - i < bpp) return Fail(error, "Targa file ends inside its run-length data");
      for (uint64_t k = 0; k < count; ++k) sink.put(n++, d.data() + i);
      i += bpp;
    } else {
      // Divides rather than multiplies, so a large count cannot overflow the check.
      if ((d.size() - i) / bpp < count) return Fail(error, "Targa file ends inside its run-length data");
      for (uint64_t k = 0; k < count; ++k, i += bpp) sink.put(n++, d.data() + i);
    }
  }
  return true;
}

}  // namespace

bool ProbeTgaBytes(std::span<const uint8_t> bytes, StillInfo* info) {
  TgaHeader h;
  if (!ParseHeader(bytes, &h, nullptr)) return false;
  Info(h, info);
  return true;
}

bool LoadTgaBytes(std::span<const uint8_t> bytes, bool load_alpha, Picture* out, std::string* error) {
  TgaHeader h;
  if (!ParseHeader(bytes, &h, error)) return false;
  // The colour map starts after the 18-byte header and the ID field.
  const uint64_t map_offset = 18 + uint64_t{h.id_bytes};
  const uint32_t entry_bytes = (h.map_bits + 7) / 8;
  const uint64_t map_bytes = h.map_type == 1 ? uint64_t{h.map_entries} * entry_bytes : 0;
  const uint64_t data_offset = map_offset + map_bytes;
  if (data_offset > bytes.size()) return Fail(error, "Targa file ends inside its colour map");

  // Pixels the data can hold at most (a run packet stands for up to 128), checked before the
  // picture is made.
  const std::span<const uint8_t> data = bytes.subspan(static_cast<size_t>(data_offset));
  const uint32_t bpp = h.pixel_bytes();
  const uint64_t total = uint64_t{h.width} * h.height;
  // This is an upper bound rounded up: a run packet is 1 + bpp bytes for up to 128 pixels. For
  // example, 100 bytes at bpp 3 allow (100+3)/4 x 128 = 3200 pixels. DecodeRle still checks each
  // packet.
  const uint64_t room = h.rle() ? (data.size() + bpp) / (1 + bpp) * 128 : data.size() / bpp;
  if (room < total)
    return Fail(error, h.rle() ? "Targa file ends inside its run-length data"
                               : "Targa file ends inside its pixel data");

  Picture pic;
  if (!pic.Resize(h.width, h.height, h.depth == 8)) return Fail(error, "Targa picture too large");
  pic.source_bits = h.depth;
  pic.has_alpha = load_alpha && h.has_alpha();
  // Grey pictures get an identity ramp, so each byte reads as its own level.
  if (h.grey()) stills::GreyPalette(&pic, 256);
  if (h.mapped()) {
    // Entries start at palette slot map_first; any that would fall at slot 256 or beyond are not
    // written.
    for (uint32_t i = 0; i < h.map_entries && h.map_first + i < 256; ++i) {
      uint8_t c[4];
      Colour(bytes.data() + map_offset + uint64_t{i} * entry_bytes, h.map_bits, c);
      std::copy_n(c, 3, pic.palette.data() + 3 * (h.map_first + i));
    }
  }

  const PixelSink sink(h, pic.has_alpha, &pic);
  if (h.rle()) {
    if (!DecodeRle(data, sink, bpp, error)) return false;
  } else {
    // Uncompressed pixels are read at i x bpp, inside the room checked above.
    for (uint64_t i = 0; i < sink.total(); ++i) sink.put(i, data.data() + i * bpp);
  }
  *out = std::move(pic);
  return true;
}

bool ProbeTga(const std::string& name, StillInfo* info) {
  std::vector<uint8_t> head;
  return stills::ReadFileHead(name, kTgaProbeBytes, &head) && ProbeTgaBytes(head, info);
}

bool LoadTga(const std::string& name, bool load_alpha, Picture* out, std::string* error) {
  std::vector<uint8_t> bytes;
  return stills::ReadWholeFile(name, &bytes, error) && LoadTgaBytes(bytes, load_alpha, out, error);
}

}  // namespace mox::mediaio
