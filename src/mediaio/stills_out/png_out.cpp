#include "mediaio/stills_out/png_out.hpp"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "mediaio/stills_out/still_sink.hpp"

namespace mox::mediaio {
namespace {

// Speed settings (measured with bench/still_write against libpng's defaults): one fixed filter
// instead of trying all five per row, and a low zlib level.
constexpr int kRgbFilter = PNG_FILTER_SUB;
constexpr int kIndexFilter = PNG_FILTER_NONE;
constexpr int kZlibLevel = 2;

// libpng reports errors through a callback that must not return: it records the text and jumps
// back to the setjmp in Write(). Only trivially destructible objects live in the frames it jumps
// over.
struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[200] = {};

  PngWriter() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &OnError, &OnWarning);
    if (png) info = png_create_info_struct(png);
  }
  ~PngWriter() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  bool ok() const { return png && info; }

  static void OnError(png_structp png, png_const_charp text) {
    auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(self->message, sizeof self->message, "%s", text ? text : "cannot write the file");
    png_longjmp(png, 1);
  }
  static void OnWarning(png_structp, png_const_charp) {}
};

// Writes the whole file; false with writer.message set. `rgb` is a row buffer for 32-bit pictures.
bool Write(PngWriter& writer, std::FILE* file, const Picture& p, uint8_t* rgb) {
  if (setjmp(png_jmpbuf(writer.png))) return false;
  png_structp png = writer.png;
  png_init_io(png, file);
  png_set_IHDR(png, writer.info, p.width, p.height, 8, p.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (p.indexed) {
    png_color entries[256];
    for (int i = 0; i < 256; ++i) {
      entries[i].red = p.palette[3 * i];
      entries[i].green = p.palette[3 * i + 1];
      entries[i].blue = p.palette[3 * i + 2];
    }
    png_set_PLTE(png, writer.info, entries, 256);
  }
  png_set_filter(png, PNG_FILTER_TYPE_BASE, p.indexed ? kIndexFilter : kRgbFilter);
  png_set_compression_level(png, kZlibLevel);
  png_write_info(png, writer.info);
  for (uint32_t y = 0; y < p.height; ++y) {
    if (p.indexed) {
      png_write_row(png, p.pixels.data() + size_t{y} * p.width);
    } else {
      stills_out::RowAsRgb(p, y, rgb);
      png_write_row(png, rgb);
    }
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool SavePng(const std::string& name, const Picture& picture, const StillSaveOptions&, std::string* error) {
  if (!stills_out::CheckPicture(picture, name, error)) return false;
  stills_out::StillSink out;
  if (!out.Create(name, false, error)) return false;
  std::vector<uint8_t> rgb(picture.indexed ? 0 : size_t{picture.width} * 3);
  PngWriter writer;
  if (!writer.ok()) {
    out.Fail("out of memory");
  } else if (!Write(writer, out.file(), picture, rgb.data())) {
    out.LibraryFailed(writer.message);
  }
  return out.Finish(error);
}

}  // namespace mox::mediaio
