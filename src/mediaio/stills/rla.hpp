// Run-length coded RLA pictures: a 740-byte header (16-bit fields big-endian), a table of one
// 32-bit file offset per row, and the rows from the bottom up, each holding the red, green and blue
// channels and then the matte channel, one run-length coded block per channel. The picture is the
// active window; three colour channels of 8 bits are read, and an 8-bit matte channel as alpha.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still.hpp"

namespace mox::mediaio {

// False when the file is not an RLA picture this reader loads (reads only the header).
bool ProbeRla(const std::string& name, StillInfo* info);
bool LoadRla(const std::string& name, bool load_alpha, Picture* out, std::string* error);

// The same on a file image in memory; the probe needs only the first kRlaProbeBytes.
inline constexpr size_t kRlaProbeBytes = 740;
bool ProbeRlaBytes(std::span<const uint8_t> bytes, StillInfo* info);
bool LoadRlaBytes(std::span<const uint8_t> bytes, bool load_alpha, Picture* out, std::string* error);

}  // namespace mox::mediaio
