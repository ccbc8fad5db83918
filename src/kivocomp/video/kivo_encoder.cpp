// Kivo encoder: frames are coded into token words as they come (statistics gathered on the way);
// Finish() builds the trees and writes header, tables, tree block and frames.
#include "kivocomp/video/kivo_encoder.hpp"

#include <cstdio>
#include <cstring>
#include <optional>

#include "kivo/format/kivo_format.hpp"
#include "kivocomp/huffman/huffman_encoder.hpp"
#include "kivocomp/video/bit_writer.hpp"
#include "kivocomp/video/block_coder.hpp"
#include "kivocomp/video/palette_coding.hpp"
#include "kivocomp/video/tokens.hpp"

namespace mox::kivocomp {

using video::BitWriter;
using video::StoredPalette;

namespace {

// Stores the reason in *error when one is given and returns false, so every caller can end with
// `return fail(...)`.
bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// One coded frame kept until Finish, since the trees can only be built once every frame's
// statistics are in: its token words, the palette chunk bytes when the palette changed, and one
// audio chunk per track (empty means the frame has no chunk of that track).
struct StoredFrame {
  std::vector<uint16_t> words;
  std::optional<std::vector<uint8_t>> palette_update;
  std::array<std::vector<uint8_t>, kivo::kMaxTracks> audio;
};

// Where the file goes: appends, and rewrites of bytes already written.
class Output {
 public:
  // write appends. write_at only rewrites bytes already written; it is used to fill in the frame
  // size and type tables, whose values are known only after every frame has been written.
  virtual ~Output() = default;
  virtual bool write(const uint8_t* p, size_t n) = 0;
  virtual bool write_at(uint64_t at, const uint8_t* p, size_t n) = 0;
};

class MemoryOutput final : public Output {
 public:
  // The vector is emptied here so the file starts at offset 0 and write_at offsets match file
  // offsets.
  explicit MemoryOutput(std::vector<uint8_t>& v) : v_(v) { v_.clear(); }
  bool write(const uint8_t* p, size_t n) override {
    v_.insert(v_.end(), p, p + n);
    return true;
  }
  bool write_at(uint64_t at, const uint8_t* p, size_t n) override {
    // A rewrite that would run past the end fails instead of growing the vector.
    if (at + n > v_.size()) return false;
    std::memcpy(v_.data() + at, p, n);
    return true;
  }

 private:
  std::vector<uint8_t>& v_;
};

class FileOutput final : public Output {
 public:
  // The file is opened for writing at construction, with a fully buffered 1 MiB stdio buffer (1 <<
  // 20) for the many small frame writes.
  explicit FileOutput(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
    if (f_) std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
  }
  ~FileOutput() override {
    if (f_) std::fclose(f_);
    // The file is deleted unless close() succeeded, so a Finish that fails part way leaves no
    // partial file behind.
    if (!kept_) std::remove(path_.c_str());
  }
  bool open() const { return f_ != nullptr; }
  bool write(const uint8_t* p, size_t n) override { return n == 0 || std::fwrite(p, 1, n, f_) == n; }
  // Seeks back to the end after the rewrite so later appends continue where the file ends; a
  // failed seek either way makes the call fail.
  bool write_at(uint64_t at, const uint8_t* p, size_t n) override {
    if (std::fseek(f_, static_cast<long>(at), SEEK_SET) != 0) return false;
    const bool ok = write(p, n);
    return std::fseek(f_, 0, SEEK_END) == 0 && ok;
  }
  bool close() {
    std::FILE* f = f_;
    // f_ is cleared before closing so the destructor does not close the same stream a second time;
    // kept_ records whether flush and close both worked.
    f_ = nullptr;
    const bool ok = std::fflush(f) == 0 && std::fclose(f) == 0;
    kept_ = ok;
    return ok;
  }

