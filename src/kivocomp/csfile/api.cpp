// Exported entry points of the compressed sound writer: the record, the track's shape, and one
// chunk per call, assembled in memory and written to the output in one piece.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "audio/encode/audio_encoder.hpp"
#include "foundation/endian.hpp"
#include "kivocomp/csfile/chunk_buffer.hpp"
#include "kivocomp/csfile/dpcm_writer.hpp"
#include "kivocomp/csfile/track_fetch.hpp"
#include "kivocomp/csfile/track_setup.hpp"
#include "kivocomp/huffman/huff_handle.hpp"
#include "moxtools/csfile.h"
#include "moxtools/memory.h"

namespace mox::csfile {
namespace {

// The sound input as the fetcher sees it.
struct SoundInput {
  SFile* sound;
  // A failed or empty read (zero or less from SFileGet) counts as no bytes. Any count above
  // `bytes` is capped, so the fetcher never gets more than it asked for.
  uint32_t read(uint8_t* dst, uint32_t bytes) {
    const int64_t got = SFileGet(sound, dst, bytes);
    return got <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(got, bytes));
  }
  void restart() { SFileReset(sound); }
};

// The record with what only the writer sees. Callers hold the address of `record`.
struct Writer {
  CSFile record;
  PcmLayout layout;
  ChunkBuffer chunk;  // the chunk being made
  ChunkBuffer pcm;    // PCM of a DPCM chunk
  DpcmWriter dpcm;
  uint64_t encoder_owed;  // input bytes given to the encoder that no packet stands for yet
};
static_assert(std::is_standard_layout_v<Writer>, "the record must stay at the start of the writer");

// Valid only for records handed out by CSFileOpen. Writer is standard-layout with `record` as its
// first member, so the record's address is the writer's address.
Writer* writer_of(CSFile* record) { return reinterpret_cast<Writer*>(record); }

void close_writer(Writer* w) {
  if (!w) return;
  CSFile& r = w->record;
  SFileClose(r.input);
  AudioEncodeClose(static_cast<AudioEncoder*>(r.encoder));
  for (HuffTree*& t : r.trees) HuffClose(t);
  r = CSFile{};
  // The writer was built with placement new in a moxmalloc block, so its destructor must run
  // explicitly before the block is freed.
  w->~Writer();
  moxfree(w);
}

struct WriterCloser {
  void operator()(Writer* w) const { close_writer(w); }
};
using WriterPtr = std::unique_ptr<Writer, WriterCloser>;

void report(MOXMessageFn message, const char* format, const char* name) {
  if (!message) return;
  char text[MOX_MAX_PATH + 128];
  // A null name is formatted as an empty string, and snprintf truncates text longer than the
  // buffer.
  std::snprintf(text, sizeof text, format, name ? name : "");
  message(text, MOX_MESSAGE_ERROR);
}

// Passes fetch_track a copy of the track position and writes back only the two counters it
// advances, lead_left and track_left. The silence byte is the low byte of fill_pattern: 0 for
// 16-bit input and 0x80 for 8-bit input.
uint32_t fetch(Writer& w, uint8_t* dst, uint32_t wanted) {
  CSFile& r = w.record;
  TrackPosition pos;
  pos.lead_left = r.lead_left;
  pos.lead = r.lead;
  pos.track_left = r.track_left;
  pos.track = r.track;
  pos.block = w.layout.block();
  pos.silence = static_cast<uint8_t>(r.fill_pattern);
  pos.loop_input = r.loop_input != 0;
  pos.repeat = r.repeat != 0;
  SoundInput input{r.input};
  const uint32_t got = fetch_track(pos, input, dst, wanted);
  r.lead_left = pos.lead_left;
  r.track_left = pos.track_left;
  return got;
}

// The trees write into the chunk while a DPCM stream is made; afterwards they write to the
// caller's output again.
class TreeOutputs {
 public:
  explicit TreeOutputs(CSFile& r) : r_(r) {
    for (int i = 0; i < 4; ++i) trees_[i] = r.trees[i] ? r.trees[i]->tree.get() : nullptr;
  }
  // Runs on every exit from make_pcm_chunk once constructed, failures included, and points each
  // open tree back at its own sink.
  ~TreeOutputs() {
    for (HuffTree* t : r_.trees) {
      if (t) t->tree->set_output(&t->sink);
    }
  }
  // True when the first `count` trees are open. make_pcm_chunk passes the block size in bytes, so
  // one tree is needed per byte of a block.
  bool complete(uint32_t count) const {
    for (uint32_t i = 0; i < count; ++i) {
      if (!trees_[i]) return false;
    }
    return true;
  }
  huff::Tree* const* trees() const { return trees_; }

