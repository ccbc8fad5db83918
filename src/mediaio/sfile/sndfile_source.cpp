/*
 * Reads any file libsndfile recognises as interleaved 16-bit PCM, whatever its stored coding,
 * because every read goes through sf_readf_short. OpenSoundFile refuses files with more than two
 * channels, a non-positive rate or a negative frame count. Otherwise it gives the handle to
 * SndfileSource, which owns it and closes it through SndfileCloser. Read and Seek work in whole
 * frames and keep at_, the byte position, in step with the library's position.
 */
#include "mediaio/sfile/sndfile_source.hpp"

#include <sndfile.h>

#include <algorithm>
#include <climits>

#include "moxtools/sfile.h"

namespace mox::mediaio {
namespace {

// Lets unique_ptr close the handle with sf_close.
struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

class SndfileSource final : public SoundSource {
 public:
  // Bits are fixed at 16 to match sf_readf_short. Length in bytes is frames times frame bytes:
  // 1000 stereo frames give 4000 bytes.
  SndfileSource(SNDFILE* file, const SF_INFO& info) : file_(file) {
    format_.rate = static_cast<uint32_t>(info.samplerate);
    format_.bits = 16;
    format_.channels = static_cast<uint32_t>(info.channels);
    length_ = static_cast<uint64_t>(info.frames) * format_.frame_bytes();
  }

  PcmFormat format() const override { return format_; }
  uint64_t length() const override { return length_; }
  const char* kind_name() const override { return ""; }
  int32_t kind() const override { return SFILE_OTHER; }

  uint64_t Read(uint8_t* dst, uint64_t bytes) override {
    const uint32_t fb = format_.frame_bytes();
    // The request is clipped to what remains and floored to whole frames: 10 bytes of stereo ask
    // for 2 frames.
    uint64_t frames = std::min(bytes, length_ - at_) / fb, done = 0;
    while (done < frames) {
      // At most 2^20 frames go to each library call.
      const sf_count_t step = static_cast<sf_count_t>(std::min<uint64_t>(frames - done, 1 << 20));
      // 16-bit samples in host order, which is little-endian here.
      const sf_count_t got = sf_readf_short(file_.get(), reinterpret_cast<short*>(dst + done * fb), step);
      if (got <= 0) break;
      done += static_cast<uint64_t>(got);
      // A short read means the end or an error, so the loop stops instead of asking again.
      if (got < step) break;
    }
    // at_ advances only by the frames actually delivered.
    at_ += done * fb;
    return done * fb;
  }

  bool Seek(uint64_t position) override {
    const uint64_t frame = position / format_.frame_bytes();
    // The frame count must fit sf_count_t before the cast. A failed seek leaves at_ untouched.
    if (frame > LLONG_MAX || sf_seek(file_.get(), static_cast<sf_count_t>(frame), SEEK_SET) < 0) return false;
    at_ = frame * format_.frame_bytes();
    return true;
  }

 private:
  std::unique_ptr<SNDFILE, SndfileCloser> file_;
  PcmFormat format_;
  uint64_t length_ = 0, at_ = 0;
};

}  // namespace

std::unique_ptr<SoundSource> OpenSoundFile(const std::string& name) {
  // The source contract asks for little-endian samples, and short samples come in host order, so
  // builds on other hosts are refused.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "16-bit samples are read in host order");
  SF_INFO info{};
  SNDFILE* file = sf_open(name.c_str(), SFM_READ, &info);
  if (!file) return nullptr;
  if (info.channels < 1 || info.channels > 2 || info.samplerate <= 0 || info.frames < 0) {
    sf_close(file);
    return nullptr;
  }
  return std::make_unique<SndfileSource>(file, info);
}

}  // namespace mox::mediaio