 private:
  std::string path_;
  std::FILE* f_;
  bool kept_ = false;
};

}  // namespace

// The four trees are indexed by the token kinds 0..3 that walk_tokens reports, and gather
// statistics frame by frame as frames are added. first_recon and first_palette hold frame 0's
// state for the ring frame.
struct KivoEncoder::Impl {
  KivoEncodeSettings s;
  uint32_t total_blocks = 0;
  std::vector<uint8_t> recon;
  StoredPalette palette{};
  video::PaletteMetric metric;
  // Cleared whenever the palette changes; the distance table is rebuilt only when a frame is coded
  // with a threshold above 0.
  bool metric_valid = false;
  std::vector<uint8_t> first_recon;
  StoredPalette first_palette{};
  std::vector<StoredFrame> frames;
  // Chunks given for frame index frames.size(), the frame not yet added; AddFrame moves them into
  // that frame.
  std::array<std::vector<uint8_t>, kivo::kMaxTracks> pending_audio;  // for the next frame
  std::vector<KivoFrameInfo> info;
  std::array<std::unique_ptr<huff::Tree>, 4> trees;
  std::array<uint64_t, kivo::kMaxTracks> audio_bytes{};
  std::vector<uint16_t> scratch;
  bool finished = false;

  void gather(const std::vector<uint16_t>& words) {
    // Recent values restart at every frame, exactly as in write(), so the escape symbols counted
    // here are the ones the encoder will later emit.
    for (auto& t : trees) t->init_lasts();
    video::walk_tokens(words, s.kvo4, total_blocks, [&](int kind, uint16_t w) {
      if (kind < 4) trees[kind]->add_stat(w);
    });
  }

  // Codes `pixels` against `recon`, stores the frame and gathers its statistics.
  void code(const uint8_t* pixels, size_t pitch, const StoredPalette& pal, bool key, uint32_t threshold,
            std::vector<uint8_t>& rec) {
    StoredFrame f;
    KivoFrameInfo fi;
    if (pal != palette) {
      // The chunk is computed from the old palette to the new one before the current palette is
      // replaced.
      f.palette_update = video::palette_update(palette, pal);
      palette = pal;
      metric_valid = false;
    }
    if (threshold > 0 && !metric_valid) {
      metric.build(palette);
      metric_valid = true;
    }
    video::FrameCodingJob job;
    job.width = s.width;
    job.height = s.height;
    job.kvo4 = s.kvo4;
    job.threshold = threshold;
    job.key = key;
    job.pixels = pixels;
    job.pitch = pitch;
    job.metric = threshold > 0 ? &metric : nullptr;
    video::code_frame(job, rec, scratch, fi);
    fi.palette_chunk = f.palette_update.has_value();
    // code_frame refills scratch on every call, so the frame's words are copied out and scratch's
    // memory is reused.
    f.words.assign(scratch.begin(), scratch.end());
    gather(f.words);
    frames.push_back(std::move(f));
    info.push_back(fi);
  }

  // A tree whose code came out too deep is rebuilt from all frames with every symbol's count raised
  // to a floor, which flattens the code.
  int32_t rebuild_flat(int k, BitWriter& out) {
    // Marks every value of kind k seen in any frame; it is filled again on each attempt with the
    // same values.
    std::vector<uint8_t> seen(65536, 0);
    // Five attempts, at shifts 20, 16, 12, 8 and 4, each with a higher floor. Example: with
    // 1,000,000 symbols the floor is max(1, 0) = 1, then 15, then 244, then 3906, then 62500 extra
    // counts per distinct value.
    for (uint32_t shift = 20; shift >= 4; shift -= 4) {
      trees[k] = huff::Tree::create(false);
      if (!trees[k]) return -1;
      trees[k]->init_stats();
      uint64_t total = 0;
      for (const StoredFrame& f : frames) {
        trees[k]->init_lasts();
        video::walk_tokens(f.words, s.kvo4, total_blocks, [&](int kind, uint16_t w) {
          if (kind != k) return;
          trees[k]->add_stat(w);
          seen[w] = 1;
          ++total;
        });
      }
      std::vector<uint16_t> distinct;
      for (uint32_t v = 0; v < 65536; ++v)
        if (seen[v]) distinct.push_back(static_cast<uint16_t>(v));
      // With fewer than four distinct values no floor is added and the tree is rebuilt from the
      // gathered counts alone.
      if (distinct.size() >= 4) {
        const uint64_t floor = std::max<uint64_t>(1, total >> shift);
        trees[k]->init_lasts();
        for (uint64_t r = 0; r < floor; ++r)
          for (uint16_t v : distinct) trees[k]->add_stat(v);
      }
      // Drops the partial description a failed attempt left in the writer.
      out.clear();
      trees[k]->set_output(&out);
      const int32_t size = trees[k]->start_encode();
      if (size >= 0) return size;
    }
    // Every attempt still gave a code deeper than the tree allows.
    return -1;
  }

