/*
 * Writes an 8-bit Picture as a single-image GIF through giflib, into the sink's FILE by way of
 * WriteToFile. SaveGif refuses 32-bit pictures, creates the sink and opens the encoder. Write then
 * puts a 256-entry global colour map, the screen and image descriptors, and every row.
 * EGifCloseFile is always called; a library error code is turned into text and recorded in the
 * sink, whose Finish gives the result.
 */
#include "mediaio/stills_out/gif_out.hpp"

#include <gif_lib.h>

#include <cstdio>
#include <memory>
#include <algorithm>
#include <vector>

#include "mediaio/stills_out/still_sink.hpp"

namespace mox::mediaio {
namespace {

int WriteToFile(GifFileType* gif, const GifByteType* data, int n) {
  // Returns the bytes written; a short count tells giflib the write failed.
  if (n <= 0) return 0;
  // UserData is the FILE handed to EGifOpen.
  auto* file = static_cast<std::FILE*>(gif->UserData);
  return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(n), file));
}

struct MapFreer {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};

std::string GifProblem(int code) {
  // Falls back to a generic text when giflib has none for the code.
  const char* text = GifErrorString(code);
  return text ? text : "cannot write the file";
}

// Writes the screen, the one image and its rows; on failure `*code` is the library's error.
bool Write(GifFileType* gif, const Picture& p, int* code) {
  // All 256 entries are written, so the palette's full table always goes out.
  std::unique_ptr<ColorMapObject, MapFreer> map(GifMakeMapObject(256, nullptr));
  if (!map) {
    *code = E_GIF_ERR_NOT_ENOUGH_MEM;
    return false;
  }
  for (int i = 0; i < 256; ++i) {
    map->Colors[i].Red = p.palette[3 * i];
    map->Colors[i].Green = p.palette[3 * i + 1];
    map->Colors[i].Blue = p.palette[3 * i + 2];
  }
  const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
  // Screen of 8 bits of colour resolution with background 0; one image at 0,0 covering it, not
  // interlaced, with no local map.
  if (EGifPutScreenDesc(gif, w, h, 8, 0, map.get()) == GIF_ERROR ||
      EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_ERROR) {
    *code = gif->Error;
    return false;
  }
  // The library masks the line it is given in place, so it gets a copy.
  std::vector<GifPixelType> line(p.width);
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* src = p.pixels.data() + size_t{y} * p.width;
    std::copy(src, src + p.width, line.begin());
    if (EGifPutLine(gif, line.data(), w) == GIF_ERROR) {
      *code = gif->Error;
      return false;
    }
  }
  return true;
}

}  // namespace

bool SaveGif(const std::string& name, const Picture& picture, const StillSaveOptions&, std::string* error) {
  if (!stills_out::CheckPicture(picture, name, error)) return false;
  // GIF needs palette indices, which a 32-bit picture does not have.
  if (!picture.indexed) {
    return stills_out::SaveFailed(error, name, "GIF files are written from 8-bit pictures only");
  }
  stills_out::StillSink out;
  if (!out.Create(name, false, error)) return false;
  int code = 0;
  GifFileType* gif = EGifOpen(out.file(), &WriteToFile, &code);
  if (!gif) {
    // The sink records the failure so Finish reports it.
    out.LibraryFailed(GifProblem(code));
    return out.Finish(error);
  }
  const bool written = Write(gif, picture, &code);
  int close_code = 0;
  const bool closed = EGifCloseFile(gif, &close_code) != GIF_ERROR;  // frees `gif` either way
  // A write error is reported in preference to a close error.
  if (!written) {
    out.LibraryFailed(GifProblem(code));
  } else if (!closed) {
    out.LibraryFailed(GifProblem(close_code));
  }
  return out.Finish(error);
}

}  // namespace mox::mediaio
