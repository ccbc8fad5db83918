// Where ParseAvi found the pieces that locate the chunks (internal to the AVI reader): the "movi"
// lists of every part, the legacy index, and each stream's extended index.
#pragma once

#include <cstdint>
#include <vector>

#include "mediaio/riff/avi.hpp"
#include "mediaio/riff/riff_chunks.hpp"

namespace mox::riff {

struct AviMoviRange {
  uint64_t begin = 0, end = 0;  // the chunks inside one "movi" list
  int depth = 0;                // their depth
};

struct AviLayout {
  bool have_movi = false;               // the first part's "movi" list
  uint64_t movi_form_offset = 0;        // its "movi" form, where relative "idx1" offsets count from
  std::vector<AviMoviRange> movi;       // every part's "movi" list, the first part's first
  std::vector<AviMoviRange> avix_movi;  // those of the "AVIX" parts only
  bool have_idx1 = false;
  RiffChunk idx1;
  std::vector<RiffChunk> indx;  // one per stream; id 0 when the stream has none
};

// Fills every stream's chunk list (see avi.hpp for the order of preference).
void BuildAviIndex(const RiffReader& reader, const AviLayout& layout, AviFile* avi);

}  // namespace mox::riff
