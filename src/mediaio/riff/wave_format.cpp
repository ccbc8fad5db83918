/*
 * Decodes a sound format record into WaveFormat. It reads the fixed fields and, for the extensible
 * tag, the valid-bit count, channel mask and any plain tag carried in the sub-format. For PCM and
 * float it rounds the sample size to whole bytes, checks it, and recomputes block alignment from
 * channels and size instead of keeping the stored value. Other codings keep their fields as
 * written.
 */
#include "mediaio/riff/wave_format.hpp"

#include <cstring>

#include "foundation/endian.hpp"

namespace mox::riff {
namespace {

// Bytes 4-15 of every sub-format that stands for a plain format tag.
constexpr uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool ParseWaveFormat(std::span<const uint8_t> bytes, WaveFormat* format, std::string* error) {
  *format = WaveFormat();
  if (bytes.size() < 14) return fail(error, "sound format record shorter than 14 bytes");
  const uint8_t* p = bytes.data();
  WaveFormat f;
  f.format_tag = static_cast<uint16_t>(load_le16(p));
  f.tag = f.format_tag;
  f.channels = static_cast<uint16_t>(load_le16(p + 2));
  f.rate = load_le32(p + 4);
  f.bytes_per_second = load_le32(p + 8);
  f.block_align = static_cast<uint16_t>(load_le16(p + 12));
  // A 14-byte record has no bits field, so 0 stands for "not given".
  const uint16_t stored_bits = bytes.size() >= 16 ? static_cast<uint16_t>(load_le16(p + 14)) : 0;
  if (f.channels == 0) return fail(error, "sound format with no channels");
  if (f.rate == 0) return fail(error, "sound format with a zero sample rate");

  uint16_t valid = stored_bits;
  if (f.format_tag == kWaveFormatExtensible) {
    if (bytes.size() < 40) return fail(error, "extensible sound format shorter than 40 bytes");
    f.extensible = true;
    const uint16_t samples = static_cast<uint16_t>(load_le16(p + 18));
    f.channel_mask = load_le32(p + 20);
    const uint8_t* guid = p + 24;
    // The sub-format counts as a plain tag only when bytes 2-3 are zero and bytes 4-15 match
    // kSubFormatTail; its first two bytes then become the tag.
    if (load_le16(guid + 2) == 0 && std::memcmp(guid + 4, kSubFormatTail, sizeof kSubFormatTail) == 0)
      f.tag = static_cast<uint16_t>(load_le16(guid));
    // The valid-bit count is used only when it is non-zero and no larger than the stored size.
    valid = samples != 0 && samples <= stored_bits ? samples : stored_bits;
  } else if (stored_bits == 0 && f.block_align % f.channels == 0) {
    // A 14-byte record has no bits field: the block alignment gives the sample size.
    valid = static_cast<uint16_t>(f.block_align / f.channels * 8);
  }

  if (f.tag == kWaveFormatPcm || f.tag == kWaveFormatFloat) {
    // Samples are stored in whole bytes; a 12-bit or 20-bit sample takes the next size up.
    const uint32_t bits = f.extensible ? (stored_bits + 7u) / 8u * 8u : (valid + 7u) / 8u * 8u;
    // PCM takes 8 to 32 bits and float only 32 or 64.
    const bool ok = f.tag == kWaveFormatPcm ? bits >= 8 && bits <= 32 : bits == 32 || bits == 64;
    if (!ok) return fail(error, "sound format with an unsupported sample size");
    const uint32_t align = uint32_t{f.channels} * bits / 8;
    // 65535 channels of 4 bytes would not fit the 16-bit block alignment.
    if (align > 0xFFFF) return fail(error, "sound format with too many channels");
    f.bits = static_cast<uint16_t>(bits);
    // A valid size of 0, or one above the container, falls back to the container size.
    f.valid_bits = valid == 0 || valid > bits ? static_cast<uint16_t>(bits) : valid;
    f.block_align = static_cast<uint16_t>(align);
    f.is_pcm = f.tag == kWaveFormatPcm;
    f.is_float = f.tag == kWaveFormatFloat;
  } else {
    f.bits = stored_bits;
    f.valid_bits = valid;
  }
  *format = f;
  return true;
}

}  // namespace mox::riff
