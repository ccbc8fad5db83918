// What every back-end of the sound input delivers: the PCM bytes of its source, in the source's
// own format (8-bit unsigned or 16-bit signed little-endian samples, one or two channels
// interleaved left first), from the start, with its length when known.
#pragma once

#include <cstdint>
#include <string>

namespace mox::mediaio {

struct PcmFormat {
  uint32_t rate = 0;
  uint32_t bits = 16;      // 8 or 16
  uint32_t channels = 2;   // 1 or 2
  uint32_t frame_bytes() const { return bits / 8 * channels; }
  bool operator==(const PcmFormat&) const = default;
};

// A video frame rate, frames per second as num / den; 0 / 0 when the source has no video.
struct VideoRate {
  uint32_t num = 0, den = 0;
  bool usable() const { return num != 0 && den != 0; }
};

class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual PcmFormat format() const = 0;
  // Bytes of PCM from the start to the end of the source (whole sample frames).
  virtual uint64_t length() const = 0;
  // Reads up to `bytes` bytes (a multiple of the frame size) from the current position; fewer only
  // at the end or on a read error.
  virtual uint64_t Read(uint8_t* dst, uint64_t bytes) = 0;
  // Moves to `position` bytes from the start (a multiple of the frame size). False on failure.
  virtual bool Seek(uint64_t position) = 0;
  // The rate of the file's video, which turns frame numbers into times.
  virtual VideoRate video_rate() const { return {}; }
  // The record's kind name and source kind.
  virtual const char* kind_name() const = 0;
  virtual int32_t kind() const = 0;
};

// Reads and drops bytes up to `position` from the start: for sources that cannot jump.
bool SeekByReading(SoundSource& source, uint64_t from, uint64_t position);

// A source that decodes its way through the file: it seeks by going back to the start when it has
// to and reading forward from there. Read keeps at_ up to date.
class SequentialSource : public SoundSource {
 public:
  bool Seek(uint64_t position) final {
    if (position < at_) {
      if (!Restart()) return false;
      at_ = 0;
    }
    return SeekByReading(*this, at_, position);
  }

 protected:
  // Back to the first byte of the source.
  virtual bool Restart() = 0;
  uint64_t at_ = 0;  // bytes read from the start
};

}  // namespace mox::mediaio
