/*
 * Reads RLA pictures from a file image in memory. ParseHeader checks the 740-byte header and works
 * out the size and row order from the active window. LoadRlaBytes then walks the table of per-row
 * offsets and, for each row, calls DecodeChannel once per channel; every call advances the same
 * cursor, so a row's channel blocks must lie one after another. Each decoded row is staged channel
 * by channel in one buffer and written to the picture as 32-bit pixels. The entries that take a
 * file name read the header or the whole file and pass the bytes on.
 */
#include "mediaio/stills/rla.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "mediaio/stills/still_file.hpp"

namespace mox::mediaio {
namespace {

using stills::Fail;
using stills::load_be16;
using stills::load_be32;

// The header's fixed size; the table of row offsets starts right after it.
constexpr size_t kHeaderBytes = 740;
// Field offsets in the header.
constexpr size_t kActiveWindow = 8;  // left, right, bottom, top
constexpr size_t kColourChannels = 20, kMatteChannels = 22, kRevision = 26;
constexpr size_t kColourBits = 658, kMatteBits = 662;

// What the loader keeps from the header: the size of the active window, whether the first table
// row is the picture's bottom row, and whether a matte channel is present.
struct RlaHeader {
  uint32_t width = 0, height = 0;
  bool bottom_up = true;
  bool matte = false;
};

// load_be16 yields 0..65535, and the cast through int16_t turns for example 65534 into -2, so
// window coordinates and the revision can be negative.
int32_t Signed16(const uint8_t* p) {
  return static_cast<int16_t>(load_be16(p));
}

bool ParseHeader(std::span<const uint8_t> b, RlaHeader* h, std::string* error) {
  if (b.size() < kHeaderBytes) return Fail(error, "not an RLA file");
  const uint8_t* p = b.data();
  const int32_t revision = Signed16(p + kRevision);
  // The revision also serves as the format check: any value other than -2 or -3 is reported as not
  // an RLA file.
  if (revision != -2 && revision != -3) return Fail(error, "not an RLA file");
  const int32_t left = Signed16(p + kActiveWindow), right = Signed16(p + kActiveWindow + 2);
  const int32_t bottom = Signed16(p + kActiveWindow + 4), top = Signed16(p + kActiveWindow + 6);
  const int32_t colours = Signed16(p + kColourChannels), mattes = Signed16(p + kMatteChannels);
  if (colours != 3) return Fail(error, "RLA file without three colour channels");
  if (load_be16(p + kColourBits) != 8)
    return Fail(error, "RLA colour channels other than 8 bits not supported");
  if (mattes < 0) return Fail(error, "RLA matte channel count is negative");
  if (mattes > 0 && load_be16(p + kMatteBits) != 8)
    return Fail(error, "RLA matte channels other than 8 bits not supported");
  // Sides are inclusive spans, so left 0 and right 639 give 640. The abs lets a window given in
  // reverse order still yield a positive size. Differences of 16-bit values fit in int32, so abs
  // cannot overflow, and left == right gives 1, never 0.
  h->width = static_cast<uint32_t>(std::abs(right - left)) + 1;
  h->height = static_cast<uint32_t>(std::abs(top - bottom)) + 1;
  // Equal bottom and top count as bottom-up; with a single row the order makes no difference.
  h->bottom_up = bottom <= top;
  h->matte = mattes > 0;
  // Checked in the header parse, so the probe also turns down pictures that are too large to load.
  if (h->width > kMaxPictureSide || h->height > kMaxPictureSide)
    return Fail(error, "RLA picture larger than the largest picture");
  return true;
}

void Info(const RlaHeader& h, StillInfo* info) {
  info->width = h.width;
  info->height = h.height;
  info->source_bits = h.matte ? 32 : 24;
  info->has_alpha = h.matte;
}

// Decodes one channel's block (a 16-bit length, then runs) at `at` into `width` bytes; `at` moves
// past the block.
bool DecodeChannel(std::span<const uint8_t> b, uint64_t* at, uint8_t* dst, uint32_t width,
                   std::string* error) {
  // The first test keeps the subtraction from wrapping when a row offset points past the end of
  // the file.
  if (*at > b.size() || b.size() - *at < 2) return Fail(error, "RLA file ends inside a row");
  const uint64_t length = load_be16(b.data() + *at);
  const uint64_t start = *at + 2;
  if (b.size() - start < length) return Fail(error, "RLA file ends inside a row");
  const uint8_t* s = b.data() + start;
  *at = start + length;
  size_t i = 0;
  uint32_t n = 0;
  while (n < width) {
    if (i >= length) return Fail(error, "RLA row holds fewer pixels than the picture's width");
    // A signed count byte: 0..127 repeats the next byte c+1 times, and -1..-128 copies -c literal
    // bytes. For example, a count of 2 writes the next byte three times, and a count of -3 copies
    // the next three bytes.
    const int32_t c = static_cast<int8_t>(s[i++]);
    if (c >= 0) {
      if (i >= length) return Fail(error, "RLA row ends inside a run");
      // A run longer than what remains of the row is clipped rather than rejected, so dst never
      // takes more than width bytes.
      const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(c) + 1, width - n);
      std::fill_n(dst + n, count, s[i++]);
      n += count;
    } else {
      const uint32_t count = static_cast<uint32_t>(-c);
      // The whole literal run must lie inside the block even when only part of it is used; i then
      // steps over all of it.
      if (length - i < count) return Fail(error, "RLA row ends inside a run");
      const uint32_t used = std::min(count, width - n);
      std::copy_n(s + i, used, dst + n);
      n += used;
      i += count;
    }
  }
  return true;
}

}  // namespace