 private:
  CSFile& r_;
  huff::Tree* trees_[4];
};

// Transform chunk: size, decoded bytes, then packets until they stand for at least n bytes.
bool make_transform_chunk(Writer& w, uint32_t n) {
  CSFile& r = w.record;
  auto* encoder = static_cast<AudioEncoder*>(r.encoder);
  // Bytes 0..3 take the chunk size, stored by CSFilePut. Bytes 4..7 take the decoded byte count,
  // stored once the loop ends.
  w.chunk.clear();
  if (!w.chunk.resize(8)) return false;
  uint64_t decoded = 0;
  uint64_t left = n;
  // Each pass fills the encoder's input area from the track and appends whole packets. A chunk can
  // therefore stand for more than n bytes: with n = 4096 and packets covering 1152 bytes each,
  // four packets cover 4608.
  for (;;) {
    uint8_t* area = nullptr;
    uint32_t room = 0;
    AudioEncodeGetBuffer(encoder, &area, &room);
    const uint32_t got = fetch(w, area, room);
    w.encoder_owed += got;
    const uint8_t* packet = nullptr;
    uint32_t packet_bytes = 0, covered = 0;
    AudioEncodePacket(encoder, r.quality, got, &packet, &packet_bytes, &covered);
    // The min keeps encoder_owed from wrapping below zero.
    w.encoder_owed -= std::min<uint64_t>(covered, w.encoder_owed);
    if (covered == 0) break;  // the track is over and every byte is coded
    if (!w.chunk.append(packet, packet_bytes)) return false;
    decoded += covered;
    if (covered >= left) break;
    left -= covered;
  }
  // An empty chunk counts as success, and CSFilePut then writes nothing.
  if (decoded == 0) {
    w.chunk.clear();
    return true;
  }
  if (decoded > UINT32_MAX) return false;
  store_le32(w.chunk.data() + 4, static_cast<uint32_t>(decoded));
  r.last_decoded_bytes = static_cast<uint32_t>(decoded);
  return w.chunk.pad_to_word(0);
}

// Raw chunk: size and the PCM, padded with silence. DPCM chunk: size, decoded bytes, the stream,
// padded with zeros.
bool make_pcm_chunk(Writer& w, uint32_t n) {
  CSFile& r = w.record;
  w.chunk.clear();
  if (r.raw) {
    if (!w.chunk.resize(size_t{4} + n)) return false;
    const uint32_t got = fetch(w, w.chunk.data() + 4, n);
    if (got == 0) {
      w.chunk.clear();
      return true;
    }
    // Shrinking stays within the capacity, so this resize cannot fail.
    w.chunk.resize(size_t{4} + got);
    r.last_decoded_bytes = got;
    // Padding uses the silence byte: 0 or 0x80.
    return w.chunk.pad_to_word(static_cast<uint8_t>(r.fill_pattern));
  }
  if (!w.pcm.resize(n)) return false;
  const uint32_t got = fetch(w, w.pcm.data(), n);
  // The chunk stays cleared from above, so CSFilePut writes nothing.
  if (got == 0) return true;
  TreeOutputs trees(r);
  if (!trees.complete(w.layout.block()) || !w.chunk.resize(8)) return false;
  Quantiser q;
  q.mask = r.delta_mask;
  q.limit = r.error_limit;
  // Only the `got` bytes actually fetched are coded, not n, using the mask and error limit chosen
  // at open.
  if (!w.dpcm.write(w.pcm.data(), got, w.layout, q, trees.trees(), w.chunk)) return false;
  store_le32(w.chunk.data() + 4, got);
  r.last_decoded_bytes = got;
  return w.chunk.pad_to_word(0);
}

// Zero is the API's failure return. The per-call counts are cleared so that a failed put reports
// nothing written.
int32_t fail(CSFile& r) {
  r.failed = 1;
  r.last_decoded_bytes = 0;
  r.last_chunk_bytes = 0;
  return 0;
}

}  // namespace
}  // namespace mox::csfile

