/*
 * Loads PC Paintbrush pictures into a Picture, or only probes their headers. A file is a 128-byte
 * header and scan lines that each hold every plane in turn, raw or run-length coded, with an
 * optional 256-colour palette at the end. ParseHeader checks the layout and the picture's size.
 * LoadPcxBytes bounds the coded data, chooses where the palette comes from and feeds LineReader's
 * decoded bytes line by line into indexed or BGRA pixels, top line first.
 */
#include "mediaio/stills/pcx.hpp"

#include <algorithm>
#include <vector>

#include "foundation/endian.hpp"
#include "mediaio/stills/still_file.hpp"

namespace mox::mediaio {
namespace {

using stills::Fail;

constexpr size_t kHeaderBytes = 128;
// The trailer begins with a 0x0C marker followed by 768 palette bytes.
constexpr size_t kTrailerBytes = 769;  // 0x0C and 256 red, green, blue entries

struct PcxHeader {
  bool rle = true;
  uint32_t bits = 0, planes = 0;
  uint32_t width = 0, height = 0;
  // Bytes per plane per scan line, padding included.
  uint32_t line_bytes = 0;  // per plane

  // Planes multiply the depth: 1 bit in 4 planes is a 4-bit index. Up to 8 bits the picture is
  // indexed, and only 8 bits in 4 planes carries alpha.
  uint32_t source_bits() const { return bits * planes; }
  bool indexed() const { return source_bits() <= 8; }
  bool has_alpha() const { return bits == 8 && planes == 4; }
};

bool ParseHeader(std::span<const uint8_t> b, PcxHeader* h, std::string* error) {
  // Checks the 0x0A marker, a version of at most 5 and an encoding of 0 or 1.
  if (b.size() < kHeaderBytes || b[0] != 0x0A || b[1] > 5 || b[2] > 1)
    return Fail(error, "not a Paintbrush file");
  const uint8_t* p = b.data();
  h->rle = b[2] == 1;
  h->bits = p[3];
  h->planes = p[65];
  // The window is inclusive: x0=0 and x1=9 give a width of 10.
  const uint32_t x0 = load_le16(p + 4), y0 = load_le16(p + 6), x1 = load_le16(p + 8), y1 = load_le16(p + 10);
  h->line_bytes = load_le16(p + 66);
  const uint32_t bits = h->bits, planes = h->planes;
  // Accepted layouts: 8 bits in 1, 3 or 4 planes, 1 bit in 1 to 4 planes, or 2 or 4 bits in one
  // plane.
  const bool ok = (bits == 8 && (planes == 1 || planes == 3 || planes == 4)) ||
                  (bits == 1 && planes >= 1 && planes <= 4) || ((bits == 2 || bits == 4) && planes == 1);
  if (!ok) return Fail(error, "Paintbrush plane layout not supported");
  if (x1 < x0 || y1 < y0) return Fail(error, "Paintbrush picture with no pixels");
  h->width = x1 - x0 + 1;
  h->height = y1 - y0 + 1;
  if (h->width > kMaxPictureSide || h->height > kMaxPictureSide)
    return Fail(error, "Paintbrush picture larger than the largest picture");
  // A plane's line must hold the width's bits: width 10 at 1 bit needs at least 2 bytes.
  if (uint64_t{h->line_bytes} * 8 < uint64_t{h->width} * bits)
    return Fail(error, "Paintbrush line length shorter than the picture's width");
  return true;
}

void Info(const PcxHeader& h, StillInfo* info) {
  info->width = h.width;
  info->height = h.height;
  info->source_bits = h.source_bits();
  info->has_alpha = h.has_alpha();
}

// Delivers the decoded bytes of the picture, line after line (runs may cross lines).
class LineReader {
 public:
  LineReader(std::span<const uint8_t> d, bool rle) : d_(d), rle_(rle) {}
  // Any part of a run not used by this call stays in left_ for the next one, so runs may cross
  // lines.
  bool read(uint8_t* dst, size_t n) {
    size_t k = 0;
    while (k < n) {
      if (left_ > 0) {
        const size_t m = std::min<size_t>(left_, n - k);
        std::fill_n(dst + k, m, value_);
        left_ -= static_cast<uint32_t>(m);
        k += m;
        continue;
      }
      // False when the data ends before n bytes are decoded.
      if (i_ >= d_.size()) return false;
      const uint8_t b = d_[i_++];
      // With coding on, a byte with both top bits set is a count in its low six bits for the
      // following byte; a count of 0 yields nothing.
      if (rle_ && (b & 0xC0) == 0xC0) {
        if (i_ >= d_.size()) return false;
        left_ = b & 0x3F;
        value_ = d_[i_++];
      } else {
        dst[k++] = b;
      }
    }
    return true;
  }

