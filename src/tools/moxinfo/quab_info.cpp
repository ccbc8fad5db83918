// The Quab part of moxinfo: a file's facts, and decoding it (video, conversion, every track) as fast
// as possible.
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quab/decode/reader/quab_reader.hpp"
#include "tools/moxinfo/moxinfo.hpp"

namespace mox::info {
namespace {

using namespace mox::quab;

// Opened for reading pictures and sound alike, without background reading.
constexpr uint32_t kOpenFlags = 0x08104000;

bool claims(std::span<const uint8_t> h) {
  // Accepts QAB followed by a version letter from f to i, the same four forms main's foreign_kind
  // names. Parts are tried first, so this claim wins.
  return h.size() >= 4 && std::memcmp(h.data(), "QAB", 3) == 0 && h[3] >= 'f' && h[3] <= 'i';
}

const char* scale_mode_text(uint32_t mode) {
  static const char* const names[8] = {"none",
                                       "height doubled",
                                       "height interlaced",
                                       "width doubled",
                                       "width and height doubled",
                                       "width doubled, height interlaced",
                                       "interlaced source",
                                       "none (mode 7)"};
  // Masking with 7 keeps any mode inside the eight names.
  return names[mode & 7];
}

const char* codec_text(const TrackFormat& f) {
  // Only variants 0 and 1 have a name; every other value is reported as not decodable.
  return f.variant == 0 ? "transform-coded (RDFT)" : f.variant == 1 ? "transform-coded (DCT)" : "not decodable";
}

std::string track_text(const QuabHandle& q, uint32_t t) {
  const TrackFormat f = track_format(q.track_format[t]);
  const char* codec = codec_text(f);
  return strprintf("  track %u: %u Hz, %d-bit, %s, %s, ID %u, largest packet %u bytes\n", t, f.rate, f.bits,
                   f.channels == 2 ? "stereo" : "mono", codec, q.track_id[t], q.largest_packet[t]);
}

bool describe(const std::string& path, Facts* facts, std::string* text) {
  // QuabHandlePtr closes the handle on every return. On a failed open, QuabReaderError supplies
  // the reason.
  QuabHandlePtr q(QuabReaderOpen(path.c_str(), kOpenFlags));
  if (!q) {
    *text = QuabReaderError();
    return false;
  }
  uint32_t keys = 0;
  // Scans one index entry per frame to count key frames.
  for (uint32_t i = 0; i < q->frames; ++i) keys += is_key_frame(q->index[i]);
  std::string out;
  out += strprintf("  version: %c\n", q->version);
  // Widened to 64 bits before adding 8, so a stored value near the 32-bit limit cannot wrap:
  // 4294967292 becomes 4294967300.
  out += strprintf("  size: %" PRIu64 " bytes\n", uint64_t{q->size_minus_8} + 8);
  out += strprintf("  picture: %u x %u", q->width, q->height);
  if (q->width != q->decode_width || q->height != q->decode_height)
    out += strprintf(" (%u x %u stored)", q->decode_width, q->decode_height);
  out += "\n";
  out += strprintf("  frames: %u (%u key frame%s)\n", q->frames, keys, keys == 1 ? "" : "s");
  out += strprintf("  frame rate: %u/%u = %.3f frames/s\n", q->rate_num, q->rate_div,
                   q->rate_div ? double(q->rate_num) / q->rate_div : 0.0);
  out += strprintf("  scale mode: %u, %s\n", (q->video_flags & kScaleModeMask) >> kScaleModeShift,
                   scale_mode_text((q->video_flags & kScaleModeMask) >> kScaleModeShift));
  out += strprintf("  alpha: %s\n", (q->video_flags & kQuabVideoAlpha) ? "yes" : "no");
  out += strprintf("  grayscale: %s\n", (q->video_flags & kQuabVideoGrayscale) ? "yes" : "no");
  for (uint32_t t = 0; t < q->tracks; ++t) out += track_text(*q, t);
  Facts& f = *facts;
  // The signature is rebuilt from the version letter, since claims already checked the QAB prefix.
  const char sig[4] = {'Q', 'A', 'B', q->version};
  f.signature.assign(sig, 4);
  f.file_bytes = uint64_t{q->size_minus_8} + 8;
  f.width = q->width;
  f.height = q->height;
  f.stored_width = q->decode_width;
  f.stored_height = q->decode_height;
  f.frames = q->frames;
  f.key_frames = keys;
  if (q->rate_div) f.frame_rate = double(q->rate_num) / q->rate_div;
  f.rate_num = q->rate_num;
  f.rate_div = q->rate_div;
  for (uint32_t t = 0; t < q->tracks; ++t) {
    const TrackFormat tf = track_format(q->track_format[t]);
    f.tracks.push_back({t, tf.rate, static_cast<uint32_t>(tf.bits), static_cast<uint32_t>(tf.channels), codec_text(tf),
                        q->track_id[t], q->largest_packet[t]});
  }
  f.largest_frame = q->largest_frame;
  f.peak_rate_bytes = q->peak.bytes;
  // peak.frame counts from 0, and adding 1 gives the 1-based frame that Facts and the text line
  // both use.
  f.peak_rate_frame = q->peak.frame + 1;
  if (q->tracks == 0) out += "  tracks: none\n";
  out += strprintf("  largest frame: %u bytes\n", q->largest_frame);
  out += strprintf("  highest one-second rate: %u bytes, from frame %u\n", q->peak.bytes, q->peak.frame + 1);
  *text = out;
  return true;
}

bool decode(const std::string& path, DecodeFacts* facts, std::string* text) {
  QuabHandlePtr q(QuabReaderOpen(path.c_str(), kOpenFlags));
  if (!q) {
    *text = QuabReaderError();
    return false;
  }
  std::vector<std::unique_ptr<QuabTrackReader, decltype(&QuabTrackReaderClose)>> tracks;
  for (uint32_t t = 0; t < q->tracks; ++t)
    if (QuabTrackReader* r = QuabTrackReaderOpen(q.get(), t)) tracks.emplace_back(r, QuabTrackReaderClose);
  // Four bytes per pixel for the 32-bit conversion with alpha, sized in size_t so the product
  // cannot wrap in 32 bits.
  std::vector<uint8_t> pixels(size_t{q->width} * q->height * 4);
  // Up to 1 MiB of sound is taken from each track per frame, and only the byte count is kept.
  std::vector<uint8_t> sound(1 << 20);
  uint64_t sound_bytes = 0;
  uint32_t damaged = 0, decoded = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < q->frames; ++i) {
    // The first frame that fails to decode ends the loop, so decoded counts only the frames that
    // succeeded.
    if (QuabDecodeFrame(q.get()) != 0) break;
    damaged += q->damaged_frame;
    // Every frame is also converted, so the measured speed includes conversion. The row stride is
    // width * 4 bytes.
    QuabConvertFrame(q.get(), pixels.data(), static_cast<int32_t>(q->width * 4), q->height, 0, 0, kConvert32Alpha);
    for (auto& r : tracks) sound_bytes += QuabTrackReaderGet(r.get(), sound.data(), sound.size());
    ++decoded;
    // Advances only between frames: n frames take n decodes and n - 1 advances.
    if (i + 1 < q->frames) QuabAdvanceFrame(q.get());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string out = strprintf("  decoded and converted %u frames in %.3f s: %.1f frames/s\n", decoded, seconds,
                              seconds > 0 ? decoded / seconds : 0.0);
  out += strprintf("  sound: %" PRIu64 " bytes from %zu track%s\n", sound_bytes, tracks.size(),
                   tracks.size() == 1 ? "" : "s");
  // A short read during the loop is reported both here and as ended_early in the facts.
  if (q->read_error) out += "  the file ended early: a read came back short\n";
  if (damaged) out += strprintf("  damaged frames: %u\n", damaged);
  *facts = DecodeFacts{decoded, seconds, sound_bytes, static_cast<uint32_t>(tracks.size()), damaged, q->read_error != 0};
  *text = out;
  return true;
}

// Registers the part during static initialization, the same way the Kivo part does.
const Registrar kQuab({"Quab file", claims, describe, decode});

}  // namespace
}  // namespace mox::info
