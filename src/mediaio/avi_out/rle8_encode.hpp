// Run-length coding of 8-bit pictures as a bitmap stores them (rows bottom to top), every frame
// whole: runs of one value, literal runs of 3 to 255 values (padded to an even length), an
// end-of-row code after each row but the last, and an end-of-picture code. No move codes, so a
// decoder needs nothing of the frame before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mox::mediaio {

// Appends the coded picture (`width` x `height` indexes, rows top to bottom, `pitch` bytes apart) to
// `out`: at most 2 x width x height + 2 x height bytes.
void EncodeRle8(const uint8_t* pixels, uint32_t width, uint32_t height, size_t pitch, std::vector<uint8_t>* out);

}  // namespace mox::mediaio