 private:
  std::span<const uint8_t> d_;
  bool rle_;
  size_t i_ = 0;
  uint32_t left_ = 0;
  uint8_t value_ = 0;
};

}  // namespace

bool ProbePcxBytes(std::span<const uint8_t> bytes, StillInfo* info) {
  PcxHeader h;
  if (!ParseHeader(bytes, &h, nullptr)) return false;
  Info(h, info);
  return true;
}

bool LoadPcxBytes(std::span<const uint8_t> bytes, bool load_alpha, Picture* out, std::string* error) {
  PcxHeader h;
  if (!ParseHeader(bytes, &h, error)) return false;
  // Bytes the data can stand for at most (two bytes of a run give 63), checked before the picture
  // is made.
  const uint64_t decoded = uint64_t{h.line_bytes} * h.planes * h.height;
  // ParseHeader has already made sure the file holds the full header.
  const uint64_t coded = bytes.size() - kHeaderBytes;
  // A cheap upper bound that refuses short files before the picture is allocated: 100 coded bytes
  // can give at most 50 × 63 = 3150 bytes.
  if ((h.rle ? (coded + 1) / 2 * 63 : coded) < decoded)
    return Fail(error, "Paintbrush file ends inside its pixel data");
  Picture pic;
  // Pictures of 8 bits or fewer are made indexed.
  if (!pic.Resize(h.width, h.height, h.indexed())) return Fail(error, "Paintbrush picture too large");
  pic.source_bits = h.source_bits();
  pic.has_alpha = load_alpha && h.has_alpha();

  size_t data_end = bytes.size();
  // 8 bits in one plane needs the trailer, marked 0x0C; the pixel data ends before it.
  if (h.source_bits() == 8) {
    if (bytes.size() < kHeaderBytes + kTrailerBytes || bytes[bytes.size() - kTrailerBytes] != 0x0C)
      return Fail(error, "Paintbrush file has no 256-colour palette at its end");
    data_end -= kTrailerBytes;
    // The 768 bytes after the marker are copied into the palette as stored.
    std::copy_n(bytes.data() + data_end + 1, 768, pic.palette.data());
  } else if (h.source_bits() == 1) {
    // For one bit only entry 1 is set, to white; entry 0 keeps what Resize left.
    std::fill_n(pic.palette.data() + 3, 3, uint8_t{0xFF});
  } else if (h.indexed()) {
    // Other indexed depths use the 16-entry palette stored at header offset 16.
    std::copy_n(bytes.data() + 16, 48, pic.palette.data());
  }

  // The decoder sees only the bytes between the header and any trailer.
  LineReader reader(bytes.subspan(kHeaderBytes, data_end - kHeaderBytes), h.rle);
  const size_t bpl = h.line_bytes;
  // One decoded scan line holds every plane, each line_bytes long.
  std::vector<uint8_t> line(bpl * h.planes);
  const uint32_t mask = (1u << h.bits) - 1, per_byte = 8 / h.bits;
  for (uint32_t y = 0; y < h.height; ++y) {
    if (!reader.read(line.data(), line.size()))
      return Fail(error, "Paintbrush file ends inside its pixel data");
    if (h.indexed()) {
      uint8_t* o = pic.pixels.data() + static_cast<size_t>(y) * h.width;
      for (uint32_t x = 0; x < h.width; ++x) {
        const uint32_t shift = 8 - h.bits * (x % per_byte + 1);
        uint32_t v = 0;
        for (uint32_t p = 0; p < h.planes; ++p)
          v |= ((line[p * bpl + x / per_byte] >> shift) & mask) << (p * h.bits);
        o[x] = static_cast<uint8_t>(v);
      }
    } else {
      // Planes are red, green, blue and then alpha; PutBgra gets blue from plane 2.
      const uint8_t* r = line.data();
      for (uint32_t x = 0; x < h.width; ++x) {
        // The alpha plane is used only when it is loaded; otherwise pixels are opaque.
        const uint8_t a = pic.has_alpha ? r[3 * bpl + x] : 0xFF;
        stills::PutBgra(&pic, x, y, r[2 * bpl + x], r[bpl + x], r[x], a);
      }
    }
  }
  *out = std::move(pic);
  return true;
}

bool ProbePcx(const std::string& name, StillInfo* info) {
  std::vector<uint8_t> head;
  // Reads at most kPcxProbeBytes, which the header check needs to be at least 128.
  return stills::ReadFileHead(name, kPcxProbeBytes, &head) && ProbePcxBytes(head, info);
}

bool LoadPcx(const std::string& name, bool load_alpha, Picture* out, std::string* error) {
  std::vector<uint8_t> bytes;
  return stills::ReadWholeFile(name, &bytes, error) && LoadPcxBytes(bytes, load_alpha, out, error);
}

}  // namespace mox::mediaio