  bool write(Output& out, std::string* error) {
    const uint32_t stored = static_cast<uint32_t>(frames.size());
    // Trees.
    BitWriter tree_bits;
    std::array<int32_t, 4> sizes{};
    for (int k = 0; k < 4; ++k) {
      BitWriter one;
      trees[k]->set_output(&one);
      // Each tree writes into its own writer so a failed tree's partial bits can be discarded by
      // rebuild_flat before the four descriptions are joined.
      sizes[k] = trees[k]->start_encode();
      if (sizes[k] < 0) sizes[k] = rebuild_flat(k, one);
      if (sizes[k] < 0) return fail(error, "a Huffman tree could not be built");
      tree_bits.append(one);
    }
    std::vector<uint8_t> tree_block;
    // The tree block is padded with zero bits to a multiple of 4 bytes.
    tree_bits.take(tree_block, 4);

    kivo::Header h;
    h.variant = s.kvo4 ? kivo::Variant::kKvo4 : kivo::Variant::kKvo2;
    h.width = s.width;
    h.height = s.height;
    // The ring frame is stored in the file but not counted in frame_count.
    h.frame_count = static_cast<uint32_t>(stored - (s.ring_frame ? 1 : 0));
    h.frame_rate = s.frame_rate;
    h.flags = (s.ring_frame ? kivo::kFlagRingFrame : 0) |
              (s.line_mode == KivoLineMode::kInterlaced ? kivo::kFlagInterlaced : 0) |
              (s.line_mode == KivoLineMode::kDoubled ? kivo::kFlagDoubled : 0);
    for (int n = 0; n < kivo::kMaxTracks; ++n)
      h.audio_size[n] = static_cast<uint32_t>(std::min<uint64_t>(audio_bytes[n], UINT32_MAX));
    h.audio_format = s.audio_format;
    h.tree_block_size = static_cast<uint32_t>(tree_block.size());
    h.mono_map_tree_size = static_cast<uint32_t>(sizes[video::kTreeMonoMap]);
    h.mono_color_tree_size = static_cast<uint32_t>(sizes[video::kTreeMonoColor]);
    h.full_tree_size = static_cast<uint32_t>(sizes[video::kTreeFull]);
    h.type_tree_size = static_cast<uint32_t>(sizes[video::kTreeType]);

    // Frame size table: stored little-endian 32-bit sizes, then stored type bytes. It is written
    // as zeros now and rewritten at the end; for example 10 frames give 50 bytes, with the type
    // bytes at offset 40.
    std::vector<uint8_t> tables(size_t{stored} * 5, 0);
    const auto head0 = kivo::serialize_header(h);
    if (!out.write(head0.data(), head0.size()) || !out.write(tables.data(), tables.size()) ||
        !out.write(tree_block.data(), tree_block.size()))
      return fail(error, "the file could not be written");

    BitWriter bits;
    std::vector<uint8_t> frame, video_bytes;
    for (uint32_t i = 0; i < stored; ++i) {
      const StoredFrame& f = frames[i];
      frame.clear();
      uint8_t type = 0;
      if (f.palette_update) {
        // Palette chunk: one length byte followed by the update, rounded up to 4 bytes, with the
        // length byte counting 4-byte units. For example, a 10-byte update gives (10 + 1 + 3) / 4
        // * 4 = 12 bytes, a length byte of 3 and one zero pad byte.
        const size_t len = (f.palette_update->size() + 1 + 3) / 4 * 4;
        frame.push_back(static_cast<uint8_t>(len / 4));
        frame.insert(frame.end(), f.palette_update->begin(), f.palette_update->end());
        frame.resize(len, 0);
        type |= kivo::kTypePalette;
      }
      for (int n = 0; n < kivo::kMaxTracks; ++n) {
        if (f.audio[n].empty()) continue;
        frame.insert(frame.end(), f.audio[n].begin(), f.audio[n].end());
        type |= kivo::type_audio_bit(n);
      }
      bits.clear();
      for (auto& t : trees) {
        t->set_output(&bits);
        // Resetting recent values per frame mirrors gather(), so each frame can be decoded on its
        // own from the shared trees.
        t->init_lasts();
      }
      video::walk_tokens(f.words, s.kvo4, total_blocks, [&](int kind, uint16_t w) {
        if (kind < 4) {
          trees[kind]->encode(w);
        } else if (w == 1) {
          bits.put(1, 1);
        } else {
          bits.put(w == 2 ? 2 : 0, 2);
        }
      });
      bits.take(video_bytes, 4);
      frame.insert(frame.end(), video_bytes.begin(), video_bytes.end());
      // A frame is never shorter than 4 bytes, even with no palette, audio or video bits.
      if (frame.size() < 4) frame.resize(4, 0);
      if (frame.size() > 0xFFFFFFFCu) return fail(error, "a frame is too large for the format");
      if (!out.write(frame.data(), frame.size())) return fail(error, "the file could not be written");
      // Sizes and types are filled in only now, because a frame's size is known only after its
      // bits are written.
      kivo::store_le32(&tables[4 * size_t{i}], static_cast<uint32_t>(frame.size()));
      tables[size_t{stored} * 4 + i] = type;
      info[i].bytes = static_cast<uint32_t>(frame.size());
    }
    // bits is local to this call, so the trees must not keep pointing at it.
    for (auto& t : trees) t->set_output(nullptr);
    // The tables sit right after the header, which is where the placeholder zeros were written.
    if (!out.write_at(kivo::kHeaderBytes, tables.data(), tables.size()))
      return fail(error, "the file could not be written");
    return true;
  }

