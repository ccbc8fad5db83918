// Motion JPEG frames: one baseline or progressive JPEG image per chunk. Frames written without
// their Huffman tables (common in motion JPEG, which relies on the standard tables) get the
// standard tables before the scan.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

// The frame with a segment of the four standard Huffman tables put before its first scan when no
// table segment comes before it; the frame unchanged (an empty vector) when it has tables or its
// markers cannot be followed up to the scan.
std::vector<uint8_t> WithStandardHuffmanTables(std::span<const uint8_t> frame);

// Decodes a frame into `out`, a 32-bit picture already sized: the image's top-left part that fits
// (uncovered pixels black). False when the data is no decodable 1- or 3-component JPEG image, or
// its size passes kMaxPictureSide or kMaxPictureBytes. A frame cut short decodes as far as it goes.
bool DecodeMotionJpeg(std::span<const uint8_t> frame, Picture* out);

}  // namespace mox::mediaio
