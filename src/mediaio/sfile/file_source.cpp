/*
 * Serves PCM that lies as one stretch of a file and reads it at absolute positions. The
 * constructor fixes the stretch, Read walks it in whole sample frames and Seek moves within it.
 * OpenRawPcm builds the format from a packed number and hands the rest of the file to the same
 * class.
 */
#include "mediaio/sfile/file_source.hpp"

#include <algorithm>

#include "moxtools/sfile.h"

namespace mox::mediaio {

FileSource::FileSource(platform::File file, uint64_t offset, uint64_t bytes, PcmFormat format, const char* kind_name)
    : file_(std::move(file)), offset_(offset), format_(format), kind_name_(kind_name) {
  uint64_t size = 0;
  if (!platform::file_size(file_.fd(), &size)) size = 0;
  const uint64_t held = size > offset_ ? size - offset_ : 0;
  // E.g. a 1001-byte file, offset 44 and 4-byte frames: 957 bytes are held, cut to 956. A size
  // that cannot be read counts as 0 bytes.
  bytes_ = std::min(bytes, held) / format_.frame_bytes() * format_.frame_bytes();
}

int32_t FileSource::kind() const { return SFILE_WAVE; }

uint64_t FileSource::Read(uint8_t* dst, uint64_t bytes) {
  const uint64_t n = std::min(bytes, bytes_ - at_);
  uint64_t done = 0;
  while (done < n) {
    // At most 1 GiB goes into one call, so the count fits a size_t; a short read ends the loop.
    const size_t step = static_cast<size_t>(std::min<uint64_t>(n - done, uint64_t{1} << 30));
    const size_t got = platform::file_read_at(file_.fd(), dst + done, step, offset_ + at_ + done);
    done += got;
    if (got < step) break;
  }
  // A trailing partial frame is dropped so at_ stays on a frame boundary; those bytes are read
  // again next time.
  done = done / format_.frame_bytes() * format_.frame_bytes();
  at_ += done;
  return done;
}

bool FileSource::Seek(uint64_t position) {
  if (position > bytes_) return false;
  at_ = position;
  return true;
}

std::unique_ptr<SoundSource> OpenRawPcm(const std::string& name, int32_t raw_format, uint64_t offset) {
  PcmFormat f;
  // E.g. 176403 gives rate 22050, stereo and 16-bit.
  f.rate = static_cast<uint32_t>(raw_format) / 8;
  f.channels = raw_format & 1 ? 2 : 1;
  f.bits = raw_format & 2 ? 16 : 8;
  if (f.rate == 0) return nullptr;
  platform::File file(name.c_str(), platform::OpenMode::kRead);
  if (!file.is_open()) return nullptr;
  uint64_t size = 0;
  if (!platform::file_size(file.fd(), &size) || size == 0) return nullptr;
  offset = std::min(offset, size - 1);
  return std::make_unique<FileSource>(std::move(file), offset, size - offset, f, "Wave");
}

}  // namespace mox::mediaio
