// Field modes of graphics input: rebuilding a frame from one of its two interlaced fields.
//
// A field mode is 1 (keep the first field: rows 0, 2, 4 ...) or 2 (keep the second: rows 1, 3,
// 5 ...), plus 8 to blend. Every row of the other field becomes (a + b) / 2 of the kept rows above
// and below it; where one of them is missing (the bottom, and the top for the second field) it
// becomes a copy of the one there is. With 8, each kept row is first mixed with its partner row of
// the other field as (3 x kept + other) / 4 (partner: the row below for the first field, the row
// above for the second; the row above for a last row of the first field that has none below), and
// the rebuilt rows average these mixed rows. All channels alike, alpha included, with truncating
// integer arithmetic. Mode 8 alone rebuilds nothing; it raises the vertical softening instead
// (FieldSoftenY). With both 1 and 2 given, the first field is kept.
#pragma once

#include <cstddef>  // picture.hpp uses size_t without including it
#include <cstdint>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

inline constexpr uint32_t kFieldFirst = 1, kFieldSecond = 2, kFieldBlend = 8;
inline constexpr uint32_t kSoftenHalf = 12800;  // half the frame size, in 1/25600

// The field mode of a graphics input flags word: bit 11 gives 1, bit 12 gives 2, bit 13 adds 8.
uint32_t FieldModeFromFlags(uint32_t flags);

// The vertical soften amount to use: at least 12800 (half the height) for mode 8 alone.
uint32_t FieldSoftenY(uint32_t field_mode, uint32_t soften_y);

// Applies the field mode to a picture of two or more rows (pictures of one row, and modes that
// rebuild nothing, are copied). `out` may be `src`; false (out untouched) when `src` is not a
// usable 32-bit picture.
bool ApplyFieldMode(const Picture& src, uint32_t field_mode, Picture* out);

}  // namespace mox::mediaio
