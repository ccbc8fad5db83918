// Device-independent bitmaps: 1, 4 and 8 bits with a palette (uncompressed or run-length coded in
// 8- and 4-bit runs), 16 bits (5-5-5 or bit fields), 24 bits, 32 bits (plain or bit fields, with
// an alpha mask when the header gives one); rows bottom-up or top-down (negative height); the
// 12-byte core header, the 40-byte header (with masks after it), the 52/56-byte mask headers, the
// 64-byte two-dimension header and the 108/124-byte headers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still.hpp"

namespace mox::mediaio {

// False when the file is not a bitmap this reader loads (reads only the headers).
bool ProbeBmp(const std::string& name, StillInfo* info);
bool LoadBmp(const std::string& name, bool load_alpha, Picture* out, std::string* error);

// The same on a file image in memory; the probe needs only the first kBmpProbeBytes.
inline constexpr size_t kBmpProbeBytes = 14 + 124 + 16;
bool ProbeBmpBytes(std::span<const uint8_t> bytes, StillInfo* info);
bool LoadBmpBytes(std::span<const uint8_t> bytes, bool load_alpha, Picture* out, std::string* error);

}  // namespace mox::mediaio
