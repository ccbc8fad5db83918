/*
 * Opens a Flic from a file or memory and decodes its frames in order. The picture and palette it
 * keeps are shared by Next, Goto and ReadFrame, as are the offset of the next frame-level chunk
 * and the index of the next frame. Init must succeed first; it parses the header, sizes the
 * picture and rewinds. Next reads one frame chunk and applies each of its sub-chunks to the shared
 * picture and palette. Goto repeats Next, rewinding when the wanted frame lies behind. ReadFrame
 * copies the result out.
 */
#include "mediaio/flic/flic_source.hpp"

#include <algorithm>
#include <numeric>

#include "foundation/endian.hpp"
#include "mediaio/flic/flic_chunks.hpp"

namespace mox::flic {
namespace {

// Frame-level chunks that are not frames (prefix chunks, unknown ones) passed over before one frame.
constexpr int kMaxSkippedChunks = 64;
// The largest frame chunk read: a whole picture stored twice over and then some.
constexpr uint64_t kMaxFrameChunk = 2 * mediaio::kMaxPictureBytes / 4 + (1u << 20);

// A dot counts only after the last slash, so "dir.v/clip" has no extension.
bool has_extension(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

}  // namespace

std::unique_ptr<FlicSource> FlicSource::Open(const std::string& name) {
  std::vector<std::string> names{name};
  if (!has_extension(name)) {
    names.push_back(name + ".flc");
    names.push_back(name + ".fli");
  }
  for (const std::string& n : names) {
    // Each candidate name gets a fresh source, so a failed Init leaves nothing behind.
    std::unique_ptr<FlicSource> s(new FlicSource);
    if (!s->file_.open(n.c_str())) continue;
    s->name_ = n;
    if (s->Init()) return s;
  }
  return nullptr;
}

std::unique_ptr<FlicSource> FlicSource::OpenMemory(std::span<const uint8_t> bytes) {
  std::unique_ptr<FlicSource> s(new FlicSource);
  s->file_.attach_memory(bytes);
  if (!s->Init()) return nullptr;
  return s;
}

bool FlicSource::Init() {
  uint8_t head[kHeaderBytes];
  if (!file_.read_exact(0, head, sizeof head) || !ParseHeader(head, &header_)) return false;
  canvas_.assign(size_t{header_.width} * header_.height, 0);
  Rewind();
  return true;
}

mediaio::FrameRate FlicSource::rate() const {
  // A period of -7100 gives den 7100. With gcd(100000, 7100) = 100, the rate is 1000/71.
  const uint32_t den = static_cast<uint32_t>(-static_cast<int64_t>(header_.period));
  if (header_.period >= 0 || den == 0) return {};
  const uint32_t g = std::gcd(100000u, den);
  return {100000u / g, den / g};
}

void FlicSource::Rewind() {
  std::fill(canvas_.begin(), canvas_.end(), uint8_t{0});
  palette_.fill(0);
  offset_ = header_.first_frame;
  next_ = 0;
}

bool FlicSource::ReadFrameChunk() {
  // Up to 64 non-frame chunks are skipped before the frame itself; more than that ends reading.
  for (int skipped = 0; skipped <= kMaxSkippedChunks; ++skipped) {
    uint8_t h[kChunkHeaderBytes];
    if (!file_.read_exact(offset_, h, sizeof h)) return false;
    const uint32_t size = load_le32(h);
    const uint32_t type = load_le16(h + 4);
    // The chunk must fit within the bytes left in the file.
    if (size < kChunkHeaderBytes || size > file_.size() - offset_) return false;
    if (type != kFrameChunk) {
      offset_ += size;
      continue;
    }
    if (size < kFrameHeaderBytes || size > kMaxFrameChunk) return false;
    chunk_.resize(size);
    // The whole chunk is read, header included, so sub-chunk parsing starts at byte 16.
    if (!file_.read_exact(offset_, chunk_.data(), size)) return false;
    offset_ += size;
    return true;
  }
  return false;
}

StepResult FlicSource::Next() {
  if (header_.frames == 0) return StepResult::kFailed;
  // Wrapping here means the ring frame after the last counted frame is never read.
  if (next_ >= header_.frames) Rewind();
  if (!ReadFrameChunk()) return StepResult::kFailed;
  const std::span<const uint8_t> frame(chunk_);
  Canvas c{header_.width, header_.height, canvas_, &palette_};
  const uint32_t count = load_le16(&frame[6]);
  bool palette_changed = false;
  size_t pos = kFrameHeaderBytes;
  // The loop stops once fewer bytes remain than a sub-chunk header needs.
  for (uint32_t i = 0; i < count && frame.size() - pos >= kChunkHeaderBytes; ++i) {
    const uint32_t size = load_le32(&frame[pos]);
    const uint16_t type = static_cast<uint16_t>(load_le16(&frame[pos + 4]));
    if (size < kChunkHeaderBytes) break;  // no way on to the next chunk
    // A chunk claiming more than the frame holds is cut at the frame's end.
    const size_t end = pos + std::min<size_t>(size, frame.size() - pos);
    // Sub-chunk data starts after its 6-byte header and is cut at the frame's end.
    palette_changed |= ApplyChunk(type, frame.subspan(pos + kChunkHeaderBytes, end - pos - kChunkHeaderBytes), c);
    pos = end;
  }
  ++next_;
  return palette_changed ? StepResult::kPaletteChanged : StepResult::kFrame;
}

StepResult FlicSource::Goto(uint32_t index) {
  if (index >= header_.frames) return StepResult::kFailed;
  // Frames decode only forward from a cleared picture, so an earlier index needs a rewind.
  if (index < next_) Rewind();
  bool palette_changed = false;
  while (true) {
    const StepResult r = Next();
    if (r == StepResult::kFailed) return r;
    palette_changed |= r == StepResult::kPaletteChanged;
    // From next_ 2 to index 5, frames 2, 3, 4 and 5 are decoded. Next never wraps on the way,
    // because index is below frames.
    if (next_ == index + 1) break;
  }
  return palette_changed ? StepResult::kPaletteChanged : StepResult::kFrame;
}

bool FlicSource::ReadFrame(uint32_t index, mediaio::Picture* out) {
  // The picture already holds frame next_ - 1: asking for it again decodes nothing.
  if (index >= header_.frames) return false;
  // Skipping Goto here matters, because Goto would rewind even for the frame just decoded.
  if (next_ != index + 1 && Goto(index) == StepResult::kFailed) return false;
  // The caller's buffer is reused when it already has the right shape and kind.
  if (out->width != header_.width || out->height != header_.height || !out->indexed ||
      out->pixels.size() != canvas_.size()) {
    if (!out->Resize(header_.width, header_.height, true)) return false;
  }
  out->source_bits = 8;
  out->has_alpha = false;
  out->palette = palette_;
  std::copy(canvas_.begin(), canvas_.end(), out->pixels.begin());
  return true;
}

}  // namespace mox::flic
