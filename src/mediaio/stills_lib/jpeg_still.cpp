#include "mediaio/stills_lib/jpeg_still.hpp"

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <vector>

#include "mediaio/stills_lib/still_stream.hpp"

namespace mox::mediaio {
namespace {

// More scans than any sensible progressive file has; each costs a pass over the whole picture.
constexpr int kMaxScans = 1000;
// What the library may allocate for one picture (coefficient buffers of progressive files).
constexpr long kMaxLibraryMemory = 1L << 30;

// libjpeg reports fatal errors through error_exit, which must not return: it records the text and
// jumps back to the setjmp of the phase in progress. Warnings are counted, never printed. Only
// trivially destructible objects live in the frames it jumps over.
struct JpegReader {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  bool created = false;

  JpegReader() {
    cinfo.err = jpeg_std_error(&err);
    cinfo.client_data = this;
    err.error_exit = &OnError;
    err.output_message = [](j_common_ptr) {};
    progress.progress_monitor = &OnProgress;
  }
  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  static JpegReader* From(j_common_ptr c) {
    return static_cast<JpegReader*>(c->client_data);
  }
  static void OnError(j_common_ptr c) {
    JpegReader* self = From(c);
    c->err->format_message(c, self->message);
    std::longjmp(self->jump, 1);
  }
  static void OnProgress(j_common_ptr c) {
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number > kMaxScans) {
      JpegReader* self = From(c);
      std::snprintf(self->message, sizeof self->message, "too many scans");
      std::longjmp(self->jump, 1);
    }
  }
};

// Creates the decompressor and reads the header. False with reader.message set on failure.
bool ReadHeader(std::FILE* file, JpegReader& r) {
  unsigned char soi[2];
  if (std::fread(soi, 1, 2, file) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) {
    std::snprintf(r.message, sizeof r.message, "not a JPEG file");
    return false;
  }
  std::fseek(file, -2, SEEK_CUR);
  if (setjmp(r.jump)) return false;
  jpeg_create_decompress(&r.cinfo);
  r.created = true;
  r.cinfo.mem->max_memory_to_use = kMaxLibraryMemory;
  r.cinfo.progress = &r.progress;
  jpeg_stdio_src(&r.cinfo, file);
  jpeg_read_header(&r.cinfo, TRUE);
  return true;
}

enum class Kind { kGrey, kColour, kCmyk, kUnsupported };

Kind KindOf(const jpeg_decompress_struct& c) {
  switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE: return Kind::kGrey;
    case JCS_YCbCr:
    case JCS_RGB: return Kind::kColour;
    case JCS_CMYK:
    case JCS_YCCK: return Kind::kCmyk;
    default: return Kind::kUnsupported;
  }
}

// Decodes every row into the picture; CMYK rows pass through `cmyk_row` (4 x width bytes).
bool Decode(JpegReader& r, Kind kind, Picture* out, uint8_t* cmyk_row) {
  if (setjmp(r.jump)) return false;
  j_decompress_ptr c = &r.cinfo;
  c->out_color_space = kind == Kind::kGrey ? JCS_GRAYSCALE : kind == Kind::kCmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(c);
  if (c->output_width != out->width || c->output_height != out->height) {
    std::snprintf(r.message, sizeof r.message, "unexpected output size");
    return false;
  }
  // Adobe writers store CMYK inverted (0 = full ink); others store it plainly.
  const bool inverted = c->saw_Adobe_marker;
  while (c->output_scanline < c->output_height) {
    uint8_t* row = out->pixels.data() + size_t{c->output_scanline} * out->pitch();
    JSAMPROW target = kind == Kind::kCmyk ? cmyk_row : row;
    if (jpeg_read_scanlines(c, &target, 1) != 1) {
      std::snprintf(r.message, sizeof r.message, "no data");
      return false;
    }
    if (kind == Kind::kCmyk) {
      for (uint32_t x = 0; x < out->width; ++x) {
        const uint8_t* s = cmyk_row + 4 * x;
        uint32_t cc = s[0], m = s[1], y = s[2], k = s[3];
        if (!inverted) cc = 255 - cc, m = 255 - m, y = 255 - y, k = 255 - k;
        row[4 * x] = static_cast<uint8_t>((y * k + 127) / 255);
        row[4 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
        row[4 * x + 2] = static_cast<uint8_t>((cc * k + 127) / 255);
        row[4 * x + 3] = 0xFF;
      }
    }
  }
  jpeg_finish_decompress(c);
  return true;
}

}  // namespace

bool ProbeJpegStream(std::FILE* file, StillInfo* info) {
  JpegReader r;
  if (!ReadHeader(file, r) || KindOf(r.cinfo) == Kind::kUnsupported) return false;
  info->width = r.cinfo.image_width;
  info->height = r.cinfo.image_height;
  info->source_bits = KindOf(r.cinfo) == Kind::kGrey ? 8 : 24;
  info->has_alpha = false;
  return true;
}

bool LoadJpegStream(std::FILE* file, bool load_alpha, Picture* out, std::string* error) {
  auto fail = [&](const char* problem) {
    if (error) *error = problem;
    return false;
  };
  JpegReader r;
  if (!ReadHeader(file, r)) return fail(r.message);
  const Kind kind = KindOf(r.cinfo);
  if (kind == Kind::kUnsupported) return fail("unsupported colour space");
  if (!StillSizeAllowed(r.cinfo.image_width, r.cinfo.image_height)) return fail("picture too large");
  if (!out->Resize(r.cinfo.image_width, r.cinfo.image_height, kind == Kind::kGrey)) {
    return fail("picture too large");
  }
  out->source_bits = kind == Kind::kGrey ? 8 : 24;
  out->has_alpha = false;
  if (kind == Kind::kGrey) GreyRamp(256, false, &out->palette);
  else out->palette.fill(0);
  std::vector<uint8_t> cmyk_row(kind == Kind::kCmyk ? size_t{4} * out->width : 0);
  if (!Decode(r, kind, out, cmyk_row.data())) return fail(r.message);
  return true;
}

bool ProbeJpeg(const std::string& name, StillInfo* info) {
  StillFile f = OpenStill(name);
  return f && ProbeJpegStream(f.get(), info);
}

bool LoadJpeg(const std::string& name, bool load_alpha, Picture* out, std::string* error) {
  StillFile f = OpenStill(name);
  if (!f) {
    SetStillError(error, name, "cannot open the file");
    return false;
  }
  std::string problem;
  if (LoadJpegStream(f.get(), load_alpha, out, &problem)) return true;
  SetStillError(error, name, problem);
  return false;
}

}  // namespace mox::mediaio
