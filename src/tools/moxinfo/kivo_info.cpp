// The Kivo part of moxinfo: a file's facts, and decoding it as fast as possible.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/format/kivo_format.hpp"
#include "kivo/sound/sound_driver.hpp"
#include "kivo/video/kivo_video.hpp"
#include "moxtools/kivo.h"
#include "platform/file.hpp"
#include "tools/moxinfo/moxinfo.hpp"

namespace mox::info {
namespace {

using namespace mox::kivo;

// error_text's messages may end in a line break. Dropping trailing \n and \r keeps the reason to
// the single line that main prints after the file name.
std::string trim_line_end(const char* text) {
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

bool claims(std::span<const uint8_t> h) {
  // Only the first four bytes decide, and a head shorter than four bytes is never claimed.
  return h.size() >= 4 && (std::memcmp(h.data(), "KVO2", 4) == 0 || std::memcmp(h.data(), "KVO4", 4) == 0);
}

// Why KivoOpen refused the file, found with the format checks it makes.
std::string diagnose(const std::string& path) {
  // Repeats the open's checks in order and returns the first one that fails. A file that passes
  // them all gets the generic message at the end.
  platform::File f(path.c_str(), platform::OpenMode::kRead);
  uint64_t size = 0;
  if (!f.is_open() || !platform::file_size(f.fd(), &size)) return "cannot read the file";
  std::vector<uint8_t> head(kHeaderBytes);
  // The vector shrinks to what was actually read. A file shorter than a header therefore reaches
  // parse_header as a short span, and that error is the one reported.
  head.resize(platform::file_read_at(f.fd(), head.data(), head.size(), 0));
  Header h;
  if (Error e = parse_header(head, h); e != Error::kNone) return trim_line_end(error_text(e));
  if (h.stored_frames() == 0) return "the file has no frames";
  const uint64_t tables = table_bytes(h);
  if (kHeaderBytes + tables > size) return trim_line_end(error_text(Error::kTablesPastFile));
  if (tree_block_offset(h) + h.tree_block_size > size) return trim_line_end(error_text(Error::kTreeBlockPastFile));
  // Caps the allocation below at 256 MiB (256 << 20 bytes) for tables and tree block together. The
  // cap is checked only after both are known to lie inside the file.
  if (tables + h.tree_block_size > (256u << 20)) return "the file's tables are too large";
  // The buffer holds the tables followed by the tree block and is split at `tables` for the two
  // parsers below.
  std::vector<uint8_t> bytes(tables + h.tree_block_size);
  platform::file_read_at(f.fd(), bytes.data(), bytes.size(), kHeaderBytes);
  FrameTables t;
  if (Error e = parse_tables(h, std::span<const uint8_t>(bytes).first(tables), t); e != Error::kNone)
    return trim_line_end(error_text(e));
  TreeSet trees;
  if (Error e = build_trees(std::span<const uint8_t>(bytes).subspan(tables), h, trees); e != Error::kNone)
    return trim_line_end(error_text(e));
  return "the Kivo file could not be opened";
}

std::string frame_rate_text(int32_t frame_rate) {
  // 100000 / d and d / 100 treat d as hundredths of a millisecond: d = 4000 prints 25.00 frames/s
  // (40.00 ms per frame). d = 0 means no pacing.
  const uint32_t d = frame_duration(frame_rate);
  if (d == 0) return "as fast as possible";
  return strprintf("%.2f frames/s (%.2f ms per frame)", 100000.0 / d, d / 100.0);
}

const char* coding_text(uint32_t f) {
  const char* coding = "raw PCM";
  // Without the compressed bit the transform bits are ignored. With it, the DCT bit is tested
  // first, so a format with both transform bits reads as DCT.
  if (f & kAudioCompressed) {
    if (f & kAudioTransformDct) {
      coding = "transform-coded (DCT)";
    } else if (f & kAudioTransformOther) {
      coding = "transform-coded (RDFT)";
    } else {
      coding = "DPCM";
    }
  }
  return coding;
}

std::string track_text(int n, uint32_t f) {
  const char* coding = coding_text(f);
  return strprintf("  track %d: %u Hz, %d-bit, %s, %s\n", n, f & kAudioRateMask, (f & kAudio16Bit) ? 16 : 8,
                (f & kAudioStereo) ? "stereo" : "mono", coding);
}

bool describe(const std::string& path, Facts* facts, std::string* text) {
  // The failed open gives no reason, so diagnose reopens the file to find one.
  KivoHandle* k = KivoOpen(path.c_str(), 0, -1);
  if (!k) {
    *text = diagnose(path);
    return false;
  }
  uint64_t size = 0;
  // The byte count comes from a separate open. If that open fails, the size stays 0 rather than
  // failing the description.
  if (platform::File f(path.c_str(), platform::OpenMode::kRead); f.is_open()) platform::file_size(f.fd(), &size);
  const KivoHeader& h = k->header;
  std::string out;
  out += strprintf("  signature: %.4s\n", h.signature);
  out += strprintf("  size: %" PRIu64 " bytes\n", size);
  // The scale comes from the flags the open settled on, not from the header's flag bits; those
  // bits only feed the flags line below.
  const uint32_t scale = k->flags & KIVO_OPEN_Y_SCALE_MASK;
  out += strprintf("  picture: %u x %u", h.width, h.height);
  if (scale == KIVO_OPEN_Y_INTERLACE) out += strprintf(" (%u stored lines, interlaced)", h.height / 2);
  if (scale == KIVO_OPEN_Y_DOUBLE) out += strprintf(" (%u stored lines, doubled)", h.height / 2);
  out += "\n";
  out += strprintf("  frames: %u\n", h.frame_count);
  Facts& f = *facts;
  f.signature.assign(h.signature, 4);
  f.file_bytes = size;
  f.width = f.stored_width = h.width;
  f.height = f.stored_height = h.height;
  // Interlaced and doubled pictures both store half the shown lines, so a 320 x 200 picture holds
  // 100 stored lines. An odd height rounds down.
  if (scale == KIVO_OPEN_Y_INTERLACE || scale == KIVO_OPEN_Y_DOUBLE) f.stored_height = h.height / 2;
  f.frames = h.frame_count;
  // Left empty when the duration is 0, so the JSON frame_rate is null for files played as fast as
  // possible.
  if (const uint32_t d = frame_duration(h.frame_rate); d != 0) f.frame_rate = 100000.0 / d;
  f.largest_frame = k->largest_frame;
  f.peak_rate_bytes = k->highest_rate;
  f.peak_rate_frame = k->highest_rate_frame;
  out += strprintf("  ring frame: %s\n", (h.flags & kFlagRingFrame) ? "yes" : "no");
  out += "  frame rate: " + frame_rate_text(h.frame_rate) + "\n";
  std::string names;
  if (h.flags & kFlagRingFrame) names += ", ring frame";
  // A name is added only when exactly one of the two bits is set. With both set, the hex value
  // stands alone.
  if ((h.flags & (kFlagInterlaced | kFlagDoubled)) == kFlagInterlaced) names += ", interlaced";
  if ((h.flags & (kFlagInterlaced | kFlagDoubled)) == kFlagDoubled) names += ", doubled";
  out += strprintf("  flags: 0x%X%s\n", h.flags, names.c_str());
  int tracks = 0;
  // The slot index is the track number, so absent slots leave gaps, e.g. tracks 0 and 2.
  for (int n = 0; n < kMaxTracks; ++n) {
    if (!audio_track_exists(h.audio_format[n])) continue;
    out += track_text(n, h.audio_format[n]);
    const uint32_t a = h.audio_format[n];
    // Kivo tracks carry no ID or packet size here, so both stay empty and json_object leaves them
    // out.
    f.tracks.push_back({static_cast<uint32_t>(n), a & kAudioRateMask, (a & kAudio16Bit) ? 16u : 8u,
                        (a & kAudioStereo) ? 2u : 1u, coding_text(a), std::nullopt, std::nullopt});
    ++tracks;
  }
  if (tracks == 0) out += "  tracks: none\n";
  out += strprintf("  largest frame: %u bytes\n", k->largest_frame);
  out += strprintf("  highest one-second rate: %u bytes, from frame %u\n", k->highest_rate, k->highest_rate_frame);
  // Closed after the last read from the handle. Nothing between the open and this line returns
  // early.
  KivoClose(k);
  *text = out;
  return true;
}

// A sound driver that plays every byte at once: decoding is not held back by real time, and the
// count of bytes taken is all the sound there was.
struct Drain {
  // Static so that the capture-free lambdas of kDrain can reach it. The state outlives each file,
  // which is why decode resets bytes.
  static inline std::vector<SoundTrack*> tracks;
  static inline uint64_t bytes = 0;
  static void take(SoundTrack* t) {
    // Takes everything the track holds in one atomic step and moves the read position past it,
    // wrapping at the ring size. With ring 4096, position 4000 and 200 bytes, the new position is
    // 104. The max with 1 avoids a division by zero for a ring of size 0.
    const uint32_t n = t->bytes_held.exchange(0);
    t->read_pos = static_cast<uint32_t>((uint64_t{t->read_pos} + n) % std::max<uint32_t>(t->ring_size, 1));
    bytes += n;
  }
};

const SoundDriver kDrain{
    [] {
      for (SoundTrack* t : Drain::tracks) Drain::take(t);
    },
    [](SoundTrack* t, uint32_t) {
      // Remembers the track so the first function drains it along with every other registered
      // track.
      Drain::tracks.push_back(t);
      return true;
    },
    [](SoundTrack* t) {
      Drain::take(t);
      // Drains what is left before forgetting the track, so no bytes go uncounted.
      Drain::tracks.erase(std::remove(Drain::tracks.begin(), Drain::tracks.end(), t), Drain::tracks.end());
    },
    [](SoundTrack* t) {
      Drain::take(t);
      return 0u;
    },
    [](SoundTrack*) {},
    [](SoundTrack*) {},
    [](SoundTrack*) { return true; },
    [](SoundTrack*, uint32_t, uint32_t) {},
};

bool decode(const std::string& path, DecodeFacts* facts, std::string* text) {
  install_sound_driver(kDrain);
  // Reset on every call because Drain::bytes is shared by every file this process decodes.
  Drain::bytes = 0;
  // Nothing skipped, everything in memory, no waiting: the figure is the decoder's own speed. (The
  // draining driver reports no play position, so no frame is ever late either.)
  KivoHandle* k = KivoOpen(path.c_str(), KIVO_OPEN_PRELOAD | KIVO_OPEN_NO_SKIP | KIVO_OPEN_TRACKS, -1);
  if (!k) {
    *text = diagnose(path);
    return false;
  }
  const uint32_t w = k->header.width, h = k->header.height;
  // One byte per pixel, sized in size_t so width times height cannot wrap in 32 bits.
  std::vector<uint8_t> picture(size_t{w} * h);
  KivoSetBuffer(k, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h), picture.data(), 0);
  int tracks = 0;
  // Counts the tracks the open left enabled, which may be fewer than the header's slots.
  for (int n = 0; n < kMaxTracks; ++n) tracks += (k->flags & KIVO_OPEN_TRACK(n)) != 0;
  const uint32_t frames = k->header.frame_count;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < frames; ++i) {
    KivoDecodeFrame(k);
    // Advances only between frames: n frames take n decodes and n - 1 advances, and a file with no
    // frames decodes nothing.
    if (i + 1 < frames) KivoAdvanceFrame(k);
  }
  // The timing covers only the decode loop, not the open, the preload or the close.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint32_t damaged = k->damaged_frames;
  KivoClose(k);
  std::string out = strprintf("  decoded %u frames in %.3f s: %.1f frames/s\n", frames, seconds,
                           seconds > 0 ? frames / seconds : 0.0);
  out += strprintf("  sound: %" PRIu64 " bytes from %d track%s\n", Drain::bytes, tracks, tracks == 1 ? "" : "s");
  if (damaged) out += strprintf("  damaged frames: %u\n", damaged);
  *facts = DecodeFacts{frames, seconds, Drain::bytes, static_cast<uint32_t>(tracks), damaged, false};
  *text = out;
  return true;
}

// Registers the part during static initialization. Its order against the Quab part does not
// matter, since their signatures cannot both match.
const Registrar kKivo({"Kivo file", claims, describe, decode});

}  // namespace
}  // namespace mox::info
