/*
 * Probes and loads PNG stills through libpng into a Picture. Each phase that can reach libpng's
 * error callback (header, transforms, rows) sits in its own small function with its own setjmp, so
 * a longjmp only unwinds that frame. PngReader owns the read and info structs and holds the error
 * text. A load reads the header, checks the size, resizes the picture, fills its palette from PLTE
 * or a grey ramp, sets transforms so libpng's rows match the picture's pitch, and then reads the
 * rows straight into the pixels.
 */
#include "mediaio/stills_lib/png_still.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace mox::mediaio {
namespace {

// libpng reports errors through a callback that must not return: it records the text and jumps
// back to the setjmp of the phase in progress. Only trivially destructible objects live in the
// frames it jumps over.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[200] = {};

  PngReader() {
    // `this` is the error pointer that OnError gets back; copying is deleted, so the registered
    // address stays this object's.
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &OnError, &OnWarning);
    if (png) info = png_create_info_struct(png);
  }
  ~PngReader() {
    // Frees the info struct too when it was made, else only the read struct.
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  // False when either allocation failed; no libpng call may be made then.
  bool ok() const { return png && info; }

  static void OnError(png_structp png, png_const_charp text) {
    auto* self = static_cast<PngReader*>(png_get_error_ptr(png));
    // Truncated to 199 characters; a null text becomes "damaged file".
    std::snprintf(self->message, sizeof self->message, "%s", text ? text : "damaged file");
    // Does not return: control resumes at the setjmp of the phase running, which then returns
    // false.
    png_longjmp(png, 1);
  }
  static void OnWarning(png_structp, png_const_charp) {}
};

struct Header {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
};

// Reads the signature and everything up to the image data. False with reader.message set when the
// file is not a PNG file or its header is damaged.
bool ReadHeader(std::FILE* file, PngReader& reader, Header* h) {
  png_byte sig[8];
  // The signature is checked before any setjmp, since no libpng call here can raise an error;
  // png_set_sig_bytes below tells libpng these 8 bytes are already consumed.
  if (std::fread(sig, 1, 8, file) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
    std::snprintf(reader.message, sizeof reader.message, "not a PNG file");
    return false;
  }
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_init_io(reader.png, file);
  png_set_sig_bytes(reader.png, 8);
  // Lifts libpng's width and height limits to the largest the format allows; the load's own limit
  // is StillSizeAllowed.
  png_set_user_limits(reader.png, 0x7fffffff, 0x7fffffff);
  png_read_info(reader.png, reader.info);
  png_get_IHDR(reader.png, reader.info, &h->width, &h->height, &h->depth, &h->colour, &h->interlace,
               nullptr, nullptr);
  return true;
}

bool Indexed(const Header& h) {
  // Grey with alpha has its own colour type and 16-bit grey fails the depth test, so both load as
  // 32 bits.
  return h.colour == PNG_COLOR_TYPE_PALETTE || (h.colour == PNG_COLOR_TYPE_GRAY && h.depth <= 8);
}

bool HasAlpha(const Header& h) { return (h.colour & PNG_COLOR_MASK_ALPHA) != 0; }

// For example 16-bit RGBA gives 32 and 4-bit palette gives 4.
uint32_t SourceBits(const Header& h) {
  if (Indexed(h)) return static_cast<uint32_t>(h.depth);
  return HasAlpha(h) ? 32 : 24;
}

// Sets up the transformations into the picture's layout; false when the rows would not come out
// as the picture's pitch.
bool SetTransforms(PngReader& reader, const Header& h, bool keep_alpha, uint32_t pitch) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_structp png = reader.png;
  if (Indexed(h)) {
    // Expands 1, 2 and 4-bit samples to one byte each; grey levels stay 0..2^depth-1 and so index
    // the grey ramp.
    if (h.depth < 8) png_set_packing(png);
  } else {
    if (h.depth == 16) png_set_strip_16(png);
    if (!(h.colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    // Alpha not kept is stripped and then replaced by 0xFF filler, so every pixel is four bytes, B
    // G R A after png_set_bgr.
    if (HasAlpha(h) && !keep_alpha) png_set_strip_alpha(png);
    if (!HasAlpha(h) || !keep_alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
  }
  // Interlaced files are assembled over all passes by png_read_image; the row size is only final
  // after png_read_update_info.
  png_set_interlace_handling(png);
  png_read_update_info(png, reader.info);
  // Rows are written at pitch intervals into the picture, so any other row size would misplace
  // them.
  if (png_get_rowbytes(png, reader.info) != pitch) {
    std::snprintf(reader.message, sizeof reader.message, "unexpected row layout");
    return false;
  }
  return true;
}

bool ReadRows(PngReader& reader, png_bytepp rows) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_read_image(reader.png, rows);
  png_read_end(reader.png, nullptr);
  return true;
}

}  // namespace

