// Test helpers for movies with sound: a tone that a track's read callback delivers, and readers that
// take a written movie apart (frames, packets, decoded sound of a track).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mox::test {

// Two sine tones well inside the audible band of every rate delivered through a read
// callback: `total` bytes of the caller's format, then short reads.
struct ToneSource {
  uint32_t rate = 22050;
  int channels = 1;
  int bits = 16;
  uint64_t total = UINT64_MAX;  // bytes the callback delivers in all
  uint64_t given = 0;
  uint32_t calls = 0;
  void* last_source = nullptr;

  // The 16-bit value of sample frame i, channel c.
  static int16_t Sample(uint64_t i, int c);
  // The callback: `user` is the ToneSource.
  static int32_t Read(void* source, void* user, void* buffer, int32_t bytes);
};

// One frame of a movie file as bytes, and its pieces.
struct MovieFrame {
  bool key = false;
  std::vector<std::vector<uint8_t>> packets;  // each track's packet, length field included
  std::vector<uint8_t> video;
};

struct MovieFile {
  std::vector<uint8_t> bytes;
  uint32_t frames = 0, capacity = 0, tracks = 0, largest_frame = 0;
  std::vector<uint32_t> largest_packet, format, id, index;
  std::vector<MovieFrame> frame;
};

// Splits a movie file into its pieces; fails the current test on a malformed container.
MovieFile SplitMovie(const std::string& path);

// Decoded sound of track `track`, frame by frame through the project's reader (8-bit tracks come
// out 8-bit). `per_frame` receives the bytes each frame gave.
std::vector<uint8_t> DecodeTrack(const std::string& path, uint32_t track, std::vector<uint32_t>* per_frame = nullptr);

}  // namespace mox::test
