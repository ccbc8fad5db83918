// How hard a frame is to code, for sharing the bytes of a window of frames: the entropy of its
// samples, over the samples that change for inter frames.
//
// Key frame: H(Y) + H(Cr) + H(Cb) + H(alpha), times 3/2 (integer), where H is the entropy in bytes of
// the histogram of a plane's samples (QuabEntropyBytes). Inter frame: the same sum without the
// factor, each histogram holding only the samples that differ by more than 2 from the same sample
// of the frame before. Chroma counts unless the file is grayscale, alpha when it has one. Every
// plane is taken over its decoding size, the samples the coder codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quab/encode/picture/quab_picture.hpp"

namespace mox {

// Adds the histogram of width x height samples (pitch apart) to `histogram256`; with `before`, only
// the samples that differ from it by more than 2.
void QuabAddSampleHistogram(const uint8_t* plane, const uint8_t* before, uint32_t width, uint32_t height,
                            ptrdiff_t pitch, uint32_t* histogram256);

// The difficulty of `picture`. `before` is the source picture of the frame before it (same
// geometry); null means the all-zero picture the decoder starts from. It is not read for key
// frames. flags: kQuabPictureGrayscale, kQuabPictureAlpha.
int64_t QuabFrameDifficulty(const QuabPicture& picture, const QuabPicture* before, bool key, uint32_t flags);

}  // namespace mox
