// PCM stored as one stretch of a file: raw PCM files and the data of WAV files.
#pragma once

#include <memory>
#include <string>

#include "mediaio/sfile/sound_source.hpp"
#include "platform/file.hpp"

namespace mox::mediaio {

class FileSource final : public SoundSource {
 public:
  // `bytes` from `offset`, cut to what the file holds and to whole sample frames.
  FileSource(platform::File file, uint64_t offset, uint64_t bytes, PcmFormat format, const char* kind_name);

  PcmFormat format() const override { return format_; }
  uint64_t length() const override { return bytes_; }
  uint64_t Read(uint8_t* dst, uint64_t bytes) override;
  bool Seek(uint64_t position) override;
  const char* kind_name() const override { return kind_name_; }
  int32_t kind() const override;

 private:
  platform::File file_;
  uint64_t offset_, bytes_, at_ = 0;
  PcmFormat format_;
  const char* kind_name_;
};

// A raw PCM file: rate raw_format / 8, bit 0 stereo, bit 1 16-bit, from `offset` (limited to the
// file's size - 1). Null when the file does not open or the rate is 0.
std::unique_ptr<SoundSource> OpenRawPcm(const std::string& name, int32_t raw_format, uint64_t offset);

}  // namespace mox::mediaio
