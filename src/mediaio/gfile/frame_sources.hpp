// The back-ends graphics input builds itself: Kivo and Quab movies, sound-only files, and still
// pictures (one frame from a loader).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

// Null when the file is not a Kivo movie.
std::unique_ptr<FrameSource> OpenKivoFrames(const std::string& name);
// Null when the file is not a Quab movie.
std::unique_ptr<FrameSource> OpenQuabFrames(const std::string& name);
// A black 4 x 4 8-bit picture for every fifteenth of a second of `sound_bytes` at the sound's
// `bytes_per_second`.
std::unique_ptr<FrameSource> SoundOnlyFrames(uint64_t sound_bytes, uint64_t bytes_per_second);
// One frame, loaded when first asked for.
using StillLoader = std::function<bool(Picture* out, std::string* error)>;
std::unique_ptr<FrameSource> StillFrames(uint32_t width, uint32_t height, uint32_t source_bits, bool has_alpha,
                                         StillLoader load);

}  // namespace mox::mediaio
