// Kivo video encoder: turns a sequence of 8-bit pictures with their palettes (and the caller's
// audio chunks) into a Kivo file.
//
// Use:
//   KivoEncodeSettings s;  s.width = 640; s.height = 480; s.threshold = 0;
//   auto enc = KivoEncoder::Create(s, &error);
//   for each frame f:
//     enc->AddAudioChunk(f, track, chunk);          // optional, before or after AddFrame(f)
//     enc->AddFrame(indexes, pitch, palette, key);  // frame f
//     enc->Reconstructed() ...                      // what a decoder shows after frame f
//   enc->Finish("out.kvo", &error);
//
// Pictures. Every 4x4 block is coded as unchanged, solid, two-colour or full (KVO4 files also use
// the full-block "double" and "half" modes). The quality setting `threshold` bounds the error of a
// block: the sum over its 16 pixels of the squared RGB distance (8-bit components, in the frame's
// palette as stored) between the colour of the input index and that of the coded index. The
// cheapest coding within the threshold is taken, in the order unchanged, solid, two-colour,
// double, half, full; full blocks are exact. With threshold 0 the choices compare indexes, so the
// decoded pictures equal the input indexes exactly. Frame 0 and frames added with `key` code
// every block (no unchanged blocks). Unchanged blocks compare with the encoder's reconstruction
// of the previous frame, so errors never pile up.
//
// Palettes. Palette entries are stored at 6 bits per component; each input component is taken to
// the nearest stored value (ReconstructedPalette() gives the palette a decoder holds). A palette
// chunk is written when the stored palette differs from the previous frame's.
//
// Trees. The statistics of the four Huffman trees are gathered over the whole file (the format
// holds one set of trees for all frames); the trees are built and every frame coded in Finish().
// Each frame's block codings are kept in memory until then in a compact form (at most about
// 1.1 bytes per pixel; far less for still areas).
//
// Ring frame. With `ring_frame`, Finish() appends a frame that leads from the last frame's picture
// and palette back to frame 0's reconstruction exactly (coded without loss whatever the threshold),
// carrying a copy of frame 0's audio chunks, as looping playback expects.
//
// Audio. The encoder knows nothing of sound: the caller hands in finished chunks (as the
// compressed sound writer makes them: a 32-bit length word counting itself, a multiple of 4 bytes,
// for compressed tracks the decoded PCM byte count in the second word) for tracks whose format
// word (settings.audio_format) describes a track. The header's audio_size of a track is the sum of
// the PCM bytes its chunks stand for.
//
// Output. Finish() writes the whole file to the name given (the caller handles temporary names and
// renaming); FinishToMemory() makes the same bytes in memory. Only one of them, once.
//
// Not thread-safe; one encoder per thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mox::kivocomp {

inline constexpr uint32_t kKivoMaxSide = 8192;

enum class KivoLineMode : uint8_t {
  kProgressive,  // stored lines shown once
  kInterlaced,   // header flag bit 1: stored lines shown on every other output line
  kDoubled,      // header flag bit 2: every stored line shown twice
};

struct KivoEncodeSettings {
  uint32_t width = 0;   // stored picture, multiples of 4, 4..kKivoMaxSide (pad by edge extension)
  uint32_t height = 0;  // stored lines
  bool kvo4 = true;     // "KVO4" signature (full-block run modes); false: "KVO2"
  int32_t frame_rate = 66;  // header value: >0 ms per frame, <0 minus 1/100 ms per frame, 0 unpaced
  uint32_t threshold = 0;   // largest block error accepted for approximate codings; 0 = lossless
  bool ring_frame = false;
  KivoLineMode line_mode = KivoLineMode::kProgressive;
  // Header format words of the seven tracks (bits 0-23 rate, 26/27 transform, 28 stereo, 29 16-bit,
  // 30 data, 31 compressed); 0 = no track.
  std::array<uint32_t, 7> audio_format{};
};

// What one stored frame holds (for statistics and tests).
struct KivoFrameInfo {
  uint32_t blocks[4] = {0, 0, 0, 0};  // by block type: two-colour, full, unchanged, solid
  uint32_t full_modes[3] = {0, 0, 0};  // full blocks by mode: normal, double, half
  uint32_t runs = 0;
  bool palette_chunk = false;
  uint32_t bytes = 0;  // the frame's stored size, known after Finish
};

class KivoEncoder {
 public:
  // Null with the reason in `error` (when given) for settings that cannot be written.
  static std::unique_ptr<KivoEncoder> Create(const KivoEncodeSettings& settings, std::string* error = nullptr);
  ~KivoEncoder();
  KivoEncoder(const KivoEncoder&) = delete;
  KivoEncoder& operator=(const KivoEncoder&) = delete;

  // Codes the next frame: `indexes` holds height rows of width indexes, `pitch` bytes apart;
  // `palette768` 256 entries of red, green, blue (8 bits each; null keeps the previous frame's
  // palette, and frame 0 then has an all-black palette). `key` codes every block. False (with the
  // reason in `error`) after Finish or for null pixels.
  bool AddFrame(const uint8_t* indexes, size_t pitch, const uint8_t* palette768, bool key,
                std::string* error = nullptr);

  // Attaches an audio chunk to frame `frame` (a frame already added, or the next one to be added)
  // of track 0..6. False for a track without a format word, a frame already holding a chunk of
  // that track, a frame past the next one, or a malformed chunk (see above).
  bool AddAudioChunk(uint32_t frame, int track, std::span<const uint8_t> chunk, std::string* error = nullptr);

  // Builds the trees, codes every frame and writes the file. False with the reason in `error`;
  // a file begun under `path` is removed then.
  bool Finish(const std::string& path, std::string* error = nullptr);
  bool FinishToMemory(std::vector<uint8_t>* out, std::string* error = nullptr);

  // The stored picture (width x height, rows of width bytes) and palette a decoder shows after the
  // last frame added (before any frame: all zeros).
  const std::vector<uint8_t>& Reconstructed() const;
  const std::array<uint8_t, 768>& ReconstructedPalette() const;

  uint32_t frames() const;                     // frames added (ring frame not counted)
  const std::vector<KivoFrameInfo>& frame_info() const;  // one per stored frame (ring after Finish)
  const KivoEncodeSettings& settings() const;
  // The threshold for the frames added from now on (a rate control moves it between frames).
  void SetThreshold(uint32_t threshold);

  struct Impl;

 private:
  explicit KivoEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mox::kivocomp
