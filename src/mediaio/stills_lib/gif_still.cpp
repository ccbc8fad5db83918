/*
 * Reads the first image of a GIF stream through giflib, taking bytes from a caller's FILE at its
 * current position through a read callback. Open checks the six-byte signature itself and seeks
 * back before handing the stream to DGifOpen; the handle ends the giflib state with DGifCloseFile.
 * LoadGifStream reads extension records up to the first image descriptor to find a transparent
 * index. It sizes the picture to hold both the logical screen and the image, fills it, and reads
 * the image rows into place. The entries that take a name open the file with OpenStill and report
 * failures through SetStillError.
 */
#include "mediaio/stills_lib/gif_still.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace mox::mediaio {
namespace {

// Returns the number of bytes actually read, which may be fewer than asked at the end of the file.
int ReadFromFile(GifFileType* gif, GifByteType* buf, int size) {
  auto* file = static_cast<std::FILE*>(gif->UserData);
  if (size <= 0) return 0;
  return static_cast<int>(std::fread(buf, 1, static_cast<size_t>(size), file));
}

// The close error is discarded.
struct GifCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

GifHandle Open(std::FILE* file, int* err) {
  uint8_t sig[6];
  // The position is saved so the signature check leaves the stream where the caller had it; a
  // failed seek back also counts as not a GIF file.
  const long at = std::ftell(file);
  if (std::fread(sig, 1, 6, file) != 6 || std::memcmp(sig, "GIF", 3) != 0 ||
      (std::memcmp(sig + 3, "87a", 3) != 0 && std::memcmp(sig + 3, "89a", 3) != 0) ||
      std::fseek(file, at, SEEK_SET) != 0) {
    *err = D_GIF_ERR_NOT_GIF_FILE;
    return nullptr;
  }
  return GifHandle(DGifOpen(file, &ReadFromFile, err));
}

// Falls back to a generic text when giflib gives no string for the code.
std::string Problem(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "damaged file";
}

// Bits per pixel of a colour table (1..8), 8 without one.
uint32_t TableBits(const ColorMapObject* map) { return map ? static_cast<uint32_t>(map->BitsPerPixel) : 8; }

}  // namespace

bool ProbeGifStream(std::FILE* file, StillInfo* info) {
  int err = 0;
  GifHandle gif = Open(file, &err);
  if (!gif) return false;
  info->width = static_cast<uint32_t>(gif->SWidth);
  info->height = static_cast<uint32_t>(gif->SHeight);
  // The probe reports the global table's depth, or 8 without one; the image's own table is only
  // looked at during the load.
  info->source_bits = TableBits(gif->SColorMap);
  info->has_alpha = false;
  return true;
}

bool LoadGifStream(std::FILE* file, bool load_alpha, Picture* out, std::string* error,
                   StillDetail* detail) {
  auto fail = [&](const std::string& problem) {
    if (error) *error = problem;
    return false;
  };
  int err = 0;
  GifHandle gif = Open(file, &err);
  if (!gif) return fail(Problem(err));
  GifFileType* g = gif.get();

  // Up to the first image: its graphic control block carries the transparent index.
  int transparent = NO_TRANSPARENT_COLOR;
  // Only extension records may come before the image. The last graphic control block seen wins,
  // and each extension's sub-blocks are read through so the next record type lines up.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return fail(Problem(g->Error));
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type == TERMINATE_RECORD_TYPE) return fail("no image");
    if (type != EXTENSION_RECORD_TYPE) return fail("damaged file");
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(g, &code, &block) == GIF_ERROR) return fail(Problem(g->Error));
    // block[0] is the block's length, and a graphic control block needs at least 4 bytes.
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
      GraphicsControlBlock gcb;
      if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
    }
    while (block) {
      if (DGifGetExtensionNext(g, &block) == GIF_ERROR) return fail(Problem(g->Error));
    }
  }
  if (DGifGetImageDesc(g) == GIF_ERROR) return fail(Problem(g->Error));

  const GifImageDesc& d = g->Image;
  if (d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0) return fail("damaged image size");
  // Computed in 64 bits so Left + Width cannot overflow int.
  const uint64_t right = uint64_t(d.Left) + uint64_t(d.Width), bottom = uint64_t(d.Top) + uint64_t(d.Height);
  // The picture covers both the screen and the image. For example, a 100-wide screen with a
  // 50-wide image at Left 80 gives width 130.
  const uint64_t width = std::max<uint64_t>(static_cast<uint64_t>(std::max(g->SWidth, 0)), right);
  const uint64_t height = std::max<uint64_t>(static_cast<uint64_t>(std::max(g->SHeight, 0)), bottom);
  if (!StillSizeAllowed(width, height)) return fail("picture too large");
  if (!out->Resize(static_cast<uint32_t>(width), static_cast<uint32_t>(height), true)) {
    return fail("picture too large");
  }
  // The image's own table takes precedence over the global one.
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
  out->source_bits = TableBits(map);
  out->has_alpha = false;
  out->palette.fill(0);
  if (map && map->Colors) {
    for (int i = 0; i < map->ColorCount && i < 256; ++i) {
      out->palette[3 * i] = map->Colors[i].Red;
      out->palette[3 * i + 1] = map->Colors[i].Green;
      out->palette[3 * i + 2] = map->Colors[i].Blue;
    }
  } else {
    GreyRamp(256, false, &out->palette);
  }
  // A control block without transparency gives a negative index, so has_transparent is false.
  const bool has_transparent = transparent >= 0 && transparent < 256;
  const int fill = has_transparent ? transparent : g->SBackGroundColor;
  // Pixels outside the image keep this index; the image's rows then overwrite their own area.
  std::fill(out->pixels.begin(), out->pixels.end(), static_cast<uint8_t>(fill & 0xFF));
  if (detail) detail->transparent_index = has_transparent ? transparent : -1;

  // Interlaced images come in four passes: every 8th row from 0, every 8th from 4, every 4th from
  // 2, every 2nd from 1.
  static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  // Rows arrive in pass order and are written straight to Top + y, so interlaced data ends up in
  // row order. For 8 rows the order is 0, 4, 2, 6, 1, 3, 5, 7.
  const int passes = d.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
    for (int y = start; y < d.Height; y += step) {
      // The row start uses pitch() rather than the width, so rows follow the stride Resize set for
      // the 8-bit picture.
      uint8_t* row = out->pixels.data() + size_t(d.Top + y) * out->pitch() + size_t(d.Left);
      if (DGifGetLine(g, row, d.Width) == GIF_ERROR) return fail(Problem(g->Error));
    }
  }
  return true;
}

bool ProbeGif(const std::string& name, StillInfo* info) {
  StillFile f = OpenStill(name);
  return f && ProbeGifStream(f.get(), info);
}

bool LoadGif(const std::string& name, bool load_alpha, Picture* out, std::string* error) {
  StillFile f = OpenStill(name);
  if (!f) {
    SetStillError(error, name, "cannot open the file");
    return false;
  }
  std::string problem;
  // The stream's reason is passed to SetStillError together with the file name.
  if (LoadGifStream(f.get(), load_alpha, out, &problem)) return true;
  SetStillError(error, name, problem);
  return false;
}

}  // namespace mox::mediaio
