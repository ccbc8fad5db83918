#include "mediaio/stills_out/tga_out.hpp"

#include <vector>

#include "mediaio/stills_out/still_sink.hpp"

namespace mox::mediaio {

bool SaveTga(const std::string& name, const Picture& picture, const StillSaveOptions&, std::string* error) {
  using stills_out::StillSink;
  if (!stills_out::CheckPicture(picture, name, error)) return false;
  StillSink out;
  if (!out.Create(name, false, error)) return false;
  // 18-byte header: no identification field, no colour map, type 2 (uncompressed true colour),
  // origin 0,0, the size, 24 bits, descriptor 0 (no alpha bits, rows from the bottom).
  uint8_t header[18] = {};
  header[2] = 2;
  header[12] = static_cast<uint8_t>(picture.width);
  header[13] = static_cast<uint8_t>(picture.width >> 8);
  header[14] = static_cast<uint8_t>(picture.height);
  header[15] = static_cast<uint8_t>(picture.height >> 8);
  header[16] = 24;
  out.Write(header, sizeof header);
  std::vector<uint8_t> row(size_t{picture.width} * 3);
  for (uint32_t y = picture.height; y-- > 0 && !out.failed();) {
    stills_out::RowAsBgr(picture, y, row.data());
    out.Write(row.data(), row.size());
  }
  return out.Finish(error);
}

}  // namespace mox::mediaio