  bool finish(Output& out, std::string* error) {
    if (finished) return fail(error, "the encoder has already finished");
    if (frames.empty()) return fail(error, "no frames were added");
    // From here on the encoder counts as finished, even when a later step fails.
    finished = true;
    for (int n = 0; n < kivo::kMaxTracks; ++n)
      if (!pending_audio[n].empty()) return fail(error, "an audio chunk was given for a frame never added");
    if (s.ring_frame) {
      // Back to frame 0's reconstruction and palette, exactly, from the last frame's.
      std::vector<uint8_t> rec = recon;
      // The ring frame is coded as a non-key frame with threshold 0 from a copy of the last
      // reconstruction to frame 0's reconstruction (pitch = width), and it repeats frame 0's
      // audio.
      code(first_recon.data(), s.width, first_palette, false, 0, rec);
      for (int n = 0; n < kivo::kMaxTracks; ++n) frames.back().audio[n] = frames.front().audio[n];
    }
    return write(out, error);
  }
};

KivoEncoder::KivoEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KivoEncoder::~KivoEncoder() = default;

std::unique_ptr<KivoEncoder> KivoEncoder::Create(const KivoEncodeSettings& s, std::string* error) {
  if (s.width < 4 || s.height < 4 || s.width > kKivoMaxSide || s.height > kKivoMaxSide || s.width % 4 ||
      s.height % 4) {
    fail(error, "the picture size must be a multiple of 4 from 4 to 8192 on each side");
    return nullptr;
  }
  for (uint32_t fmt : s.audio_format)
    if (fmt != 0 && !kivo::audio_track_exists(fmt)) {
      fail(error, "an audio format word does not describe a track");
      return nullptr;
    }
  auto impl = std::make_unique<Impl>();
  impl->s = s;
  // Each 4x4 block is one block, so a 640x480 picture gives 160 x 120 = 19200 blocks.
  impl->total_blocks = (s.width / 4) * (s.height / 4);
  impl->recon.assign(size_t{s.width} * s.height, 0);
  for (auto& t : impl->trees) {
    // Every tree is a value tree, and its statistics start empty before the first frame.
    t = huff::Tree::create(false);
    if (!t) {
      fail(error, "out of memory");
      return nullptr;
    }
    t->init_stats();
  }
  return std::unique_ptr<KivoEncoder>(new KivoEncoder(std::move(impl)));
}

bool KivoEncoder::AddFrame(const uint8_t* indexes, size_t pitch, const uint8_t* palette768, bool key,
                           std::string* error) {
  Impl& m = *impl_;
  if (m.finished) return fail(error, "the encoder has already finished");
  if (!indexes || pitch < m.s.width) return fail(error, "no picture");
  // Caps the frame count below 0xFFFFFFF0.
  if (m.frames.size() >= 0xFFFFFFF0u) return fail(error, "too many frames");
  const bool first = m.frames.empty();
  // With no palette given, the frame keeps the current palette, so no palette chunk is written.
  const StoredPalette pal = palette768 ? video::store_palette(palette768) : m.palette;
  // The first frame is always coded as a key frame, because there is no previous reconstruction to
  // compare against.
  m.code(indexes, pitch, pal, key || first, m.s.threshold, m.recon);
  // The waiting chunks become the new frame's audio. The swap leaves the new frame's empty vectors
  // in pending_audio, and the clear makes sure they are empty.
  m.frames.back().audio.swap(m.pending_audio);
  for (auto& a : m.pending_audio) a.clear();
  if (first) {
    m.first_recon = m.recon;
    m.first_palette = m.palette;
  }
  return true;
}

bool KivoEncoder::AddAudioChunk(uint32_t frame, int track, std::span<const uint8_t> chunk, std::string* error) {
  Impl& m = *impl_;
  if (m.finished) return fail(error, "the encoder has already finished");
  if (track < 0 || track >= kivo::kMaxTracks || m.s.audio_format[track] == 0)
    return fail(error, "no such audio track");
  // frame may equal frames.size(), the frame that will be added next; its chunk waits in
  // pending_audio.
  if (frame > m.frames.size()) return fail(error, "audio chunk for a frame not yet reached");
  const uint32_t fmt = m.s.audio_format[track];
  const bool compressed = (fmt & kivo::kAudioCompressed) != 0;
  // A chunk begins with its own size as a little-endian word and is a multiple of 4 bytes long; a
  // compressed chunk needs at least a second word.
  if (chunk.size() < (compressed ? 8u : 4u) || chunk.size() % 4 != 0 || chunk.size() > 0xFFFFFFFCu ||
      kivo::load_le32(chunk.data()) != chunk.size())
    return fail(error, "malformed audio chunk");
  std::vector<uint8_t>& slot = frame == m.frames.size() ? m.pending_audio[track] : m.frames[frame].audio[track];
  if (!slot.empty()) return fail(error, "the frame already holds a chunk of that track");
  slot.assign(chunk.begin(), chunk.end());
  // For a compressed track, the second word counts the audio bytes; otherwise the count is the
  // chunk size minus its 4-byte size word.
  m.audio_bytes[track] += compressed ? kivo::load_le32(chunk.data() + 4) : chunk.size() - 4;
  return true;
}

bool KivoEncoder::Finish(const std::string& path, std::string* error) {
  // Checked before the file is created, so a finished encoder leaves an existing file untouched.
  if (impl_->finished) return fail(error, "the encoder has already finished");
  FileOutput out(path);
  if (!out.open()) return fail(error, "cannot create " + path);
  if (!impl_->finish(out, error)) return false;
  if (!out.close()) return fail(error, "the file could not be written");
  return true;
}

bool KivoEncoder::FinishToMemory(std::vector<uint8_t>* out, std::string* error) {
  if (!out) return fail(error, "no output");
  MemoryOutput mem(*out);
  return impl_->finish(mem, error);
}

const std::vector<uint8_t>& KivoEncoder::Reconstructed() const { return impl_->recon; }
const std::array<uint8_t, 768>& KivoEncoder::ReconstructedPalette() const { return impl_->palette; }
uint32_t KivoEncoder::frames() const {
  const size_t n = impl_->frames.size();
  // After Finish with a ring frame, the stored ring frame is not counted, which matches the
  // header's frame_count.
  return static_cast<uint32_t>(impl_->finished && impl_->s.ring_frame ? n - 1 : n);
}
const std::vector<KivoFrameInfo>& KivoEncoder::frame_info() const { return impl_->info; }
const KivoEncodeSettings& KivoEncoder::settings() const { return impl_->s; }

// Takes effect from the next AddFrame, which reads the threshold from the settings.
void KivoEncoder::SetThreshold(uint32_t threshold) { impl_->s.threshold = threshold; }

}  // namespace mox::kivocomp