bool ProbeRlaBytes(std::span<const uint8_t> bytes, StillInfo* info) {
  RlaHeader h;
  if (!ParseHeader(bytes, &h, nullptr)) return false;
  Info(h, info);
  return true;
}

bool LoadRlaBytes(std::span<const uint8_t> bytes, bool load_alpha, Picture* out, std::string* error) {
  RlaHeader h;
  if (!ParseHeader(bytes, &h, error)) return false;
  // Each row has one 4-byte offset, so the table ends at 740 + 4 x height, computed in 64 bits.
  const uint64_t table_end = kHeaderBytes + uint64_t{4} * h.height;
  if (bytes.size() < table_end) return Fail(error, "RLA file ends inside its row table");
  Picture pic;
  if (!pic.Resize(h.width, h.height, false)) return Fail(error, "RLA picture too large");
  pic.source_bits = h.matte ? 32 : 24;
  // Without load_alpha only three channels are decoded per row, and the matte block is never read.
  pic.has_alpha = load_alpha && h.matte;

  const uint32_t channels = pic.has_alpha ? 4 : 3;
  // One row staged channel by channel: bytes [0,w) hold red, [w,2w) green, [2w,3w) blue and
  // [3w,4w) matte.
  std::vector<uint8_t> row(static_cast<size_t>(h.width) * channels);
  for (uint32_t k = 0; k < h.height; ++k) {
    // Each row is found through its own table entry, so a skipped matte block cannot put later
    // rows out of step.
    uint64_t at = load_be32(bytes.data() + kHeaderBytes + 4 * k);
    // Offsets that point into the header or the table are rejected here; offsets past the end fail
    // in DecodeChannel.
    if (at < table_end) return Fail(error, "RLA row lies inside the header");
    for (uint32_t c = 0; c < channels; ++c)
      if (!DecodeChannel(bytes, &at, row.data() + c * h.width, h.width, error)) return false;
    // With bottom_up, table row 0 goes to the picture's last row: for height 4, k=0 lands at y=3
    // and k=3 at y=0.
    const uint32_t y = h.bottom_up ? h.height - 1 - k : k;
    const uint8_t* r = row.data();
    for (uint32_t x = 0; x < h.width; ++x) {
      const uint8_t a = pic.has_alpha ? r[3 * h.width + x] : 0xFF;
      // PutBgra takes blue, green, red in that order, so the third staged channel comes first.
      stills::PutBgra(&pic, x, y, r[2 * h.width + x], r[h.width + x], r[x], a);
    }
  }
  *out = std::move(pic);
  return true;
}

// The probe reads only the first kRlaProbeBytes; a shorter file fails the size check in
// ParseHeader.
bool ProbeRla(const std::string& name, StillInfo* info) {
  std::vector<uint8_t> head;
  return stills::ReadFileHead(name, kRlaProbeBytes, &head) && ProbeRlaBytes(head, info);
}

bool LoadRla(const std::string& name, bool load_alpha, Picture* out, std::string* error) {
  std::vector<uint8_t> bytes;
  return stills::ReadWholeFile(name, &bytes, error) && LoadRlaBytes(bytes, load_alpha, out, error);
}

}  // namespace mox::mediaio
