#include "mediaio/sfile/sound_selection.hpp"

#include <algorithm>

namespace mox::mediaio {
namespace {

using u128 = unsigned __int128;

// A time in seconds as an exact fraction.
struct Seconds {
  u128 num = 0, den = 1;
};

Seconds TimeOf(int32_t value, bool is_end, VideoRate video) {
  if (value >= 0) return {static_cast<u128>(value), 1000};
  const uint64_t n = static_cast<uint64_t>(-int64_t{value});
  if (!video.usable()) return {n, 1000};
  return {static_cast<u128>(is_end ? n : n - 1) * video.den, video.num};
}

// Whole sample frames in a time, floored.
uint64_t FramesIn(Seconds t, uint32_t rate) {
  const u128 frames = t.num * rate / t.den;
  return frames > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(frames);
}

}  // namespace

SoundSelection SelectSound(const PcmFormat& format, uint64_t length, VideoRate video, int32_t start, int32_t end) {
  const uint64_t fb = format.frame_bytes();
  const uint64_t frames = length / fb;
  const Seconds from = TimeOf(start, false, video);
  const uint64_t first = std::min(FramesIn(from, format.rate), frames);
  uint64_t count = frames - first;
  if (start != 0 || end != 0) {
    const Seconds to = TimeOf(end, true, video);
    // The end limits the length when it is not before the start.
    if (to.num * from.den >= from.num * to.den) {
      const Seconds span{to.num * from.den - from.num * to.den, to.den * from.den};
      count = std::min(count, FramesIn(span, format.rate));
    }
  }
  return {first * fb, count * fb};
}

}  // namespace mox::mediaio
