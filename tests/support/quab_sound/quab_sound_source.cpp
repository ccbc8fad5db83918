/*
 * Produces a repeatable two-tone PCM stream for a track's read callback, and takes written movie
 * files apart for checking. SplitMovie reads the little-endian header fields, the per-track tables
 * and the frame index, then cuts each frame into per-track packets and trailing video bytes,
 * reporting any bad bounds as gtest failures and stopping there. DecodeTrack plays one track back
 * through the project's reader, one Get per frame, and collects the PCM bytes.
 */
#include "quab_sound_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "foundation/endian.hpp"
#include "quab/decode/reader/quab_reader.hpp"

namespace mox::test {

// Channel c shifts the phase of the faster sine by c radians, so channels differ; the two
// amplitudes add to at most 10000, well inside int16 range.
int16_t ToneSource::Sample(uint64_t i, int c) {
  const double t = static_cast<double>(i);
  return static_cast<int16_t>(7000 * std::sin(t * 0.25 + c) + 3000 * std::sin(t * 0.11));
}

int32_t ToneSource::Read(void* source, void* user, void* buffer, int32_t bytes) {
  auto* s = static_cast<ToneSource*>(user);
  s->last_source = source;
  ++s->calls;
  // Delivers at most the bytes still owed (total - given), so once given reaches total every call
  // returns 0; byte positions carry over between calls through `given`, so a short read can resume
  // inside a sample.
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(bytes), s->total - s->given);
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t sample_bytes = s->bits / 8;
  for (uint64_t k = 0; k < n; ++k) {
    const uint64_t b = s->given + k;
    // Byte b belongs to interleaved sample b / sample_bytes; e.g. 16 bits, 2 channels, b = 5 is
    // sample 2, which is frame 1, channel 0, and b is odd, so it is that sample's high byte.
    const uint64_t sample = b / sample_bytes;
    const int16_t v = Sample(sample / s->channels, static_cast<int>(sample % s->channels));
    // 8-bit output is unsigned: the 16-bit value's top byte plus 128. 16-bit output is
    // little-endian, with the low byte at even byte positions.
    if (s->bits == 8)
      out[k] = static_cast<uint8_t>((v >> 8) + 128);
    else
      out[k] = static_cast<uint8_t>(b % 2 ? static_cast<uint16_t>(v) >> 8 : v & 0xFF);
  }
  s->given += n;
  return static_cast<int32_t>(n);
}

MovieFile SplitMovie(const std::string& path) {
  MovieFile m;
  std::ifstream in(path, std::ios::binary);
  m.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto& b = m.bytes;
  // Reads a little-endian word, giving 0 for any field that would run past the end, so a short
  // file yields zeros instead of reading out of bounds.
  auto at = [&](size_t o) { return o + 4 <= b.size() ? load_le32(&b[o]) : 0u; };
  EXPECT_GE(b.size(), 44u) << path;
  if (b.size() < 44) return m;
  m.frames = at(8);
  m.largest_frame = at(12);
  m.capacity = at(16);
  m.tracks = at(40);
  // Three tables of `tracks` words follow the 44-byte header in turn: largest packet sizes,
  // formats, ids.
  for (uint32_t t = 0; t < m.tracks; ++t) {
    m.largest_packet.push_back(at(44 + 4 * t));
    m.format.push_back(at(44 + 4 * (m.tracks + t)));
    m.id.push_back(at(44 + 4 * (2 * m.tracks + t)));
  }
  // The frame index has capacity + 1 entries; bit 0 of each is the key flag and the rest the
  // frame's start offset, so frame i spans entry i to entry i + 1.
  const size_t index_at = 44 + 12 * size_t{m.tracks};
  for (uint32_t i = 0; i <= m.capacity && index_at + 4 * i + 4 <= b.size(); ++i) m.index.push_back(at(index_at + 4 * i));
  EXPECT_EQ(m.index.size(), size_t{m.capacity} + 1);
  // Frame i needs entry i + 1 as its end, so with no more than `frames` entries the frames are
  // left unsplit.
  if (m.index.size() <= m.frames) return m;
  for (uint32_t i = 0; i < m.frames; ++i) {
    MovieFrame f;
    f.key = m.index[i] & 1;
    size_t p = m.index[i] & ~1u;
    const size_t end = m.index[i + 1] & ~1u;
    EXPECT_LE(p, end);
    EXPECT_LE(end, b.size());
    if (p > end || end > b.size()) return m;
    // A frame starts with one packet per track, each a 4-byte length then that many bytes, kept
    // with its length field; what remains up to the frame's end is the video data.
    for (uint32_t t = 0; t < m.tracks; ++t) {
      const uint32_t length = at(p);
      EXPECT_LE(p + 4 + length, end) << "frame " << i << " track " << t;
      if (p + 4 + length > end) return m;
      f.packets.emplace_back(b.begin() + static_cast<ptrdiff_t>(p), b.begin() + static_cast<ptrdiff_t>(p + 4 + length));
      p += 4 + length;
    }
    f.video.assign(b.begin() + static_cast<ptrdiff_t>(p), b.begin() + static_cast<ptrdiff_t>(end));
    m.frame.push_back(std::move(f));
  }
  return m;
}

std::vector<uint8_t> DecodeTrack(const std::string& path, uint32_t track, std::vector<uint32_t>* per_frame) {
  using namespace mox::quab;
  std::vector<uint8_t> pcm;
  QuabHandlePtr h(QuabReaderOpen(path.c_str(), 0x08004000));
  EXPECT_TRUE(h) << QuabReaderError();
  if (!h) return pcm;
  QuabEnableVideo(h.get(), 0);
  std::unique_ptr<QuabTrackReader, decltype(&QuabTrackReaderClose)> r(QuabTrackReaderOpen(h.get(), track),
                                                                      QuabTrackReaderClose);
  EXPECT_TRUE(r);
  if (!r) return pcm;
  // One 64 MiB buffer is reused; QuabTrackReaderGet reports how many bytes it filled and only
  // those are kept.
  std::vector<uint8_t> buf(64 << 20);
  // One Get then one advance per frame, so per_frame receives exactly h->frames counts.
  for (uint32_t n = 0; n < h->frames; ++n) {
    const uint32_t got = QuabTrackReaderGet(r.get(), buf.data(), buf.size());
    pcm.insert(pcm.end(), buf.begin(), buf.begin() + got);
    if (per_frame) per_frame->push_back(got);
    QuabAdvanceFrame(h.get());
  }
  return pcm;
}

}  // namespace mox::test
