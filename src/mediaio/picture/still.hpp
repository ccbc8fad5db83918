// Still-image readers: a cheap probe that reads only the header, and a full load.
#pragma once

#include <string>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

struct StillInfo {
  uint32_t width = 0, height = 0;
  uint32_t source_bits = 0;  // bits per pixel the file stores (1, 4, 8, 15, 16, 24, 32)
  bool has_alpha = false;    // the file carries an alpha channel
};

// Every still format provides a pair of functions of these shapes:
//   bool ProbeXxx(const std::string& name, StillInfo* info);      // false: not this format
//   bool LoadXxx(const std::string& name, bool load_alpha, Picture* out, std::string* error);
// A load gives an 8-bit picture for files of 8 bits or fewer (palette exactly as stored) and a
// 32-bit one otherwise; alpha bytes carry the file's alpha only when load_alpha is set and the file
// has it (else 0xFF). Pictures above kMaxPictureSide per side are refused.

}  // namespace mox::mediaio
