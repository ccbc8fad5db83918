/*
 * Opens a Kivo source by name, descriptor or memory, and reads its layout through finish_open and
 * open_body. It then lists the tracks with sound and selects the first one. NextFrame walks the
 * frame table: load_frame gets the frame's bytes, as a view into memory or as a read into one
 * reused buffer, split_frame separates its chunks, and decode_chunk turns the selected track's
 * chunk into PCM by copying it, decoding DPCM, or using the packet decoder. The packet decoder
 * persists across frames until Select or Rewind, which also reset the position and the damage
 * counters. Allocation failures are caught and reported as text or as damage.
 */
#include "kivo/track_reader/kivo_track_reader.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "kivo/api/layout.hpp"
#include "kivo/audio/dpcm.hpp"
#include "platform/file.hpp"

namespace mox::kivo {
namespace {

// The library's texts end in "\r\n" for its debug output; callers here want the sentence.
std::string plain_text(const char* text) {
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A null `error` is ignored, and if copying the text runs out of memory the error is left empty
// rather than throwing.
void set_error(std::string* error, const char* text) {
  if (!error) return;
  try {
    *error = plain_text(text);
  } catch (const std::bad_alloc&) {
    error->clear();
  }
}

// m must not be 0. Example: round_up(24990, 4096) gives 28672.
uint64_t round_up(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }

// The track as the header describes it, or rate 0 when it has no sound the library plays.
KivoTrackInfo describe(int n, uint32_t f) {
  // A default info with track 0 is how callers recognise "no playable sound".
  KivoTrackInfo t;
  if (!audio_track_exists(f) || (f & kAudioRateMask) > kMaxTrackRate) return t;
  t.track = n + 1;
  t.format = f;
  t.rate = f & kAudioRateMask;
  t.channels = (f & kAudioStereo) ? 2 : 1;
  t.compressed = (f & kAudioCompressed) != 0;
  t.transform = t.compressed && (f & (kAudioTransformDct | kAudioTransformOther)) != 0;
  t.dct = t.transform && (f & kAudioTransformDct) != 0;
  // Transform-coded tracks are 16-bit whatever bit 29 says.
  t.bits = (t.transform || (f & kAudio16Bit)) ? 16 : 8;
  return t;
}

}  // namespace

KivoTrackReader::~KivoTrackReader() = default;

std::unique_ptr<KivoTrackReader> KivoTrackReader::Open(const std::string& name, std::string* error) {
  // A descriptor opened here is handed over with `true`, so the reader closes it. OpenDescriptor
  // passes `false` and the caller keeps its descriptor.
  const int fd = platform::file_open(name.c_str(), platform::OpenMode::kRead);
  if (fd < 0) {
    set_error(error, "Couldn't open the Kivo file");
    return nullptr;
  }
  // nothrow lets an allocation failure be reported as text; the descriptor is closed here because
  // no reader owns it yet.
  std::unique_ptr<KivoTrackReader> r(new (std::nothrow) KivoTrackReader);
  if (!r) {
    platform::file_close(fd);
    set_error(error, "Couldn't allocate Kivo structure");
    return nullptr;
  }
  r->source_.open_fd(fd, true);
  return finish_open(std::move(r), error);
}

std::unique_ptr<KivoTrackReader> KivoTrackReader::OpenDescriptor(int fd, std::string* error) {
  if (fd < 0) {
    set_error(error, "Couldn't open the Kivo file");
    return nullptr;
  }
  std::unique_ptr<KivoTrackReader> r(new (std::nothrow) KivoTrackReader);
  if (!r) {
    set_error(error, "Couldn't allocate Kivo structure");
    return nullptr;
  }
  r->source_.open_fd(fd, false);
  return finish_open(std::move(r), error);
}

std::unique_ptr<KivoTrackReader> KivoTrackReader::OpenMemory(std::span<const uint8_t> bytes, std::string* error) {
  std::unique_ptr<KivoTrackReader> r(new (std::nothrow) KivoTrackReader);
  if (!r) {
    set_error(error, "Couldn't allocate Kivo structure");
    return nullptr;
  }
  r->source_.open_memory(bytes.data(), bytes.size());
  return finish_open(std::move(r), error);
}

// Turns an out-of-memory failure in open_body into a message, and clears *error on success.
std::unique_ptr<KivoTrackReader> KivoTrackReader::finish_open(std::unique_ptr<KivoTrackReader> r,
                                                              std::string* error) {
  const char* failure = nullptr;
  try {
    failure = r->open_body();
  } catch (const std::bad_alloc&) {
    failure = "Couldn't allocate track table";
  }
  if (failure) {
    set_error(error, failure);
    return nullptr;  // the destructor closes a file opened by name
  }
  if (error) error->clear();
  return r;
}

const char* KivoTrackReader::open_body() {
  if (const char* failure = read_layout(source_, header_, tables_, &meter_)) return failure;
  data_offset_ = frame_data_offset(header_);
  data_available_ = frame_data_available(source_, header_, tables_);
  if (!source_.memory()) {
    // One frame at a time; no frame the file cannot hold is ever read.
    const uint64_t largest = std::min<uint64_t>(tables_.largest & 0xFFFFFFFCu, data_available_);
    if (!frame_buffer_.allocate(largest, &meter_)) return "Couldn't allocate I/O buffer";
  }
  for (int n = 0; n < kMaxTracks; ++n) {
    const KivoTrackInfo t = describe(n, header_.audio_format[n]);
    if (t.track != 0) tracks_.push_back(t);
  }
  if (!tracks_.empty()) Select(tracks_.front().track);
  return nullptr;
}

bool KivoTrackReader::Select(int track) {
  const auto it = std::find_if(tracks_.begin(), tracks_.end(), [&](const KivoTrackInfo& t) { return t.track == track; });
  if (it == tracks_.end()) return false;
  selected_ = *it;
  // The most one chunk may decode to: the ring a player gives the track at the file's own frame
  // rate (a second and two frames of sound, at least 8192 bytes), within the library's limit.
  const uint64_t r = selected_.bytes_per_second();
  // Example: 22050 Hz 8-bit mono with a period of 6667 gives frame = 1470, and 2 * 1470 + 22050 =
  // 24990 rounds up to 28672.
  const uint64_t frame = r * kivo::frame_duration(header_.frame_rate) / 100000;
  const uint64_t ring = std::max<uint64_t>(round_up(2 * frame + r, 4096), 8192);
  count_limit_ = static_cast<uint32_t>(std::min<uint64_t>(ring, kMaxTrackRing));
  Rewind();
  return true;
}

uint64_t KivoTrackReader::nominal_bytes() const {
  if (selected_.track == 0) return 0;
  // The product is formed in 128 bits so that rate, period and frame count cannot overflow; it is
  // then clamped to 64 bits and rounded down to whole sample frames.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(selected_.bytes_per_second()) *
                                  kivo::frame_duration(header_.frame_rate) * header_.frame_count / 100000;
  const uint64_t clamped = static_cast<uint64_t>(std::min<unsigned __int128>(bytes, UINT64_MAX));
  return clamped - clamped % selected_.block_bytes();
}

void KivoTrackReader::Rewind() {
  next_ = 0;
  // Dropping the decoder makes the next transform chunk create a fresh one.
  decoder_.reset();
  frame_damaged_ = false;
  damaged_ = 0;
  read_failed_ = false;
}

bool KivoTrackReader::load_frame(uint32_t index, std::span<const uint8_t>* frame) {
  const uint64_t offset = tables_.frame_offset(index);
  const uint32_t size = tables_.frame_size(index);
  // The size is checked by subtraction so that offset plus size cannot overflow.
  if (offset > data_available_ || data_available_ - offset < size) return false;
  if (const uint8_t* mem = source_.memory()) {
    *frame = std::span<const uint8_t>(mem + data_offset_ + offset, size);
    return true;
  }
  // For a descriptor, a frame larger than the buffer sized in open_body is refused.
  if (size > frame_buffer_.size()) return false;
  if (source_.read_at(data_offset_ + offset, frame_buffer_.data(), size) != size) return false;
  *frame = std::span<const uint8_t>(frame_buffer_.data(), size);
  return true;
}

bool KivoTrackReader::NextFrame(std::vector<uint8_t>* pcm) {
  if (!pcm) return false;
  pcm->clear();
  frame_damaged_ = false;
  // read_failed_ stays set until Rewind, so a truncated file stops every later call.
  if (selected_.track == 0 || read_failed_ || next_ >= header_.frame_count) return false;
  std::span<const uint8_t> frame;
  if (!load_frame(next_, &frame)) {
    read_failed_ = true;
    return false;
  }
  const uint8_t type = tables_.types[next_];
  // The index moves on before decoding, so a damaged chunk does not stall the reading.
  ++next_;
  // A frame without a chunk for this track is a success with empty PCM.
  if (!(type & type_audio_bit(selected_.track - 1))) return true;
  bool ok = false;
  try {
    ok = decode_chunk(split_frame(frame, type), pcm);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    pcm->clear();
    frame_damaged_ = true;
    ++damaged_;
  }
  return true;
}

bool KivoTrackReader::decode_chunk(const FrameChunks& c, std::vector<uint8_t>* pcm) {
  const int n = selected_.track - 1;
  // This chunk starts at the right byte only when every chunk before it was whole.
  if (c.palette_damaged) return false;
  // Checks every chunk up to and including the selected one for damage and for whole 4-byte words.
  for (int m = 0; m <= n; ++m) {
    if (c.has_audio[m] && (c.audio_damaged[m] || c.audio[m].size() % 4 != 0)) return false;
  }
  const std::span<const uint8_t> chunk = c.audio[n];
  if (!selected_.compressed) {
    // Raw chunks are copied without their leading 4-byte length word.
    pcm->assign(chunk.begin() + 4, chunk.end());
    return true;
  }
  if (chunk.size() < 8) return false;
  // The second little-endian word is the decoded byte count. A count of 0 gives empty PCM and is
  // not damage.
  const uint32_t count = load_le32(chunk.data() + 4);
  if (count == 0) return true;
  // Example: stereo 16-bit has 4-byte sample frames, so a count of 1002 is refused.
  if (count % selected_.block_bytes() != 0 || count > count_limit_) return false;
  return selected_.transform ? decode_transform(chunk, count, pcm) : decode_dpcm(chunk, count, pcm);
}

bool KivoTrackReader::decode_transform(std::span<const uint8_t> chunk, uint32_t count, std::vector<uint8_t>* pcm) {
  // The decoder is created on the first transform chunk and then keeps its state across chunks.
  if (!decoder_) {
    decoder_ = make_packet_decoder(selected_.rate, selected_.channels, selected_.dct);
    if (!decoder_) return false;
  }
  pcm->resize(count);
  std::span<const uint8_t> in = chunk.subspan(8);
  uint32_t produced = 0;
  while (produced < count) {
    const uint8_t* out = nullptr;
    size_t out_bytes = 0;
    bool truncated = false;
    // Input that runs out before count is reached yields used = 0, which counts as damage.
    const size_t used = in.empty() ? 0 : decoder_->decode(in, &out, &out_bytes, &truncated);
    if (truncated || used == 0 || used > in.size() || out_bytes == 0 || !out) return false;
    in = in.subspan(used);
    // A packet may give more than is still needed, and the excess is dropped. Example: with 3072
    // of 4000 bytes produced and 2048 bytes out, only 928 are taken.
    const uint32_t take = static_cast<uint32_t>(std::min<size_t>(out_bytes, count - produced));
    std::memcpy(pcm->data() + produced, out, take);
    produced += take;
  }
  return true;
}

bool KivoTrackReader::decode_dpcm(std::span<const uint8_t> chunk, uint32_t count, std::vector<uint8_t>* pcm) {
  const std::span<const uint8_t> stream = chunk.subspan(8);
  if (stream.empty()) return false;
  const uint8_t head = stream[0];
  if (!(head & 1)) {
    // No data: the chunk stands for `count` bytes of silence.
    pcm->assign(count, selected_.bits == 8 ? 0x80 : 0x00);
    return true;
  }
  // The stream's own stereo and 16-bit bits must match the track's format.
  const bool stereo = (head & 2) != 0, wide = (head & 4) != 0;
  if (stereo != (selected_.channels == 2) || wide != (selected_.bits == 16)) return false;
  pcm->resize(count);
  const DpcmResult r = dpcm_decode(stream, pcm->data(), count, 0, count);
  // The decode must report data present, no damage, and exactly count bytes.
  return r.data_present && !r.damaged && r.decoded == count;
}

}  // namespace mox::kivo
