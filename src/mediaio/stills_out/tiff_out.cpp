#include "mediaio/stills_out/tiff_out.hpp"

#include <sys/types.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <algorithm>
#include <vector>

#include "mediaio/stills_out/still_sink.hpp"

namespace mox::mediaio {
namespace {

// The output file and the first error text, handed to libtiff as its client handle.
struct TiffClient {
  std::FILE* file = nullptr;
  std::string error;
};

tmsize_t ClientRead(thandle_t h, void* buf, tmsize_t size) {
  auto* c = static_cast<TiffClient*>(h);
  if (size <= 0) return 0;
  return static_cast<tmsize_t>(std::fread(buf, 1, static_cast<size_t>(size), c->file));
}
tmsize_t ClientWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* c = static_cast<TiffClient*>(h);
  if (size <= 0) return 0;
  return static_cast<tmsize_t>(std::fwrite(buf, 1, static_cast<size_t>(size), c->file));
}
toff_t ClientSeek(thandle_t h, toff_t offset, int whence) {
  auto* c = static_cast<TiffClient*>(h);
  if (offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  if (fseeko(c->file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  const off_t at = ftello(c->file);
  return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}
int ClientClose(thandle_t) { return 0; }  // the sink closes the file
toff_t ClientSize(thandle_t h) {
  auto* c = static_cast<TiffClient*>(h);
  const off_t here = ftello(c->file);
  if (here < 0 || fseeko(c->file, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(c->file);
  fseeko(c->file, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<toff_t>(end);
}
int ClientMap(thandle_t, void**, toff_t*) { return 0; }
void ClientUnmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* c = static_cast<TiffClient*>(user);
  if (c->error.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    c->error = text;
  }
  return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle Open(TiffClient* client) {
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(),
                                                                     &TIFFOpenOptionsFree);
  if (!opts) {
    client->error = "out of memory";
    return nullptr;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), &OnError, client);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), &OnWarning, client);
  TiffHandle t(TIFFClientOpenExt("still", "w", client, &ClientRead, &ClientWrite, &ClientSeek, &ClientClose,
                                 &ClientSize, &ClientMap, &ClientUnmap, opts.get()));
  if (!t && client->error.empty()) client->error = "cannot start the file";
  return t;
}

// Writes the one directory with its strips; false when libtiff reported a failure.
bool Write(TIFF* t, const Picture& p) {
  const bool indexed = p.indexed;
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
  if (!ok || !client.error.empty()) {
    out.LibraryFailed(client.error.empty() ? std::string("cannot write the file") : client.error);
  }
  return out.Finish(error);
}

}  // namespace mox::mediaio