using namespace mox::csfile;

extern "C" {

MOX_API CSFile* CSFileOpen(const char* name, int32_t level, int32_t loop_input, int32_t repeat, int32_t lead_ms,
                           int32_t track_ms, int32_t rate, int32_t bits, int32_t channels, int32_t start,
                           int32_t end, int32_t track, int32_t raw_format, uint32_t raw_offset,
                           MOXMessageFn message) {
  void* block = moxmalloc(sizeof(Writer));
  if (!block) return nullptr;
  // From here on, every early return closes the half-built writer through WriterPtr.
  WriterPtr w(new (block) Writer());
  CSFile& r = w->record;
  // A raw input carries its rate in bits 3 and up and its chunk mode in bit 2. For example,
  // raw_format = (22050 << 3) | 4 = 176404 gives rate 22050 and raw chunks. Bits and channels are
  // then passed as 0.
  if (raw_format != 0) {
    rate = static_cast<int32_t>(static_cast<uint32_t>(raw_format) >> 3);
    bits = 0;
    channels = 0;
  }
  r.raw = (raw_format & 4) != 0 ? 1 : 0;
  r.input = SFileOpen(name, rate, bits, channels, start, end, track, raw_format, raw_offset, 0, message);
  if (!r.input) return nullptr;
  const SFile& in = *r.input;
  const bool wide = in.out_bits == 16;
  const bool stereo = in.out_channels == 2;
  // Only 8-bit or 16-bit output, mono or stereo, at a positive rate is accepted.
  if ((in.out_bits != 8 && !wide) || (in.out_channels != 1 && !stereo) || in.out_rate <= 0) {
    report(message, "Error opening the audio input file.", name);
    return nullptr;
  }
  w->layout.stereo = stereo;
  w->layout.wide = wide;
  const uint32_t out_rate = static_cast<uint32_t>(in.out_rate);
  const uint32_t frame = w->layout.block();

  const Coding coding = coding_for(level, r.raw != 0, static_cast<uint32_t>(in.out_bits), out_rate);
  r.quality = quality_for(level);
  // The silence value per byte is 0 for signed 16-bit samples and 0x80 for unsigned 8-bit ones.
  r.fill_pattern = wide ? 0u : 0x80808080u;
  uint64_t lead = bytes_for_ms(out_rate, frame, lead_ms);
  uint64_t length;
  // An explicit track length applies only to non-raw tracks. Otherwise the track is the lead plus
  // what the input will deliver at the output rate.
  if (track_ms > 0 && !r.raw) {
    length = bytes_for_ms(out_rate, frame, track_ms);
  } else {
    const uint32_t src_rate = in.src_rate > 0 ? static_cast<uint32_t>(in.src_rate) : 0;
    const uint32_t src_frame = in.src_bytes_per_frame > 0 ? static_cast<uint32_t>(in.src_bytes_per_frame) : 0;
    length = lead + delivered_length(in.bytes_left, out_rate, frame, src_rate, src_frame);
  }
  if (length > UINT32_MAX || lead > UINT32_MAX) {
    report(message, "The sound of %s is too long for one audio track (4 GB at most).", name);
    return nullptr;
  }
  lead = std::min(lead, length);
  r.lead = r.lead_left = static_cast<uint32_t>(lead);
  r.track = r.track_left = static_cast<uint32_t>(length);
  const Quantiser q = quantiser_for(static_cast<uint32_t>(in.out_bits), r.quality);
  r.delta_mask = q.mask;
  r.error_limit = q.limit;
  r.loop_input = loop_input != 0 ? 1 : 0;
  r.repeat = repeat != 0 ? 1 : 0;

  if (coding != Coding::kDpcm) {
    r.encoder = mox::AudioEncodeOpen(out_rate, static_cast<uint32_t>(in.out_channels),
                                     coding == Coding::kTransformDct ? mox::kAudioEncodeDct : 0);
  }
  // A null encoder, whether from DPCM coding or from a failed open, selects the PCM path in
  // CSFilePut, and four byte trees are opened for it.
  if (!r.encoder) {
    for (HuffTree*& t : r.trees) {
      t = HuffOpen(HUFF_BYTE_TREE);
      if (!t) return nullptr;
    }
  }
  // Ownership passes to the caller, who gets the record's address; writer_of turns it back into
  // the writer.
  return &w.release()->record;
}

MOX_API void CSFileSetOutput(CSFile* writer, MOXFILE* output) {
  if (!writer) return;
  writer->output = output;
  for (HuffTree* t : writer->trees) HuffSetOutput(t, output);
}

MOX_API int32_t CSFilePut(CSFile* writer, uint32_t bytes) {
  if (!writer) return 0;
  Writer& w = *writer_of(writer);
  CSFile& r = w.record;
  r.failed = 0;
  r.last_decoded_bytes = 0;
  r.last_chunk_bytes = 0;
  // Only whole blocks are coded: with 4-byte blocks, a request for 1001 bytes becomes 1000.
  uint32_t n = bytes - bytes % w.layout.block();
  if (!r.repeat) {
    // A transform track also ends with the input the encoder holds back for its overlap.
    const uint64_t left = uint64_t{r.track_left} + (r.encoder ? w.encoder_owed : 0);
    if (left < n) n = static_cast<uint32_t>(left);
  }
  if (n == 0) return 1;
  if (!r.output || MOXFileWriteError(r.output)) return fail(r);

  const bool made = r.encoder ? make_transform_chunk(w, n) : make_pcm_chunk(w, n);
  if (!made || w.chunk.size() > UINT32_MAX) return fail(r);
  const uint32_t size = static_cast<uint32_t>(w.chunk.size());
  if (size == 0) {
    r.last_decoded_bytes = 0;
    return 1;
  }
  mox::store_le32(w.chunk.data(), size);

  // The start is recorded so that a short or failed write can set the output back to where the
  // chunk began.
  MOXFileByteAlign(r.output);
  const uint64_t start = MOXFileGetPos(r.output);
  const uint32_t put = MOXFilePut(r.output, w.chunk.data(), size);
  if (put != size || MOXFileWriteError(r.output)) {
    MOXFileSetPos(r.output, start);
    return fail(r);
  }
  r.last_chunk_bytes = size;
  r.total_decoded_bytes64 += r.last_decoded_bytes;
  r.total_chunk_bytes64 += size;
  // The 32-bit totals keep only the low 32 bits of the 64-bit sums.
  r.total_decoded_bytes = static_cast<uint32_t>(r.total_decoded_bytes64);
  r.total_chunk_bytes = static_cast<uint32_t>(r.total_chunk_bytes64);
  return 1;
}

MOX_API void CSFileClose(CSFile* writer) {
  if (writer) close_writer(writer_of(writer));
}

MOX_API void CSFileCommandline(char* line, int32_t* level, int32_t* loop_input, int32_t* rate, int32_t* bits,
                               int32_t* channels, int32_t* start, int32_t* end, int32_t* track,
                               int32_t* raw_format, uint64_t* raw_offset) {
  char empty[1] = {0};
  if (!line) line = empty;
  if (level) *level = GetSwitchNum(line, 'L', 104);
  if (loop_input) *loop_input = GetSwitch(line, 'P') ? 1 : 0;
  SFileCommandLine(line, rate, bits, channels, start, end, track, raw_format, raw_offset);
}

}  // extern "C"
