/*
 * Decodes the 128-byte Flic header into FlicHeader, rejecting bad magic, empty or oversized
 * pictures and a first frame inside the header. It then derives the frame period from speed and
 * creator.
 */
#include "mediaio/flic/flic_format.hpp"

#include "foundation/endian.hpp"
#include "mediaio/picture/picture.hpp"

namespace mox::flic {

int32_t FramePeriod(bool fli, uint32_t speed, int32_t creator) {
  if (fli) {
    // Speed 5 gives 5000 / 70 = 71 ms, so the period is -7100.
    const uint32_t ms = speed == 0 ? kDefaultMilliseconds : speed * 1000u / 70u;  // speed <= 65535
    return -static_cast<int32_t>((ms == 0 ? 1 : ms) * 100u);
  }
  const uint32_t ms = (speed == 0 || speed > kMaxFlcMilliseconds) ? kDefaultMilliseconds : speed;
  // With speed 200 and creator -20000, -20000 / -100 is 200, so -20000 is returned unchanged.
  if (creator < 0 && creator / -100 == static_cast<int64_t>(speed)) return creator;
  return -static_cast<int32_t>(ms * 100u);
}

bool ParseHeader(std::span<const uint8_t> b, FlicHeader* out) {
  if (b.size() < kHeaderBytes) return false;
  const uint32_t magic = load_le16(&b[4]);
  if (magic != kMagicFli && magic != kMagicFlc) return false;
  FlicHeader h;
  h.fli = magic == kMagicFli;
  h.frames = load_le16(&b[6]);
  h.width = load_le16(&b[8]);
  h.height = load_le16(&b[10]);
  h.depth = load_le16(&b[12]);
  h.speed = h.fli ? load_le16(&b[16]) : load_le32(&b[16]);
  h.creator = static_cast<int32_t>(load_le32(&b[26]));
  // FLI frames always begin right after the header.
  h.first_frame = h.fli ? kHeaderBytes : load_le32(&b[80]);
  if (!h.fli && h.first_frame == 0) h.first_frame = kHeaderBytes;  // writers that leave it empty
  if (h.width == 0 || h.height == 0 || h.width > mediaio::kMaxPictureSide ||
      h.height > mediaio::kMaxPictureSide || h.first_frame < kHeaderBytes)
    return false;
  // FLI periods ignore the creator field.
  h.period = FramePeriod(h.fli, h.speed, h.fli ? 0 : h.creator);
  *out = h;
  return true;
}

}  // namespace mox::flic
