#include "mediaio/stills_out/jpeg_out.hpp"

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

#include "mediaio/stills_out/still_sink.hpp"

namespace mox::mediaio {
namespace {

// From this quality up the colour planes keep full resolution: a caller asking for that much
// fidelity should not lose it to subsampling.
constexpr int kFullChromaQuality = 90;

// libjpeg reports fatal errors through error_exit, which must not return: it records the text and
// jumps back to the setjmp in Write(). Only trivially destructible objects live in the frames it
// jumps over.
struct JpegWriter {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  bool created = false;

  JpegWriter() {
    cinfo.err = jpeg_std_error(&err);
    cinfo.client_data = this;
    err.error_exit = &OnError;
    err.output_message = [](j_common_ptr) {};
  }
  ~JpegWriter() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  static void OnError(j_common_ptr c) {
    auto* self = static_cast<JpegWriter*>(c->client_data);
    c->err->format_message(c, self->message);
    std::longjmp(self->jump, 1);
  }
};

// Writes the whole file; false with writer.message set. `rgb` is a row buffer for 8-bit pictures.
bool Write(JpegWriter& writer, std::FILE* file, const Picture& p, int quality, uint8_t* rgb) {
  jpeg_compress_struct& cinfo = writer.cinfo;
  if (setjmp(writer.jump)) return false;
  jpeg_create_compress(&cinfo);
  writer.created = true;
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = p.width;
  cinfo.image_height = p.height;
  // 32-bit pictures go in as they are (blue, green, red, unused); 8-bit ones through a row of RGB.
  cinfo.input_components = p.indexed ? 3 : 4;
  cinfo.in_color_space = p.indexed ? JCS_RGB : JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (quality >= kFullChromaQuality) {
    for (int c = 0; c < cinfo.num_components; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint32_t y = cinfo.next_scanline;
    JSAMPROW row;
    if (p.indexed) {
      stills_out::RowAsRgb(p, y, rgb);
      row = rgb;
    } else {
      row = const_cast<JSAMPROW>(p.pixels.data() + size_t{y} * p.pitch());
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

bool SaveJpeg(const std::string& name, const Picture& picture, const StillSaveOptions& options,
              std::string* error) {
  if (!stills_out::CheckPicture(picture, name, error)) return false;
  if (picture.width > JPEG_MAX_DIMENSION || picture.height > JPEG_MAX_DIMENSION) {
    return stills_out::SaveFailed(error, name, "the picture is too large for JPEG");
  }
  const int quality = std::clamp(options.jpeg_quality, 1, 100);
  stills_out::StillSink out;
  if (!out.Create(name, false, error)) return false;
  std::vector<uint8_t> rgb(picture.indexed ? size_t{picture.width} * 3 : 0);
  JpegWriter writer;
  if (!Write(writer, out.file(), picture, quality, rgb.data())) out.LibraryFailed(writer.message);
  return out.Finish(error);
}

}  // namespace mox::mediaio