bool ProbePngStream(std::FILE* file, StillInfo* info) {
  PngReader reader;
  Header h;
  if (!reader.ok() || !ReadHeader(file, reader, &h)) return false;
  info->width = h.width;
  info->height = h.height;
  info->source_bits = SourceBits(h);
  info->has_alpha = HasAlpha(h);
  return true;
}

bool LoadPngStream(std::FILE* file, bool load_alpha, Picture* out, std::string* error,
                   StillDetail* detail) {
  auto fail = [&](const char* problem) {
    if (error) *error = problem;
    return false;
  };
  PngReader reader;
  // Either libpng allocation failing is reported as lack of memory.
  if (!reader.ok()) return fail("out of memory");
  Header h;
  if (!ReadHeader(file, reader, &h)) return fail(reader.message);
  if (!StillSizeAllowed(h.width, h.height)) return fail("picture too large");

  const bool indexed = Indexed(h);
  // Only a real alpha channel counts; palette "tRNS" alpha goes to `detail`, never into the
  // pixels.
  const bool keep_alpha = load_alpha && HasAlpha(h);
  if (!out->Resize(h.width, h.height, indexed)) return fail("picture too large");
  out->source_bits = SourceBits(h);
  out->has_alpha = keep_alpha;
  // Entries past the PLTE count, and the whole palette of a 32-bit picture, stay black.
  out->palette.fill(0);
  if (h.colour == PNG_COLOR_TYPE_PALETTE) {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(reader.png, reader.info, &entries, &count) & PNG_INFO_PLTE) {
      // Capped at 256 so the 768-byte palette cannot overrun.
      for (int i = 0; i < count && i < 256; ++i) {
        out->palette[3 * i] = entries[i].red;
        out->palette[3 * i + 1] = entries[i].green;
        out->palette[3 * i + 2] = entries[i].blue;
      }
    }
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    // Read only when the caller asked; entries past the count keep StillDetail's 0xFF.
    if (detail && (png_get_tRNS(reader.png, reader.info, &alpha, &alpha_count, nullptr) & PNG_INFO_tRNS) &&
        alpha) {
      detail->palette_alpha_count = static_cast<uint32_t>(std::min(alpha_count, 256));
      for (uint32_t i = 0; i < detail->palette_alpha_count; ++i) detail->palette_alpha[i] = alpha[i];
    }
  } else if (indexed) {
    // For example 2-bit grey gets 4 levels: 0, 85, 170, 255.
    GreyRamp(1u << h.depth, false, &out->palette);
  }

  if (!SetTransforms(reader, h, keep_alpha, out->pitch())) return fail(reader.message);
  std::vector<png_bytep> rows(out->height);
  // size_t keeps y times pitch from wrapping in 32 bits.
  for (uint32_t y = 0; y < out->height; ++y) rows[y] = out->pixels.data() + size_t{y} * out->pitch();
  if (!ReadRows(reader, rows.data())) return fail(reader.message);
  return true;
}

bool ProbePng(const std::string& name, StillInfo* info) {
  StillFile f = OpenStill(name);
  // Also false when the file cannot be opened.
  return f && ProbePngStream(f.get(), info);
}

bool LoadPng(const std::string& name, bool load_alpha, Picture* out, std::string* error) {
  StillFile f = OpenStill(name);
  if (!f) {
    SetStillError(error, name, "cannot open the file");
    return false;
  }
  std::string problem;
  // The stream error is prefixed with the file name.
  if (LoadPngStream(f.get(), load_alpha, out, &problem)) return true;
  SetStillError(error, name, problem);
  return false;
}

}  // namespace mox::mediaio
