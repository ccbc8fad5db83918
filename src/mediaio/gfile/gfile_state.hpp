// The inside of a GFile record: the back-end (or the list and its current entry), the settled
// selection and rates, the source picture and the work buffers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mediaio/gfile/gfile_rules.hpp"
#include "mediaio/list/media_list.hpp"
#include "mediaio/palette/best_palette.hpp"
#include "mediaio/palette/palette_mapper.hpp"
#include "mediaio/picture/picture.hpp"
#include "moxtools/gfile.h"

namespace mox::mediaio {

// Everything GFileOpen was given.
struct GraphicsRequest {
  std::string name;
  uint32_t flags = 0;
  FrameRate input, output;
  int32_t requested_width = 0, requested_height = 0;
  int32_t window_x = 0, window_y = 0, window_width = 0, window_height = 0;
  int32_t start = 0, end = 0;
  uint32_t frames_per_palette = 0;
  int32_t palette_first = 0, palette_count = 256, palette_reserved = 0, palette_mode = 0, palette_source_mode = 0;
  std::string palette_file, title;
  MOXMessageFn message = nullptr;
  bool name_is_final = false;  // a list entry: never read as a list again
};

GFile* OpenGraphics(const GraphicsRequest& request);

// Messages.
inline constexpr const char* kErrorOpeningFile = "Error opening: %s";
inline constexpr const char* kNoFilesInList = "No files in the list file.";
inline constexpr const char* kOpeningEntry = "Opening %s...";
inline constexpr const char* kFrameOf = "%s frame %li of %li...";

}  // namespace mox::mediaio

struct GFileState {
  std::unique_ptr<mox::mediaio::FrameSource> source;
  mox::mediaio::FrameSelection selection;
  mox::mediaio::Rates rates;
  mox::mediaio::Picture picture;  // the source frame last read
  int64_t picture_index = -1;     // its index within the selection, -1 before the first
  mox::mediaio::Picture work;     // the frame through the pipeline, kept from frame to frame
  std::vector<uint8_t> frame;     // a list's frame, its entry's in the middle
  std::vector<uint8_t> output;

  // Lists: entries are records of their own, one open at a time, opened with entry_request.
  std::unique_ptr<mox::mediaio::MediaList> list;
  mox::mediaio::GraphicsRequest entry_request;
  GFile* entry = nullptr;
  uint32_t list_skip = 0;     // the list's frames before its start
  uint32_t list_skipped = 0;  // of those, passed over so far

  // 8-bit delivery: the palette source (the palette file, or the input again delivering 32-bit
  // frames), the frames left before the next palette, and the mapping to the current palette.
  mox::mediaio::GraphicsRequest request;  // what the record was opened with
  GFile* palette_source = nullptr;
  mox::mediaio::PaletteCarry carry;
  mox::mediaio::PaletteMapper mapper;
  mox::mediaio::PaletteRange range;
  uint32_t countdown = 0;
  std::vector<uint8_t> window;  // the 32-bit window before mapping

  void ClosePaletteSource() {
    GFileClose(palette_source);
    palette_source = nullptr;
    carry = {};
    countdown = 0;
  }
  ~GFileState() {
    GFileClose(entry);
    GFileClose(palette_source);
  }
};
