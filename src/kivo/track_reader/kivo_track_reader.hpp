// The track chunk reader: the PCM of one audio track of a Kivo file, frame after frame, for sound
// input. It reads the header, the frame tables and each frame's chunk of the chosen track, and
// turns that chunk into PCM the way the player's track decoding does: raw chunks are copied, DPCM
// chunks decoded with dpcm_decode, transform-coded chunks decoded packet after packet with the
// decoder of make_packet_decoder (opened on first use with the track's rate, channels and variant)
// until the chunk's decoded byte count is reached. Video, palettes and the sound driver are not
// touched, so any number of readers may be open beside players in the same process. Each reader
// is used by one thread at a time; readers share nothing (the DPCM decoder keeps its byte trees on
// its own stack, so no work area is shared between them).
//
// Sound input's track numbers: track 0 (the first track with sound) is tracks().front(); 8 or more
// mean track 7. Select itself takes only tracks that have sound.
//
// Usage:
//   std::string error;
//   auto r = KivoTrackReader::Open("movie.kvo", &error);   // null on failure, error says why
//   if (!r || r->tracks().empty()) ...                     // no sound in the file
//   r->Select(2);                                          // track 2 (1..7); Open chose the first
//   std::vector<uint8_t> pcm;
//   while (r->NextFrame(&pcm)) consume(pcm);               // empty: no sound in that frame
//   r->Rewind();                                           // the same PCM again from frame 0
//
// Output PCM is in the selected track's format (KivoTrackInfo): 8-bit unsigned or 16-bit signed
// little-endian samples, channels interleaved left first; every frame's PCM is a whole number of
// sample frames. The frames read are frames 0 .. frame_count - 1 (a ring frame, which only serves
// looping playback, is not read).
//
// Damaged input never crashes and never yields more than the limits below. A chunk that is
// damaged gives no PCM for its frame and sets frame_damaged(); reading goes on with the next
// frame. A chunk is damaged when it (or a chunk stored before it in the frame) runs past the
// frame, is shorter than its own length word, or has a length that is not a multiple of 4; when a
// compressed chunk is shorter than its two words, its decoded byte count is not a whole number of
// sample frames or exceeds the sound a player's ring holds for the track (a second and two frames
// of it, at least 8192 bytes, at most kMaxTrackRing); when its DPCM stream ends early, holds a
// malformed tree or declares other channels or sample bits than the track; or when its transform
// packets end (or stop decoding) before the decoded count. A frame that lies past the end of a
// truncated file ends the reading (NextFrame returns false and read_failed() tells why).
//
// Where this differs from what a player puts into its ring, by design:
//   - a DPCM chunk whose data-present bit is 0 gives its decoded count of silence (a player leaves
//     the stale contents of its ring there);
//   - a track without bit 31 is raw PCM whatever bits 26 and 27 say;
//   - Rewind starts the transform decoder afresh, so a second pass gives the same PCM as the
//     first (a looping player carries the decoder's overlap across the loop);
//   - a damaged chunk gives nothing (a player writes what it could decode and silence for the
//     rest, or cuts a chunk to its free ring space), and the checks above that a player does not
//     make (whole words, whole sample frames, the stream's own format) hold for every file a
//     writer of the format makes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kivo/api/reader.hpp"
#include "kivo/audio/buffer.hpp"
#include "kivo/audio/tracks.hpp"
#include "kivo/format/kivo_format.hpp"

namespace mox::kivo {

// One track with sound, from its header format word.
struct KivoTrackInfo {
  int track = 0;            // 1..7; format word audio_format[track - 1]
  uint32_t format = 0;      // the format word as stored
  uint32_t rate = 0;        // sample rate in Hz (bits 0-23)
  uint32_t channels = 1;    // 2 with bit 28
  uint32_t bits = 8;        // 16 with bit 29, and always for transform-coded tracks (the codec
                            // gives 16-bit samples)
  bool compressed = false;  // bit 31: chunks carry a decoded byte count and coded data
  bool transform = false;   // compressed with bit 26 or 27: transform-coded packets
  bool dct = false;         // transform-coded, DCT variant (bit 26); else the RDFT variant

