// Audio chunk payloads for Kivo test files (library mox_support_kivo_audio).
//
// Each function returns the bytes of a chunk after its 32-bit length word, ready for the Kivo
// writer's raw-chunk entry (RawChunk{1 + track, payload}):
//   raw PCM:        the samples themselves
//   DPCM:           decoded byte count (32-bit), then the difference stream with its byte trees
//                   (built with the Huffman statistics encoder, as the sound compressor does)
//   transform:      decoded byte count (32-bit), then the codec's packets
#pragma once

#include <cstdint>
#include <vector>

namespace mox::kivo::testing {

// audio_format word of a track.
enum class TrackCoding { kRaw, kDpcm, kTransformDct, kTransformRdft };
uint32_t audio_format_word(uint32_t rate, bool stereo, bool wide, TrackCoding coding);

// The DPCM stream (without the count word) for `pcm` (8-bit unsigned or 16-bit signed
// little-endian samples, interleaved left first). delta_mask/error_limit quantise the deltas as
// the sound compressor does (all ones and 0: lossless).
std::vector<uint8_t> dpcm_stream(const std::vector<uint8_t>& pcm, bool stereo, bool wide,
                                 uint32_t delta_mask = 0xFFFFu, uint32_t error_limit = 0);

// Count word + DPCM stream.
std::vector<uint8_t> dpcm_payload(const std::vector<uint8_t>& pcm, bool stereo, bool wide,
                                  uint32_t delta_mask = 0xFFFFu, uint32_t error_limit = 0);

// A chunk that claims `count` decoded bytes but whose data-present bit is 0.
std::vector<uint8_t> dpcm_no_data_payload(uint32_t count);

// What a decoder must produce from dpcm_stream() with a mask (the quantised signal).
std::vector<uint8_t> dpcm_reconstruction(const std::vector<uint8_t>& pcm, bool stereo, bool wide,
                                         uint32_t delta_mask, uint32_t error_limit);

// Transform-coded payloads for 16-bit PCM: the whole signal is encoded as one packet stream and
// cut into chunks of `packets_per_chunk` packets; each chunk's count word is the PCM its packets
// decode to. `decoded` receives the PCM a decoder gives for the whole stream (concatenated).
std::vector<std::vector<uint8_t>> transform_payloads(const std::vector<uint8_t>& pcm, uint32_t rate,
                                                     uint32_t channels, bool dct, uint32_t level,
                                                     uint32_t packets_per_chunk,
                                                     std::vector<uint8_t>* decoded);

// Little-endian 16-bit samples to bytes.
std::vector<uint8_t> pcm16(const std::vector<int16_t>& samples);

}  // namespace mox::kivo::testing
