// The arithmetic of graphics input: frame selection, the size rules, rates and the frame that each
// output frame shows. Pure functions over 64-bit numbers.
#pragma once

#include <cstdint>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

struct FrameSelection {
  uint32_t first = 0;   // 0-based first source frame
  uint32_t frames = 1;  // frames selected (at least 1)
};
// start 0 counts as 1, end 0 as 16777215, both limited to the frame count; one frame when the end
// is before the start.
FrameSelection SelectFrames(int32_t start, int32_t end, uint32_t frame_count);

// Size rules for one side: below -1000 thousandths of the source (-r - 1000), -2 to -1000 that
// multiple, 0 the source; -1 (keep the aspect ratio) is settled by ScaledSize.
struct Size {
  int64_t width = 0, height = 0;
};
// Both sides, halvings included; 0 sides (on refusal) when a side would exceed kMaxPictureSide or the
// frame kMaxPictureBytes at 4 bytes a pixel.
Size ScaledSize(uint32_t source_width, uint32_t source_height, int32_t requested_width, int32_t requested_height,
                bool halve_width, bool halve_height);

// Rates reduced by their greatest common divisor; an unusable rate gives 15/1.
FrameRate Reduce(FrameRate r);
struct Rates {
  FrameRate source, input, output;
  uint32_t output_frames = 1;
  int32_t frame_time = 0;  // -(100000 x output den / output num)
};
Rates SettleRates(FrameRate source, FrameRate input_override, FrameRate output_asked, uint32_t frames);

// The source frame (0-based within the selection) that output frame k shows.
uint32_t SourceFrameOf(uint64_t k, const Rates& rates, uint32_t frames);

}  // namespace mox::mediaio
