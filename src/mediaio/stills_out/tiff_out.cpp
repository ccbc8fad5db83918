/*
 * Writes a one-directory TIFF with libtiff driving the FILE of a StillSink: SaveTiff opens the
 * sink readable, hands its FILE to a TiffClient, lets Write set the tags and scanlines, then
 * flushes and drops the libtiff handle before the sink flushes and closes the file. Failures on
 * either side end in the one message Finish reports.
 */
#include "mediaio/stills_out/tiff_out.hpp"

#include <sys/types.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <algorithm>
#include <vector>

#include "mediaio/stills_lib/tiff_client.hpp"
#include "mediaio/stills_out/still_sink.hpp"

namespace mox::mediaio {
namespace {

TiffHandle Open(TiffClient* client) {
  client->writable = true;
  TiffHandle t = OpenTiffClient(client, "w", 0);
  // A null handle with no text from the client still gets a reason, so the report is not empty.
  if (!t && client->error.empty()) client->error = "cannot start the file";
  return t;
}

// Writes the one directory with its strips; false when libtiff reported a failure.
bool Write(TIFF* t, const Picture& p) {
  const bool indexed = p.indexed;
  // All tags go in before the first scanline, since libtiff needs them to lay out the strips; &&
  // stops at the first refused one.
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, indexed ? 1 : 3) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, indexed ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB) &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (!ok) return false;
  if (indexed) {
    // The map holds 16-bit values: 8-bit v becomes v * 257, so v is the top byte.
    std::vector<uint16_t> map(3 * 256);
    for (int i = 0; i < 256; ++i) {
      for (int c = 0; c < 3; ++c) map[size_t{256} * c + i] = static_cast<uint16_t>(p.palette[3 * i + c] * 257);
    }
    ok = TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
  } else {
    ok = TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  }
  // The strip height is libtiff's default for the layout set above, so it has to be asked for
  // after those tags.
  ok = ok && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  if (!ok) return false;
  std::vector<uint8_t> row(size_t{p.width} * (indexed ? 1 : 3));
  for (uint32_t y = 0; y < p.height; ++y) {
    if (indexed) {
      const uint8_t* src = p.pixels.data() + size_t{y} * p.width;
      std::copy(src, src + p.width, row.begin());
    } else {
      stills_out::RowAsRgb(p, y, row.data());
    }
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
  }
  return TIFFWriteDirectory(t) != 0;
}

}  // namespace

bool SaveTiff(const std::string& name, const Picture& picture, const StillSaveOptions&, std::string* error) {
  if (!stills_out::CheckPicture(picture, name, error)) return false;
  stills_out::StillSink out;
  if (!out.Create(name, true, error)) return false;
  TiffClient client;
  client.file = out.file();
  TiffHandle t = Open(&client);
  bool ok = t && Write(t.get(), picture);
  if (ok) ok = TIFFFlush(t.get()) != 0;
  t.reset();  // closes libtiff's side only
  // client.error is checked even when every call returned success, since the client can hold a
  // problem that libtiff did not report through a return value.
  if (!ok || !client.error.empty()) {
    out.LibraryFailed(client.error.empty() ? std::string("cannot write the file") : client.error);
  }
  return out.Finish(error);
}

}  // namespace mox::mediaio
