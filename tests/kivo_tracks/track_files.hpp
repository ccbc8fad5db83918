// Shared helpers of the track reader tests: Kivo files with one track under test (and another
// track and palette chunks around it), the PCM each of its frames must give, the PCM the player's
// track decoding puts into its ring, and the reader's own output.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kivo/api/handle.hpp"
#include "kivo/sound/sound_driver.hpp"
#include "kivo/track_reader/kivo_track_reader.hpp"
#include "moxtools/kivo.h"
#include "support/kivo/kivo_writer.hpp"
#include "support/kivo_audio/kivo_audio_chunks.hpp"

namespace mox::kivo::test {

using testing::KivoFileSpec;
using testing::TrackCoding;
using testing::WrittenKivo;

struct TrackCase {
  const char* name;
  TrackCoding coding;
  uint32_t rate;
  bool stereo;
  bool wide;
  uint32_t delta_mask = 0xFFFFu;  // DPCM: quantised deltas when not all ones
  uint32_t error_limit = 0;
};

struct TrackFile {
  WrittenKivo file;
  int track = 0;                          // 1..7
  std::vector<std::vector<uint8_t>> want;      // PCM of every frame (empty: no chunk)
  std::vector<std::vector<uint8_t>> payloads;  // the chunk of every frame after its length word
};

// A chunk for the writer (kind 0 palette, 1 + n audio track n), its length word true or `length`.
inline testing::RawChunk chunk_of(int kind, std::vector<uint8_t> payload, std::optional<uint32_t> length = std::nullopt) {
  return {kind, std::move(payload), length};
}

// A smooth signal with some noise, `frames` sample frames in the given layout.
inline std::vector<uint8_t> signal(size_t frames, bool stereo, bool wide, std::mt19937& rng) {
  std::vector<uint8_t> out;
  const double step = 0.01 + (rng() % 100) / 2000.0;
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < (stereo ? 2 : 1); ++c) {
      const double v = std::sin(step * double(i) * (c + 1)) * 0.6 + (double(rng() % 1000) / 1000.0 - 0.5) * 0.1;
      if (wide) {
        const int16_t s = static_cast<int16_t>(v * 30000);
        out.push_back(static_cast<uint8_t>(s));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
      } else {
        out.push_back(static_cast<uint8_t>(128 + static_cast<int>(v * 120)));
      }
    }
  }
  return out;
}

// A file whose track `track` (1..7) carries `c`: frames with chunks of different lengths (one of a
// single sample frame), frames without a chunk, palette chunks in front, and a raw track 1 beside
// it (when the track under test is not track 1).
inline TrackFile make_track_file(const TrackCase& c, int track, uint32_t seed) {
  std::mt19937 rng(seed);
  TrackFile tf;
  tf.track = track;
  KivoFileSpec desc;
  desc.frame_rate = -6667;
  desc.audio_format[track - 1] = testing::audio_format_word(c.rate, c.stereo, c.wide, c.coding);
  if (track != 1) desc.audio_format[0] = testing::audio_format_word(8000, false, false, TrackCoding::kRaw);

  std::vector<std::vector<uint8_t>>& payloads = tf.payloads;
  if (c.coding == TrackCoding::kTransformDct || c.coding == TrackCoding::kTransformRdft) {
    std::vector<uint8_t> decoded;
    const auto chunks = testing::transform_payloads(signal(c.rate / 3, c.stereo, true, rng), c.rate,
                                                    c.stereo ? 2 : 1, c.coding == TrackCoding::kTransformDct,
                                                    20, 1 + seed % 3, &decoded);
    size_t at = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      if (i == 2) {  // a frame without sound in between
        payloads.emplace_back();
        tf.want.emplace_back();
      }
      payloads.push_back(chunks[i]);
      const uint32_t count = load_le32(chunks[i].data());
      tf.want.emplace_back(decoded.begin() + at, decoded.begin() + at + count);
      at += count;
    }
  } else {
    const uint32_t lengths[] = {441, 0, 1, 300, 73, 0, 512, 200};
    for (const uint32_t n : lengths) {
      if (n == 0) {
        payloads.emplace_back();
        tf.want.emplace_back();
        continue;
      }
      std::vector<uint8_t> pcm = signal(n, c.stereo, c.wide, rng);
      if (c.coding == TrackCoding::kRaw) {
        payloads.push_back(pcm);
        // The chunk is padded to whole words, and the padding is part of its PCM.
        while (pcm.size() % 4) pcm.push_back(0);
        tf.want.push_back(pcm);
      } else {
        payloads.push_back(testing::dpcm_payload(pcm, c.stereo, c.wide, c.delta_mask, c.error_limit));
        tf.want.push_back(c.delta_mask == 0xFFFFu && c.error_limit == 0
                              ? pcm
                              : testing::dpcm_reconstruction(pcm, c.stereo, c.wide, c.delta_mask, c.error_limit));
      }
    }
  }
  for (size_t f = 0; f < payloads.size(); ++f) {
    testing::FrameSpec& fs = desc.frames.emplace_back();
    if (f % 3 == 0) fs.palette = testing::random_palette(seed + static_cast<uint32_t>(f));
    if (!payloads[f].empty()) fs.chunks.push_back(chunk_of(track, payloads[f]));
    if (track != 1) fs.chunks.push_back(chunk_of(1, std::vector<uint8_t>(4 + 4 * (f % 5), static_cast<uint8_t>(f))));
  }
  tf.file = testing::write_kivo(desc);
  return tf;
}

