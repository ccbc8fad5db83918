/*
 * Turns a requested frame range, size rules and frame rates into concrete numbers for graphics
 * input. Products of 32-bit values are taken in 64-bit or 128-bit arithmetic so they cannot wrap.
 * SelectFrames gives a 0-based first frame and a count. ScaledSize applies Side to each side, then
 * settles the aspect ratio, halvings and limits. SettleRates fixes the three rates and derives the
 * output frame count and frame time; SourceFrameOf uses those settled rates to map each output
 * frame back to a source frame.
 */
#include "mediaio/gfile/gfile_rules.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace mox::mediaio {

FrameSelection SelectFrames(int32_t start, int32_t end, uint32_t frame_count) {
  // A frame count of 0 counts as 1, so every clamp below has an upper bound of at least its lower
  // bound of 1.
  const int64_t count = std::max<int64_t>(frame_count, 1);
  const int64_t s = std::clamp<int64_t>(start <= 0 ? 1 : start, 1, count);
  // For example, start 3 and end 0 with 10 frames give s 3 and e 10, so the selection is first 2
  // with 8 frames.
  const int64_t e = std::clamp<int64_t>(end <= 0 ? 16777215 : end, 1, count);
  return {static_cast<uint32_t>(s - 1), static_cast<uint32_t>(e >= s ? e - s + 1 : 1)};
}

namespace {

// A side by the rules, or -1 for "keep the aspect ratio".
int64_t Side(int64_t source, int32_t requested) {
  // For example, -1500 gives source x 500 / 1000, half the source, and -2000 gives the source
  // itself.
  if (requested < -1000) return source * (-int64_t{requested} - 1000) / 1000;
  if (requested <= -2) return source * -int64_t{requested};
  if (requested == -1) return -1;
  if (requested == 0) return source;
  return requested;
}

}  // namespace

Size ScaledSize(uint32_t source_width, uint32_t source_height, int32_t requested_width, int32_t requested_height,
                bool halve_width, bool halve_height) {
  int64_t w = Side(source_width, requested_width), h = Side(source_height, requested_height);
  if (w < 0 && h < 0) {
    w = source_width;
    h = source_height;
  } else if (w < 0) {
    // The width follows the height at the source aspect ratio, rounded; a source of height 0 makes
    // the width equal the height.
    w = source_height ? std::llround(double(h) * source_width / source_height) : h;
  } else if (h < 0) {
    h = source_width ? std::llround(double(w) * source_height / source_width) : w;
  }
  if (halve_width) w /= 2;
  if (halve_height) h /= 2;
  w = std::max<int64_t>(w, 1);
  h = std::max<int64_t>(h, 1);
  // Short-circuiting means the area is only computed once both sides are within kMaxPictureSide.
  if (w > kMaxPictureSide || h > kMaxPictureSide || uint64_t(w) * uint64_t(h) * 4 > kMaxPictureBytes) return {};
  return {w, h};
}

FrameRate Reduce(FrameRate r) {
  if (!r.usable()) return {15, 1};
  const uint32_t g = std::gcd(r.num, r.den);
  return {r.num / g, r.den / g};
}

Rates SettleRates(FrameRate source, FrameRate input_override, FrameRate output_asked, uint32_t frames) {
  Rates r;
  r.source = Reduce(source);
  r.input = input_override.usable() ? Reduce(input_override) : r.source;
  r.output = output_asked.usable() ? Reduce(output_asked) : r.input;
  // frames x output / input, at least one; a rate that yields none falls back to the input rate.
  auto count = [&](const FrameRate& out) {
    // frames x num x den is at most 96 bits, hence the 128-bit product.
    const unsigned __int128 n = static_cast<unsigned __int128>(frames) * out.num * r.input.den;
    const unsigned __int128 d = static_cast<unsigned __int128>(out.den) * r.input.num;
    return n / d;
  };
  // For example, 10 frames with input 30/1 and output 1/1 give 10 x 1 / 30 = 0, so the output rate
  // reverts to 30/1 and yields 10 frames.
  if (count(r.output) == 0) r.output = r.input;
  r.output_frames = static_cast<uint32_t>(std::clamp<unsigned __int128>(count(r.output), 1, UINT32_MAX));
  // This is the output frame duration in hundred-thousandths of a second, negated; for example,
  // 25/1 gives -4000.
  r.frame_time = -static_cast<int32_t>(std::min<uint64_t>(uint64_t{100000} * r.output.den / r.output.num, INT32_MAX));
  return r;
}

uint32_t SourceFrameOf(uint64_t k, const Rates& rates, uint32_t frames) {
  // The inverse of count: k x input / output, truncated, then held to the last frame. For example,
  // input 30/1 and output 15/1 map output frame 3 to source frame 6.
  const unsigned __int128 n = static_cast<unsigned __int128>(k) * rates.input.num * rates.output.den;
  const unsigned __int128 d = static_cast<unsigned __int128>(rates.input.den) * rates.output.num;
  const uint64_t s = static_cast<uint64_t>(std::min<unsigned __int128>(n / d, UINT64_MAX));
  return static_cast<uint32_t>(std::min<uint64_t>(s, frames ? frames - 1 : 0));
}

}  // namespace mox::mediaio
