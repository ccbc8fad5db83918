// Targa pictures: colour-mapped (8-bit indexes into a map of 15, 16, 24 or 32-bit entries),
// true-colour (15, 16, 24 or 32 bits) and grey (8 bits), each uncompressed or run-length coded;
// rows from the bottom or the top and columns from the left or the right as the origin bits say.
// A 32-bit picture with 8 alpha bits carries alpha.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still.hpp"

namespace mox::mediaio {

// False when the file is not a Targa picture this reader loads (reads only the 18-byte header).
bool ProbeTga(const std::string& name, StillInfo* info);
bool LoadTga(const std::string& name, bool load_alpha, Picture* out, std::string* error);

// The same on a file image in memory; the probe needs only the first kTgaProbeBytes.
inline constexpr size_t kTgaProbeBytes = 18;
bool ProbeTgaBytes(std::span<const uint8_t> bytes, StillInfo* info);
bool LoadTgaBytes(std::span<const uint8_t> bytes, bool load_alpha, Picture* out, std::string* error);

}  // namespace mox::mediaio
