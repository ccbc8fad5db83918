// Paintbrush pictures: 8-bit indexes in one plane with the 256-colour palette at the end of the
// file, 24-bit colour in three planes (32-bit with a fourth, alpha, plane), and 1-, 2- and 4-bit
// indexes in one to four planes with the 16-colour header palette (one plane of 1 bit is black and
// white); uncompressed or run-length coded.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still.hpp"

namespace mox::mediaio {

// False when the file is not a Paintbrush picture this reader loads (reads only the 128-byte
// header).
bool ProbePcx(const std::string& name, StillInfo* info);
bool LoadPcx(const std::string& name, bool load_alpha, Picture* out, std::string* error);

// The same on a file image in memory; the probe needs only the first kPcxProbeBytes.
inline constexpr size_t kPcxProbeBytes = 128;
bool ProbePcxBytes(std::span<const uint8_t> bytes, StillInfo* info);
bool LoadPcxBytes(std::span<const uint8_t> bytes, bool load_alpha, Picture* out, std::string* error);

}  // namespace mox::mediaio
