/*
 * Builds an FLC file one frame at a time. Create checks the size and period, opens the file and
 * writes a placeholder header. Each PutNext checks the frame count and the room left in the file,
 * then WriteFrame encodes a colour chunk and one pixel chunk against prev_ and palette_ and
 * appends them. Close adds the ring frame leading back to first_ and first_palette_, rewrites the
 * header with the final size, count and second-frame offset, and flushes. A failed write sets
 * io_failed_, and the file is then erased instead of kept.
 */
#include "mediaio/flic_out/flic_writer.hpp"

#include <cstring>

#include "foundation/endian.hpp"
#include "mediaio/flic/flic_format.hpp"
#include "mediaio/flic_out/flic_encode.hpp"
#include "mediaio/picture/picture.hpp"
#include "platform/file.hpp"

namespace mox::flic {
namespace {

constexpr uint16_t kDepth = 8;
constexpr uint16_t kFlagsComplete = 3;
// The header's size field is 32 bits, so the file may never grow past this.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;
// Room kept for the ring frame beyond its pixel chunk: frame header, a full colour chunk, the pixel
// chunk's header and padding.
constexpr uint64_t kRingFrameExtra = kFrameHeaderBytes + kChunkHeaderBytes + 2 + 2 + 768 + 1 + kChunkHeaderBytes + 1;

void set_error(std::string* error, const char* text) {
  if (error) *error = text;
}

// Odd payloads get one zero pad byte, and the size field counts the header and that pad: 5 data
// bytes give a chunk of kChunkHeaderBytes + 6.
void append_chunk(std::vector<uint8_t>& frame, uint16_t type, const uint8_t* data, size_t bytes) {
  const size_t padded = bytes + (bytes & 1);
  const size_t at = frame.size();
  frame.resize(at + kChunkHeaderBytes + padded, 0);
  store_le32(&frame[at], static_cast<uint32_t>(kChunkHeaderBytes + padded));
  store_le16(&frame[at + 4], type);
  if (bytes) std::memcpy(&frame[at + kChunkHeaderBytes], data, bytes);
}

}  // namespace

// A dot counts only when it comes after the last '/': "dir.v2/movie" gets ".flc", while
// "movie.fli" and even "movie." are kept as they are.
std::string FlicOutputName(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return has_extension ? name : name + ".flc";
}

std::unique_ptr<FlicWriter> FlicWriter::Create(const std::string& name, uint32_t width, uint32_t height,
                                               int32_t period, std::string* error) {
  if (name.empty()) return set_error(error, "no file name"), nullptr;
  if (width == 0 || height == 0 || width > mediaio::kMaxPictureSide || height > mediaio::kMaxPictureSide)
    return set_error(error, "picture size out of range"), nullptr;
  if (width & 1) return set_error(error, "odd picture width"), nullptr;
  // Positive periods (ms) are multiplied by 100 for the creator field in WriteHeader, so they must
  // stay at or below INT32_MAX / 100; negative ones are stored unchanged.
  if (period == 0 || (period > 0 && period > INT32_MAX / 100))
    return set_error(error, "frame period out of range"), nullptr;

  std::unique_ptr<FlicWriter> w(new FlicWriter);
  w->name_ = name;
  w->width_ = width;
  w->height_ = height;
  w->period_ = period;
  const size_t area = size_t{width} * height;
  w->prev_.assign(area, 0);
  w->first_.assign(area, 0);
  w->file_.reset(MOXFileCreate(static_cast<int32_t>(kFlicWriteBuffer), name.c_str()));
  if (!w->file_) return set_error(error, "cannot create the file"), nullptr;
  // If this fails, w is destroyed with file_ still open, so the destructor erases the new file.
  if (!w->WriteHeader(0)) return set_error(error, "cannot write the file"), nullptr;  // deleted by the destructor
  return w;
}

// Only Close resets file_, so a file still open here was never finished.
FlicWriter::~FlicWriter() {
  if (file_) {
    file_.reset();
    platform::file_erase(name_.c_str());
  }
}

// After Close the handle is gone, so the size Close saved is returned instead.
uint64_t FlicWriter::size() const {
  if (closed_) return closed_size_;
  return file_ ? MOXFileGetPos(file_.get()) : 0;
}

bool FlicWriter::WriteHeader(uint64_t file_size) {
  uint8_t h[kHeaderBytes] = {};
  const int64_t period = period_;
  // A period of -6667 gives speed 66 and creator -6667; a period of 40 ms gives speed 40 and
  // creator -4000. Either way the creator holds the period in 1/100000 s as a negative number.
  const uint32_t speed = static_cast<uint32_t>(period < 0 ? -period / 100 : period);
  const int32_t creator = static_cast<int32_t>(period < 0 ? period : -period * 100);
  const bool classic = width_ == 320 && height_ == 200;
  store_le32(h + 0, static_cast<uint32_t>(file_size));
  store_le16(h + 4, kMagicFlc);
  store_le16(h + 6, frames_);
  store_le16(h + 8, width_);
  store_le16(h + 10, height_);
  store_le16(h + 12, kDepth);
  store_le16(h + 14, kFlagsComplete);
  store_le32(h + 16, speed);
  store_le32(h + 26, static_cast<uint32_t>(creator));
  store_le16(h + 38, classic ? 6 : 1);  // aspect x
  store_le16(h + 40, classic ? 5 : 1);  // aspect y
  store_le32(h + 80, kHeaderBytes);
  // Stays 0 until the first frame has been written.
  store_le32(h + 84, static_cast<uint32_t>(second_offset_));
  MOXFILE* f = file_.get();
  // The header goes to offset 0, then the old position is restored so frames keep appending; when
  // only the header exists, the write already leaves the position at its end.
  const uint64_t back = MOXFileGetPos(f);
  MOXFileSetPos(f, 0);
  MOXFilePut(f, h, sizeof h);
  if (back > sizeof h) MOXFileSetPos(f, back);
  return MOXFileWriteError(f) == 0;
}

bool FlicWriter::WriteFrame(const uint8_t* picture, const std::array<uint8_t, 768>& palette, bool first) {
  const uint32_t area = width_ * height_;
  frame_.assign(kFrameHeaderBytes, 0);
  uint16_t chunks = 0;

  // Before the first frame palette_ is all zero; with `first` set, every entry is sent anyway.
  const std::vector<uint8_t> colour = EncodeColor(palette_, palette, first);
  if (!colour.empty()) {
    append_chunk(frame_, kColor256, colour.data(), colour.size());
    ++chunks;
  }

  const std::span<const uint8_t> cur(picture, area);
  PixelChunk kind = PixelChunk::kNone;
  if (first || std::memcmp(prev_.data(), picture, area) != 0) {
    DeltaResult delta = DeltaResult::kTooLarge;
    if (!first) {
      const bool classic = width_ == 320 && height_ == 200;
      // `area` as the limit means a delta reaching width x height bytes is dropped for a byte run,
      // and a byte run reaching it is dropped for a copy.
      delta = classic ? EncodeDeltaFli(prev_, cur, width_, height_, area, &work_)
                      : EncodeDeltaFlc(prev_, cur, width_, height_, area, &work_);
      kind = classic ? PixelChunk::kDeltaFli : PixelChunk::kDeltaFlc;
    }
    if (delta != DeltaResult::kEncoded) {
      kind = EncodeByteRun(cur, width_, height_, area, &work_) ? PixelChunk::kByteRun : PixelChunk::kCopy;
    }
    // work_ holds the abandoned byte run here, so it is replaced by the raw picture.
    if (kind == PixelChunk::kCopy) work_.assign(picture, picture + area);
    append_chunk(frame_, static_cast<uint16_t>(kind), work_.data(), work_.size());
    ++chunks;
  }
  store_le32(&frame_[0], static_cast<uint32_t>(frame_.size()));
  store_le16(&frame_[4], kFrameChunk);
  store_le16(&frame_[6], chunks);

  MOXFILE* f = file_.get();
  MOXFilePut(f, frame_.data(), static_cast<uint32_t>(frame_.size()));
  if (MOXFileWriteError(f)) {
    io_failed_ = failed_ = true;
    return false;
  }
  // The state advances only after a successful write, so prev_ and palette_ always describe what
  // the file holds.
  palette_ = palette;
  std::memcpy(prev_.data(), picture, area);
  last_chunk_ = kind;
  return true;
}

bool FlicWriter::PutNext(const uint8_t* frame, const uint8_t* palette) {
  // A refusal sets only failed_, so later frames that pass these checks are still accepted.
  if (!file_ || closed_ || io_failed_ || !frame || frames_ >= kMaxFlicFrames) {
    failed_ = true;
    return false;
  }
  std::array<uint8_t, 768> next = palette_;
  if (palette) std::memcpy(next.data(), palette, next.size());
  // The file must keep room for this frame at its largest and the ring frame after it.
  const uint64_t area = uint64_t{width_} * height_;
  // Room for two frames: this frame at its largest and the ring frame, each at most area +
  // kRingFrameExtra bytes.
  const uint64_t largest = 2 * (area + kRingFrameExtra);
  if (size() + largest > kMaxFileSize) {
    failed_ = true;
    return false;
  }
  const bool first = frames_ == 0;
  if (!WriteFrame(frame, next, first)) return false;
  // After the first frame, prev_ and palette_ equal its picture and palette, which the ring frame
  // later returns to. The current position is where the second frame will start.
  if (first) {
    first_ = prev_;
    first_palette_ = palette_;
    second_offset_ = size();
  }
  ++frames_;
  return true;
}

uint64_t FlicWriter::Close() {
  if (closed_) return closed_size_;
  closed_ = true;
  if (!file_) return 0;
  // Failure is not checked here because WriteFrame sets io_failed_ itself. frames_ is not
  // incremented, so the count leaves the ring frame out.
  if (!io_failed_ && frames_ > 0) WriteFrame(first_.data(), first_palette_, false);
  const uint64_t file_size = MOXFileGetPos(file_.get());
  // The position after the ring frame is the final file size.
  if (!io_failed_ && !WriteHeader(file_size)) io_failed_ = true;
  if (!io_failed_) {
    MOXFileFlush(file_.get(), 1);
    if (MOXFileWriteError(file_.get())) io_failed_ = true;
  }
  // The handle is closed before the file is erased.
  file_.reset();
  if (io_failed_) {
    failed_ = true;
    platform::file_erase(name_.c_str());
    return 0;
  }
  closed_size_ = file_size;
  return file_size;
}

}  // namespace mox::flic
