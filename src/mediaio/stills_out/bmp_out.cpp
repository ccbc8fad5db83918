/*
 * Writes a Picture as an uncompressed BMP through StillSink: the file and information headers, a
 * colour table for 8-bit pictures, then the rows bottom-up. 8-bit rows are copied as indices and
 * 32-bit rows become 24-bit BGR through RowAsBgr. The save options are ignored, and the sink's
 * failure is reported by Finish.
 */
#include "mediaio/stills_out/bmp_out.hpp"

#include <algorithm>
#include <vector>

#include "mediaio/stills_out/still_sink.hpp"

namespace mox::mediaio {

bool SaveBmp(const std::string& name, const Picture& picture, const StillSaveOptions&, std::string* error) {
  using stills_out::StillSink;
  if (!stills_out::CheckPicture(picture, name, error)) return false;
  const bool indexed = picture.indexed;
  const uint32_t bits = indexed ? 8 : 24;
  const uint32_t row_bytes = picture.width * (bits / 8);
  // Rows are padded to 4 bytes: width 5 at 24 bits is 15 bytes, stored in 16.
  const uint32_t stride = (row_bytes + 3) & ~3u;
  const uint32_t table_bytes = indexed ? 256 * 4 : 0;
  // 14-byte file header plus 40-byte information header, then the table.
  const uint32_t data_offset = 14 + 40 + table_bytes;
  const uint32_t image_bytes = stride * picture.height;  // at most 16384 x 49152: fits 32 bits

  StillSink out;
  if (!out.Create(name, false, error)) return false;
  // File header, then the 40-byte information header.
  out.Write("BM", 2);
  out.PutLe32(data_offset + image_bytes);
  out.PutLe32(0);
  out.PutLe32(data_offset);
  out.PutLe32(40);
  out.PutLe32(picture.width);
  out.PutLe32(picture.height);  // positive: bottom-up
  out.PutLe16(1);
  out.PutLe16(bits);
  out.PutLe32(0);  // uncompressed
  out.PutLe32(image_bytes);
  out.PutLe32(2835);  // 72 dots per inch
  out.PutLe32(2835);
  // Colours used: all 256 table entries for an 8-bit picture.
  out.PutLe32(indexed ? 256 : 0);
  out.PutLe32(0);
  if (indexed) {
    uint8_t table[256 * 4];
    for (int i = 0; i < 256; ++i) {
      // The palette's RGB becomes the table's B G R and a zero byte.
      table[4 * i] = picture.palette[3 * i + 2];
      table[4 * i + 1] = picture.palette[3 * i + 1];
      table[4 * i + 2] = picture.palette[3 * i];
      table[4 * i + 3] = 0;
    }
    out.Write(table, sizeof table);
  }
  // Zeroed once, so the padding after the pixels is written as zeros.
  std::vector<uint8_t> row(stride, 0);
  // Counts y down from height-1 to 0, matching the bottom-up rows, and stops once the sink fails.
  for (uint32_t y = picture.height; y-- > 0 && !out.failed();) {
    if (indexed) {
      const uint8_t* src = picture.pixels.data() + size_t{y} * picture.width;
      std::copy(src, src + picture.width, row.begin());
    } else {
      stills_out::RowAsBgr(picture, y, row.data());
    }
    out.Write(row.data(), row.size());
  }
  return out.Finish(error);
}

}  // namespace mox::mediaio
