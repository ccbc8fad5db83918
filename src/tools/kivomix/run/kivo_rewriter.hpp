// Rewriting a Kivo file with one audio track's chunks replaced, added or removed. Everything else
// (header fields but the track's, tables' flag bits, tree block, palette chunks, the other tracks'
// chunks and the video data of every frame) is copied byte for byte.
//
// The source is read as hostile input: the header, tables and tree block are checked as the Kivo
// library checks them, every frame must lie inside the file and split cleanly into whole-word
// chunks, and no allocation is larger than the biggest frame (itself capped). The output is written
// to the name it is given (the caller's temporary name) and left complete only on success; on any
// failure or stop it is deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivo/format/kivo_format.hpp"
#include "moxtools/bitfile.h"
#include "platform/file.hpp"

namespace mox::tool {

// Frames larger than this are refused (real files stay far below it).
inline constexpr uint32_t kMaxRewriteFrame = 64u << 20;

class KivoSource {
 public:
  // Opens the Kivo data starting at byte `offset` of `name`. Null, with *error saying why, when the
  // file cannot be read or is not a whole, well-formed Kivo file.
  static std::unique_ptr<KivoSource> Open(const std::string& name, int64_t offset, std::string* error);

  const kivo::Header& header() const { return header_; }
  const kivo::FrameTables& tables() const { return tables_; }
  const std::vector<uint8_t>& tree_block() const { return trees_; }

  // The bytes of stored frame i (ring frame included) into *frame. False with *error when it cannot
  // be read.
  bool ReadFrame(size_t i, std::vector<uint8_t>* frame, std::string* error) const;

 private:
  KivoSource() = default;
  platform::File file_;
  uint64_t start_ = 0;       // the Kivo data's first byte in the file
  uint64_t frames_at_ = 0;   // the first frame's byte in the file
  kivo::Header header_;
  kivo::FrameTables tables_;
  std::vector<uint8_t> trees_;
};

// What happens to one track (0-6).
struct TrackRewrite {
  int track = 0;
  bool remove = false;     // drop the track's chunks and clear its header words
  uint32_t format = 0;     // the new format word (not removing)
  // Writes the chunk of frame `frame` (0 .. frame_count - 1) at the output's position and sets
  // *chunk_bytes to its size (0: the frame gets no chunk). False when the chunk could not be made.
  std::function<bool(uint32_t frame, MOXFILE* out, uint32_t* chunk_bytes)> put;
  // The track's audio_size word, asked for after the last frame.
  std::function<uint32_t()> size;
};

struct RewriteOptions {
  std::optional<int32_t> frame_rate;             // the new header frame_rate, when forced
  std::function<bool(uint32_t frame)> progress;  // false asks to stop
};

// Writes the rewritten file to `path` (replacing any file there). A ring frame gets a copy of the
// new chunk of frame 0, so that looping playback hears the start again. True when the file is
// complete; otherwise *error says why and `path` is gone.
bool RewriteKivo(const KivoSource& source, const TrackRewrite& rewrite, const RewriteOptions& options,
                 const std::string& path, std::string* error);

}  // namespace mox::tool
