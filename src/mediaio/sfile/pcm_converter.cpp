/*
 * Decodes source frames from a 64 KiB read-ahead buffer into left and right values, then copies,
 * re-encodes, interpolates or averages them into the output format. The interpolation and
 * averaging state survives between Convert calls, so a caller can ask for any number of frames at
 * a time. Reset clears that state and the read-ahead when the source starts again.
 */
#include "mediaio/sfile/pcm_converter.hpp"

#include <algorithm>
#include <cstring>

namespace mox::mediaio {
namespace {

constexpr size_t kReadAhead = 64 * 1024;

}  // namespace

PcmConverter::PcmConverter(PcmFormat in, PcmFormat out) : in_(in), out_(out), buffer_(kReadAhead) {}

uint64_t PcmConverter::OutputFrames(uint64_t n, uint32_t in_rate, uint32_t out_rate) {
  // E.g. 100 frames from 22050 to 44100 give 200; from 44100 to 22050 they give floor(99 / 2) + 1
  // = 50. The 128-bit product keeps n * rate from overflowing.
  if (n == 0 || in_rate == 0) return 0;
  if (in_rate == out_rate) return n;
  using u128 = unsigned __int128;
  // Interpolating: every output position before the last source frame's end, ceil(n * out / in).
  if (in_rate < out_rate) return static_cast<uint64_t>((u128{n} * out_rate + (in_rate - 1)) / in_rate);
  // Averaging: every output frame whose first source frame exists, floor((n - 1) * out / in) + 1.
  return static_cast<uint64_t>(u128{n - 1} * out_rate / in_rate) + 1;
}

void PcmConverter::Reset() {
  at_ = filled_ = 0;
  source_done_ = started_ = finished_ = next_real_ = false;
  remainder_ = out_index_ = in_index_ = 0;
}

bool PcmConverter::Next(Sample* s, const Pull& pull) {
  const uint32_t fb = in_.frame_bytes();
  // When fewer than one frame is held, the leftover moves to the front and as many whole frames as
  // now fit are pulled.
  if (filled_ - at_ < fb) {
    if (source_done_) return false;
    std::memmove(buffer_.data(), buffer_.data() + at_, filled_ - at_);
    filled_ -= at_;
    at_ = 0;
    const uint64_t want = (buffer_.size() - filled_) / fb * fb;
    const uint64_t got = pull(buffer_.data() + filled_, want);
    filled_ += got;
    // A short pull means the source has ended, and it is not asked again.
    if (got < want) source_done_ = true;
    if (filled_ - at_ < fb) return false;
  }
  const uint8_t* p = buffer_.data() + at_;
  at_ += fb;
  ++in_index_;
  if (in_.bits == 8) {
    // E.g. 8-bit 0 gives -32768 and 255 gives 32512; 16-bit samples are read as little-endian
    // signed values.
    s->l = (p[0] - 128) * 256;
    s->r = in_.channels == 2 ? (p[1] - 128) * 256 : s->l;
  } else {
    s->l = static_cast<int16_t>(p[0] | p[1] << 8);
    s->r = in_.channels == 2 ? static_cast<int16_t>(p[2] | p[3] << 8) : s->l;
  }
  return true;
}

void PcmConverter::Put(uint8_t*& out, Sample s) const {
  // E.g. 8-bit output of -32768 gives 0 and of 32767 gives 255; small negative values truncate
  // toward zero and give 128.
  if (out_.channels == 1) s.l = s.r = (s.l + s.r) / 2;
  if (out_.bits == 8) {
    *out++ = static_cast<uint8_t>(s.l / 256 + 128);
    if (out_.channels == 2) *out++ = static_cast<uint8_t>(s.r / 256 + 128);
  } else {
    *out++ = static_cast<uint8_t>(s.l);
    *out++ = static_cast<uint8_t>(s.l >> 8);
    if (out_.channels == 2) {
      *out++ = static_cast<uint8_t>(s.r);
      *out++ = static_cast<uint8_t>(s.r >> 8);
    }
  }
}

uint64_t PcmConverter::Convert(uint8_t* out, uint64_t frames, const Pull& pull) {
  uint64_t made = 0;
  const uint64_t in_rate = in_.rate, out_rate = out_.rate;
  if (in_ == out_) {
    // Nothing to convert: what was read ahead, then straight from the source.
    const uint32_t fb = in_.frame_bytes();
    // Bytes already read ahead go out first, so nothing pulled by an earlier Next is lost.
    const uint64_t held = std::min<uint64_t>((filled_ - at_) / fb, frames);
    std::memcpy(out, buffer_.data() + at_, static_cast<size_t>(held * fb));
    at_ += static_cast<size_t>(held * fb);
    made = held;
    if (made < frames && !source_done_) {
      const uint64_t want = (frames - made) * fb;
      const uint64_t got = pull(out + made * fb, want);
      if (got < want) source_done_ = true;
      made += got / fb;
    }
    return made;
  }
  if (in_rate == out_rate) {
    Sample s;
    while (made < frames && Next(&s, pull)) {
      Put(out, s);
      ++made;
    }
    return made;
  }
  if (in_rate < out_rate) {
    // Interpolation: output frame k lies between source frames i and i + 1, at remainder_ / out_rate.
    while (made < frames && !finished_) {
      if (!started_) {
        started_ = true;
        if (!Next(&cur_, pull)) {
          finished_ = true;
          break;
        }
        next_real_ = Next(&next_, pull);
        if (!next_real_) next_ = cur_;
      }
      // w is the output's place between cur_ and next_ in 1/1024 steps. From 22050 to 44100,
      // remainder_ runs 0 then 22050, so w is 0 and then 512, the midpoint.
      const int32_t w = static_cast<int32_t>((remainder_ << 10) / out_rate);
      Put(out, Sample{cur_.l + (((next_.l - cur_.l) * w) >> 10), cur_.r + (((next_.r - cur_.r) * w) >> 10)});
      ++made;
      remainder_ += in_rate;
      if (remainder_ >= out_rate) {
        remainder_ -= out_rate;
        // The last source frame is paired with itself; once its span is passed, no more output is
        // made, which matches OutputFrames.
        if (!next_real_) {
          finished_ = true;  // past the last source frame
          break;
        }
        cur_ = next_;
        next_real_ = Next(&next_, pull);
        if (!next_real_) next_ = cur_;
      }
    }
    return made;
  }
  // Averaging: output frame k takes source frames ceil(k * in / out) up to ceil((k + 1) * in / out).
  while (made < frames && !finished_) {
    // E.g. from 44100 to 32000, frame 0 ends at ceil(44100 / 32000) = 2 and frame 1 at ceil(88200
    // / 32000) = 3, so they take two source frames and then one.
    const unsigned __int128 end_num = static_cast<unsigned __int128>(out_index_ + 1) * in_rate + (out_rate - 1);
    const uint64_t end = static_cast<uint64_t>(end_num / out_rate);
    int64_t l = 0, r = 0;
    int64_t n = 0;
    Sample s;
    while (in_index_ < end && Next(&s, pull)) {
      l += s.l;
      r += s.r;
      ++n;
    }
    if (n == 0) {
      finished_ = true;
      break;
    }
    // The mean truncates toward zero.
    Put(out, Sample{static_cast<int32_t>(l / n), static_cast<int32_t>(r / n)});
    ++made;
    ++out_index_;
    if (in_index_ < end) finished_ = true;  // the source ended inside this frame
  }
  return made;
}

}  // namespace mox::mediaio
