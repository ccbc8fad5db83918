/*
 * Serialises a QuabFileSpec into Quab container bytes: a header of words, per-track tables, a
 * frame index, then the frames. The size, largest-frame and largest-packet fields are first
 * written as zeros. They are patched with set_le32 once every frame is laid out.
 */
#include "quab_file_writer.hpp"

#include <algorithm>
#include <fstream>

namespace mox::test {

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void set_le32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

static void put_padded(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
  while (out.size() % 4) out.push_back(0);
}

static uint32_t padded(size_t n) { return static_cast<uint32_t>((n + 3) / 4 * 4); }

std::vector<uint8_t> build_quab_file(const QuabFileSpec& desc) {
  const uint32_t tracks = static_cast<uint32_t>(desc.tracks.size());
  const uint32_t frames = static_cast<uint32_t>(desc.frames.size());
  // The index always has room for every given frame, even if planned_frames is smaller.
  const uint32_t planned = std::max(desc.planned_frames, frames);

  std::vector<uint8_t> out;
  out.insert(out.end(), {'Q', 'A', 'B', static_cast<uint8_t>(desc.version)});
  // The words at offsets 4 (size) and 12 (largest frame) start as 0 and are patched at the end.
  for (uint32_t v : {0u, frames, 0u, planned, desc.width, desc.height, desc.rate_num, desc.rate_div,
                     desc.video_flags, tracks})
    put_le32(out, v);

  const size_t largest_at = out.size();
  for (uint32_t t = 0; t < tracks; ++t) put_le32(out, 0);
  for (const auto& t : desc.tracks) put_le32(out, t.format_word);
  for (const auto& t : desc.tracks) put_le32(out, t.id);
  const size_t index_at = out.size();
  // planned + 1 entries: one per planned frame plus the end offset; entries past the real frames
  // stay 0.
  for (uint32_t i = 0; i <= planned; ++i) put_le32(out, 0);

  std::vector<uint32_t> largest_packet(tracks, 0);
  uint32_t largest_frame = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    const QuabFrameSpec& frame = desc.frames[f];
    const size_t start = out.size();
    // Everything is written in whole words, so start is a multiple of 4 and bit 0 is free for the
    // key flag.
    set_le32(out, index_at + 4 * f, static_cast<uint32_t>(start) | (frame.key ? 1u : 0u));
    for (uint32_t t = 0; t < tracks; ++t) {
      // A track beyond frame.audio or holding nullopt writes only a zero length.
      const auto* packet = t < frame.audio.size() && frame.audio[t] ? &*frame.audio[t] : nullptr;
      if (!packet) {
        put_le32(out, 0);
        continue;
      }
      // L covers the decoded-size word plus the padded data: 5 coded bytes give L = 4 + 8 = 12.
      put_le32(out, 4 + padded(packet->coded.size()));
      put_le32(out, packet->decoded_bytes);
      put_padded(out, packet->coded);
      // Tracks the largest decoded size, not the coded one.
      largest_packet[t] = std::max(largest_packet[t], packet->decoded_bytes);
    }
    put_padded(out, frame.video);
    // The frame size includes audio length words and padding.
    largest_frame = std::max(largest_frame, static_cast<uint32_t>(out.size() - start));
  }
  set_le32(out, index_at + 4 * frames, static_cast<uint32_t>(out.size()));
  // The size excludes the magic and the size word itself.
  set_le32(out, 4, static_cast<uint32_t>(out.size() - 8));
  set_le32(out, 12, largest_frame);
  for (uint32_t t = 0; t < tracks; ++t) set_le32(out, largest_at + 4 * t, largest_packet[t]);
  return out;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace mox::test
