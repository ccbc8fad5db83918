// How the user picks the AVI video coding: a setting text, from the profile or a switch.
//
// Texts (case-insensitive, blanks around ignored): "dib" (or empty: uncompressed bitmaps),
// "rle8" (run-length coded, 8-bit outputs only), "mjpeg" or "mjpeg:<quality 1-100>" (motion JPEG,
// quality 90 unless given). The profile keeps it under section "Moxtools", key "AVICodec".
#pragma once

#include <string_view>

#include "mediaio/avi_out/avi_writer.hpp"

namespace mox::mediaio {

inline constexpr std::string_view kAviCodingSection = "Moxtools";
inline constexpr std::string_view kAviCodingKey = "AVICodec";

// False (and `out` unchanged) for a text that names no coding.
bool ParseAviCoding(std::string_view text, AviVideoCodingChoice* out);

// The coding the profile names, uncompressed bitmaps when it names none or an unknown one.
AviVideoCodingChoice AviCodingFromProfile();

// The coding to write an output of `bits` bits with: run-length coding falls back to uncompressed
// bitmaps for 24-bit outputs.
AviVideoCodingChoice AviCodingForDepth(AviVideoCodingChoice choice, uint32_t bits);

}  // namespace mox::mediaio
