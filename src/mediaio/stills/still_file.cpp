/*
 * Implements the file reads and the grey palette shared by the still readers. The whole-file read
 * is capped at kMaxStillFileBytes and leaves the vector empty on failure, while the head read
 * returns whatever prefix the file has.
 */
#include "mediaio/stills/still_file.hpp"

#include "platform/file.hpp"

namespace mox::mediaio::stills {

bool ReadWholeFile(const std::string& name, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  platform::File f(name.c_str(), platform::OpenMode::kRead);
  uint64_t size = 0;
  if (!f.is_open() || !platform::file_size(f.fd(), &size)) return Fail(error, "the file cannot be opened");
  if (size > kMaxStillFileBytes) return Fail(error, "the file is too large for a still picture");
  bytes->resize(static_cast<size_t>(size));
  // A short read counts as a failure, so callers never get a partly filled buffer.
  if (platform::file_read_at(f.fd(), bytes->data(), bytes->size(), 0) != bytes->size()) {
    bytes->clear();
    return Fail(error, "the file cannot be read");
  }
  return true;
}

bool ReadFileHead(const std::string& name, size_t n, std::vector<uint8_t>* bytes) {
  bytes->assign(n, 0);
  platform::File f(name.c_str(), platform::OpenMode::kRead);
  if (!f.is_open()) return false;
  // The vector shrinks to the number of bytes actually read, so a short file gives a short head to
  // the parser's size check.
  bytes->resize(platform::file_read_at(f.fd(), bytes->data(), n, 0));
  return true;
}

void GreyPalette(Picture* p, uint32_t entries) {
  p->palette.fill(0);
  for (uint32_t i = 0; i < entries && i < 256; ++i) {
    // Level i becomes i x 255 / (entries - 1), rounded. For 256 entries this gives i itself; for 2
    // entries it gives 0 and 255.
    const uint8_t v = Widen(i, entries - 1);
    p->palette[3 * i] = p->palette[3 * i + 1] = p->palette[3 * i + 2] = v;
  }
}

}  // namespace mox::mediaio::stills