  uint32_t block_bytes() const { return channels * (bits / 8); }  // bytes per sample frame
  uint32_t bytes_per_second() const { return rate * block_bytes(); }
};

class KivoTrackReader {
 public:
  // Opens a Kivo file by name, or from a descriptor positioned at the first byte of the Kivo data
  // (a movie inside a bigger file; the descriptor stays the caller's, is never closed or moved by
  // the reader, and must stay open while the reader lives), or from a memory image that must
  // outlive the reader. On failure returns null and sets *error (when not null) to the reason, for
  // example "Wasn't a Kivo file". Files are accepted and refused as KivoOpen does, except that the
  // video trees are not read (a file whose trees are damaged still gives its sound).
  static std::unique_ptr<KivoTrackReader> Open(const std::string& name, std::string* error);
  static std::unique_ptr<KivoTrackReader> OpenDescriptor(int fd, std::string* error);
  static std::unique_ptr<KivoTrackReader> OpenMemory(std::span<const uint8_t> bytes, std::string* error);

  ~KivoTrackReader();
  KivoTrackReader(const KivoTrackReader&) = delete;
  KivoTrackReader& operator=(const KivoTrackReader&) = delete;

  // As the header says: frames (ring frame not counted), and the frame period (negative: minus
  // the period in 1/100000 s; positive: milliseconds; 0: unpaced).
  uint32_t frame_count() const { return header_.frame_count; }
  int32_t frame_period() const { return header_.frame_rate; }
  // The period in 1/100000 s (0 for unpaced files).
  uint32_t frame_duration() const { return kivo::frame_duration(header_.frame_rate); }
  const Header& header() const { return header_; }

  // Tracks 1..7 that have sound (bit 30 or bit 26 and a rate that is not zero) in a format the
  // library plays (rate up to kMaxTrackRate), in track order.
  const std::vector<KivoTrackInfo>& tracks() const { return tracks_; }

  // Chooses the track to read (1..7, one of tracks()) and goes back to frame 0. False, and the
  // selection unchanged, when the track has no sound. Open selects the first track with sound.
  bool Select(int track);
  int selected() const { return selected_.track; }  // 0 when none
  const KivoTrackInfo& selected_info() const { return selected_; }

  // The selected track's length from the header: bytes per second x frame period x frame count,
  // rounded down to whole sample frames (0 for unpaced files). The chunks may hold more or less.
  uint64_t nominal_bytes() const;

  // The PCM of the next frame's chunk of the selected track into *pcm (replacing its contents;
  // empty when the frame has no chunk for the track, or its chunk is damaged). Returns false, with
  // *pcm empty, when no frame is left, no track is selected, or the frame could not be read.
  // Never throws: running out of memory gives the frame as damaged. A null pcm reads nothing.
  bool NextFrame(std::vector<uint8_t>* pcm);

  // Back to frame 0 (the transform decoder starts afresh, damage counts restart).
  void Rewind();

  uint32_t next_frame() const { return next_; }           // index of the frame NextFrame reads next
  bool frame_damaged() const { return frame_damaged_; }   // the last frame's chunk was damaged
  uint32_t damaged_frames() const { return damaged_; }    // since the last Select or Rewind
  bool read_failed() const { return read_failed_; }       // a frame lay past the end of the file

 private:
  KivoTrackReader() = default;
  static std::unique_ptr<KivoTrackReader> finish_open(std::unique_ptr<KivoTrackReader> r, std::string* error);
  const char* open_body();
  bool load_frame(uint32_t index, std::span<const uint8_t>* frame);
  bool decode_chunk(const FrameChunks& c, std::vector<uint8_t>* pcm);
  bool decode_transform(std::span<const uint8_t> chunk, uint32_t count, std::vector<uint8_t>* pcm);
  bool decode_dpcm(std::span<const uint8_t> chunk, uint32_t count, std::vector<uint8_t>* pcm);

  MemoryMeter meter_;
  ByteSource source_;
  Header header_;
  FrameTables tables_;
  uint64_t data_offset_ = 0;     // frame data in the source
  uint64_t data_available_ = 0;  // frame data bytes the source holds
  CountedBuffer frame_buffer_;   // one frame read from a descriptor
  std::vector<KivoTrackInfo> tracks_;

  KivoTrackInfo selected_{};
  uint32_t count_limit_ = 0;     // largest decoded byte count of one compressed chunk
  std::unique_ptr<PacketDecoder> decoder_;
  uint32_t next_ = 0;
  bool frame_damaged_ = false;
  uint32_t damaged_ = 0;
  bool read_failed_ = false;
};

}  // namespace mox::kivo