// Everything the reader gives from where it stands to the end.
inline std::vector<std::vector<uint8_t>> read_all(KivoTrackReader& r) {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> pcm;
  while (r.NextFrame(&pcm)) {
    EXPECT_FALSE(r.frame_damaged()) << "frame " << out.size();
    out.push_back(pcm);
  }
  return out;
}

// A sound driver that plays nothing and never runs dry: the test empties the rings itself.
inline const SoundDriver& capture_driver() {
  static const SoundDriver d{
      [] {},
      [](SoundTrack*, uint32_t) { return true; },
      [](SoundTrack*) {},
      [](SoundTrack*) { return 0u; },
      [](SoundTrack*) {},
      [](SoundTrack*) {},
      [](SoundTrack*) { return true; },
      [](SoundTrack*, uint32_t, uint32_t) {},
  };
  return d;
}

// The bytes the player's track decoding writes into track `track`'s ring for each frame, frame 0
// to the last, the ring emptied after every frame.
inline std::vector<std::vector<uint8_t>> player_pcm(const WrittenKivo& file, int track) {
  std::vector<std::vector<uint8_t>> out;
  EXPECT_TRUE(install_sound_driver(capture_driver()));
  KivoMemoryImage image{file.bytes.data(), file.bytes.size()};
  KivoHandle* k = KivoOpen(&image, KIVO_OPEN_FROM_MEMORY | KIVO_OPEN_NO_SKIP | KIVO_OPEN_TRACK(track - 1), 0);
  EXPECT_NE(k, nullptr);
  if (k) {
    AudioTrack* t = static_cast<HandleState*>(k->internal)->tracks.track(track - 1);
    EXPECT_NE(t, nullptr);
    for (uint32_t f = 0; t && f < file.header.frame_count; ++f) {
      const uint32_t from = t->write_pos;
      KivoDecodeFrame(k);
      EXPECT_EQ(k->frame_damaged, 0u) << "frame " << f;
      std::vector<uint8_t> bytes(t->sound.bytes_held.load());
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = t->sound.ring[(from + i) % t->sound.ring_size];
      t->sound.bytes_held = 0;
      out.push_back(std::move(bytes));
      KivoAdvanceFrame(k);
    }
    KivoClose(k);
  }
  install_sound_driver(null_sound_driver());
  return out;
}

inline std::unique_ptr<KivoTrackReader> open_memory(const WrittenKivo& file) {
  std::string error;
  auto r = KivoTrackReader::OpenMemory(file.bytes, &error);
  EXPECT_NE(r, nullptr) << error;
  return r;
}

}  // namespace mox::kivo::test
