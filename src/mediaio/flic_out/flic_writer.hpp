// Writes an FLC animation of 8-bit pictures, one frame at a time, to the file it is given (callers
// that must not leave a half file under the output name hand it a temporary name and rename it when
// Close has succeeded, as MOXOFlicCreate and graphics output do).
//
// Header: magic 0xAF12, width, height, depth 8, flags 3, speed in ms (period / -100 for periods in
// 1/100000 s, the period itself for periods in ms), the creator field (offset 26) holding the exact
// period in 1/100000 s (negative) for readers of this suite, aspect 6:5 for 320 x 200 pictures and
// 1:1 otherwise, first frame at 128; Close fills in the file size, the frame count and the offset
// of the second frame (84).
//
// Frames: a colour chunk (4) with the palette entries that changed (every entry in the first frame),
// then one pixel chunk against the previous picture: a byte delta (12) for 320 x 200 pictures, a
// word delta (7) for other sizes; when that is not smaller than width x height bytes a byte run
// (15); when that is not smaller either, a copy (16). A picture equal to the previous one gets no
// pixel chunk. The first frame is always a whole picture (byte run or copy), so it does not depend
// on how a player clears its picture before starting. Close appends the ring frame, which leads
// from the last picture and palette back to the first ones, and which the frame count leaves out.
//
// Limits: the frame count field holds 65535 frames and the size field 32 bits; a frame past either
// is refused (failed() becomes true, PutNext returns false) and the file stays a valid animation of
// the frames before it. Sides run from 1 to 16384 pixels; the width must be even.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bitfile/bitfile.hpp"

namespace mox::flic {

// What the last PutNext (or the ring frame) wrote for its picture.
enum class PixelChunk : uint16_t { kNone = 0, kDeltaFlc = 7, kDeltaFli = 12, kByteRun = 15, kCopy = 16 };

inline constexpr uint32_t kMaxFlicFrames = 0xFFFF;
inline constexpr uint32_t kFlicWriteBuffer = 64000;

class FlicWriter {
 public:
  // Creates (or empties) the file and writes the header. `period`: negative in 1/100000 s, positive
  // in ms; 0 is refused. Null (with the reason in `error` when given) on failure.
  static std::unique_ptr<FlicWriter> Create(const std::string& name, uint32_t width, uint32_t height,
                                            int32_t period, std::string* error = nullptr);
  ~FlicWriter();  // without Close the unfinished file is deleted
  FlicWriter(const FlicWriter&) = delete;
  FlicWriter& operator=(const FlicWriter&) = delete;

  // Appends one frame: `frame` holds width x height indexes (rows of `width` bytes), `palette` 768
  // bytes of RGB or null to keep the current palette. False when the frame was refused or a write
  // failed; the writer stays usable after a refusal.
  bool PutNext(const uint8_t* frame, const uint8_t* palette);

  // Writes the ring frame, rewrites the header, puts the file on the device and closes it. Returns
  // the file size, or 0 when a write failed (the file is deleted then). A second call returns the
  // same.
  uint64_t Close();

  bool failed() const { return failed_; }          // a refused frame or a failed write
  bool write_failed() const { return io_failed_; }  // the file itself is unusable
  uint32_t frames() const { return frames_; }
  uint64_t size() const;                            // bytes written so far
  PixelChunk last_pixel_chunk() const { return last_chunk_; }
  const std::string& name() const { return name_; }

 private:
  FlicWriter() = default;
  bool WriteHeader(uint64_t file_size);
  // Builds and writes one frame leading from `prev_`/`palette_` to `picture`/`palette`.
  bool WriteFrame(const uint8_t* picture, const std::array<uint8_t, 768>& palette, bool first);

  MoxFilePtr file_;
  std::string name_;
  uint32_t width_ = 0, height_ = 0;
  int32_t period_ = 0;
  std::array<uint8_t, 768> palette_{};        // as the frames written so far leave it
  std::array<uint8_t, 768> first_palette_{};  // after the first frame
  std::vector<uint8_t> prev_;                 // the last picture written
  std::vector<uint8_t> first_;                // the first picture
  std::vector<uint8_t> work_, frame_;         // chunk and frame being built
  uint32_t frames_ = 0;
  uint64_t second_offset_ = 0;
  uint64_t closed_size_ = 0;
  bool closed_ = false;
  bool failed_ = false, io_failed_ = false;
  PixelChunk last_chunk_ = PixelChunk::kNone;
};

// A name as a caller of MOXOFlicCreate gives it, with ".flc" appended when its last path component
// has no extension.
std::string FlicOutputName(const std::string& name);

}  // namespace mox::flic
