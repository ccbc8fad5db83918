// Builds Quab containers in memory for tests: header, track table, frame index and frames made of
// audio packets and video bytes chosen by the test. Pieces are padded to whole 32-bit words as the
// format requires.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mox::test {

struct QuabTrackSpec {
  uint32_t format_word = 0;
  uint32_t id = 0;
};

struct QuabAudioPacketSpec {
  uint32_t decoded_bytes = 0;      // D
  std::vector<uint8_t> coded;      // padded to a multiple of 4
};

struct QuabFrameSpec {
  bool key = true;
  std::vector<std::optional<QuabAudioPacketSpec>> audio;  // one per track; nullopt writes L = 0
  std::vector<uint8_t> video;                            // padded to a multiple of 4
};

struct QuabFileSpec {
  char version = 'i';
  uint32_t width = 16;
  uint32_t height = 16;
  uint32_t rate_num = 30;
  uint32_t rate_div = 1;
  uint32_t video_flags = 0;
  uint32_t planned_frames = 0;  // N; 0 means "as many as there are frames"
  std::vector<QuabTrackSpec> tracks;
  std::vector<QuabFrameSpec> frames;
};

std::vector<uint8_t> build_quab_file(const QuabFileSpec& desc);

void put_le32(std::vector<uint8_t>& out, uint32_t v);
void set_le32(std::vector<uint8_t>& out, size_t at, uint32_t v);

// Writes bytes to a file; returns false on failure.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace mox::test
