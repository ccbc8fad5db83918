/*
 * Reads raw 8-bit frame files. Init parses and checks the header once, fixes the padded frame
 * size, and counts the whole frames the file really holds. ReadFrame then reads any frame directly
 * by number. Open and OpenMemory differ only in where the reader's bytes come from, and both
 * return null when Init fails. period() and rate() derive timing from the stored period.
 */
#include "mediaio/rawframes/raw_frames.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>

#include "foundation/endian.hpp"

namespace mox::mediaio {

bool ParseRawFramesHeader(std::span<const uint8_t> b, RawFramesHeader* out) {
  if (b.size() < kRawFramesHeaderBytes || std::memcmp(b.data(), "RAWB", 4) != 0) return false;
  RawFramesHeader h;
  h.frames = load_le32(&b[4]);
  h.width = load_le32(&b[8]);
  h.height = load_le32(&b[12]);
  h.stored_period = static_cast<int32_t>(load_le32(&b[16]));
  if (h.width == 0 || h.height == 0 || h.width > kMaxPictureSide || h.height > kMaxPictureSide) return false;
  *out = h;
  return true;
}

std::unique_ptr<RawFramesSource> RawFramesSource::Open(const std::string& name) {
  std::unique_ptr<RawFramesSource> s(new RawFramesSource);
  if (!s->file_.open(name.c_str()) || !s->Init()) return nullptr;
  return s;
}

std::unique_ptr<RawFramesSource> RawFramesSource::OpenMemory(std::span<const uint8_t> bytes) {
  std::unique_ptr<RawFramesSource> s(new RawFramesSource);
  s->file_.attach_memory(bytes);
  if (!s->Init()) return nullptr;
  return s;
}

bool RawFramesSource::Init() {
  uint8_t head[kRawFramesHeaderBytes];
  if (!file_.read_exact(0, head, sizeof head) || !ParseRawFramesHeader(head, &header_)) return false;
  frame_bytes_ = uint64_t{row_bytes()} * header_.height;  // at most 16384 x 16384
  // The header check keeps width and height at least 1, so frame_bytes_ is never 0. For example,
  // width 10 pads to 12-byte rows, height 5 makes 60-byte frames, and 170 bytes of file hold 2
  // whole frames, whatever count the header gives.
  const uint64_t whole = (file_.size() - kRawFramesHeaderBytes) / frame_bytes_;
  frames_ = static_cast<uint32_t>(std::min<uint64_t>(header_.frames, whole));
  return true;
}

int32_t RawFramesSource::period() const {
  // Stored positive: 1/100000 s -> negative; stored negative: -milliseconds -> positive.
  const int32_t p = header_.stored_period;
  if (p == INT32_MIN) return INT32_MAX;  // the one value whose negation does not fit
  return -p;
}

FrameRate RawFramesSource::rate() const {
  const int32_t p = period();
  if (p == 0) return {};
  // A stored 5000 becomes -5000, which gives 100000/5000, reduced to 20/1. A stored -40 becomes 40
  // ms, which gives 1000/40, reduced to 25/1.
  const uint32_t num = p < 0 ? 100000u : 1000u;
  const uint32_t den = p < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(p)) : static_cast<uint32_t>(p);
  const uint32_t g = std::gcd(num, den);
  return {num / g, den / g};
}

bool RawFramesSource::ReadFrame(uint32_t index, Picture* out) {
  if (index >= frames_) return false;
  const uint32_t w = header_.width, h = header_.height, stride = row_bytes();
  // An output that already has this frame's 8-bit layout and size is reused as it is; any other
  // output is resized to it.
  if (!(out->width == w && out->height == h && out->indexed && out->pixels.size() == size_t{w} * h) &&
      !out->Resize(w, h, true))
    return false;
  const uint64_t offset = kRawFramesHeaderBytes + uint64_t{index} * frame_bytes_;
  if (stride == w) {
    if (!file_.read_exact(offset, out->pixels.data(), out->pixels.size())) return false;
  } else {
    // Padded rows are read whole into scratch_, and only the first width bytes of each row are
    // copied out.
    scratch_.resize(static_cast<size_t>(frame_bytes_));
    if (!file_.read_exact(offset, scratch_.data(), scratch_.size())) return false;
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(&out->pixels[size_t{y} * w], &scratch_[size_t{y} * stride], w);
  }
  out->source_bits = 8;
  out->has_alpha = false;
  // The grey ramp is written on every read because a reused Picture may still carry another
  // palette.
  for (uint32_t i = 0; i < 256; ++i) out->palette[3 * i] = out->palette[3 * i + 1] = out->palette[3 * i + 2] = uint8_t(i);
  return true;
}

}  // namespace mox::mediaio
