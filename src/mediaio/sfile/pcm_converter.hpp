// Converts PCM between sample rates, sample sizes and channel counts.
//
// Samples are taken one sample frame at a time as a left and right value on a 16-bit scale (8-bit
// samples become (v - 128) * 256; mono gives both the same value). Equal rates pass the frames
// through; a higher source rate averages every source frame that falls into an output frame; a
// lower one interpolates linearly between neighbouring source frames, weighted in 1/1024 steps.
// Output frame k stands for source position k * source rate / output rate, kept as an exact
// fraction, so the two streams never drift apart. Mono output is the mean of left and right;
// 8-bit output is value / 256 + 128.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "mediaio/sfile/sound_source.hpp"

namespace mox::mediaio {

class PcmConverter {
 public:
  // Pulls up to `bytes` source bytes (whole source frames) into `dst`; fewer only at the end.
  using Pull = std::function<uint64_t(uint8_t* dst, uint64_t bytes)>;

  PcmConverter(PcmFormat in, PcmFormat out);

  // Writes up to `frames` output frames; fewer only when the source has run out.
  uint64_t Convert(uint8_t* out, uint64_t frames, const Pull& pull);
  // Forgets everything read ahead: the next Convert starts a new stream.
  void Reset();

  // Output frames that n source frames give: when interpolating, every output position before the
  // end of the last source frame; when averaging, every output frame whose first source frame exists.
  static uint64_t OutputFrames(uint64_t n, uint32_t in_rate, uint32_t out_rate);

 private:
  struct Sample {
    int32_t l, r;
  };
  bool Next(Sample* s, const Pull& pull);
  void Put(uint8_t*& out, Sample s) const;

  PcmFormat in_, out_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, filled_ = 0;
  bool source_done_ = false;

  // Rate conversion state.
  bool started_ = false;
  bool finished_ = false;
  Sample cur_{}, next_{};
  bool next_real_ = false;  // next_ is a source frame, not the last one held
  uint64_t remainder_ = 0;  // position within the current source frame, in 1/out_rate
  uint64_t out_index_ = 0;  // output frames made
  uint64_t in_index_ = 0;   // source frames taken
};

}  // namespace mox::mediaio
