#include "mediaio/stills_out/pcx_out.hpp"

#include <algorithm>
#include <vector>

#include "mediaio/stills_out/still_sink.hpp"

namespace mox::mediaio {
namespace {

// Run-length codes one scan line: a run of 2..63 equal bytes, or a single byte of 0xC0 or more,
// becomes a count byte (0xC0 | n) and the value; other single bytes stand for themselves.
void EncodeLine(const uint8_t* line, uint32_t n, std::vector<uint8_t>* out) {
  out->clear();
  for (uint32_t i = 0; i < n;) {
    const uint8_t v = line[i];
    uint32_t run = 1;
    while (i + run < n && run < 63 && line[i + run] == v) ++run;
    if (run > 1 || v >= 0xC0) out->push_back(static_cast<uint8_t>(0xC0 | run));
    out->push_back(v);
    i += run;
  }
}

}  // namespace

bool SavePcx(const std::string& name, const Picture& picture, const StillSaveOptions&, std::string* error) {
  using stills_out::StillSink;
  if (!stills_out::CheckPicture(picture, name, error)) return false;
  if (!picture.indexed) {
    return stills_out::SaveFailed(error, name, "Paintbrush files are written from 8-bit pictures only");
  }
  // Scan lines hold an even number of bytes; an odd width gets a zero pad byte.
  const uint32_t line_bytes = (picture.width + 1) & ~1u;
  uint8_t header[128] = {};
  header[0] = 10;  // manufacturer
  header[1] = 5;   // version with a 256-colour palette
  header[2] = 1;   // run-length coded
  header[3] = 8;   // bits per pixel per plane
  const uint32_t fields[] = {0, 0, picture.width - 1, picture.height - 1, 72, 72};
  for (int i = 0; i < 6; ++i) {
    header[4 + 2 * i] = static_cast<uint8_t>(fields[i]);
    header[5 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
  }
  header[65] = 1;  // planes
  header[66] = static_cast<uint8_t>(line_bytes);
  header[67] = static_cast<uint8_t>(line_bytes >> 8);
  header[68] = 1;  // colour palette

  StillSink out;
  if (!out.Create(name, false, error)) return false;
  out.Write(header, sizeof header);
  std::vector<uint8_t> line(line_bytes, 0), coded;
  coded.reserve(size_t{line_bytes} * 2);
  for (uint32_t y = 0; y < picture.height && !out.failed(); ++y) {
    const uint8_t* src = picture.pixels.data() + size_t{y} * picture.width;
    std::copy(src, src + picture.width, line.begin());
    EncodeLine(line.data(), line_bytes, &coded);
    out.Write(coded.data(), coded.size());
  }
  out.Put8(0x0C);
  out.Write(picture.palette.data(), picture.palette.size());
  return out.Finish(error);
}

}  // namespace mox::mediaio
