// The --json form of moxinfo's findings: one object per file, on one line.
#include <cinttypes>
#include <cmath>
#include <string>

#include "tools/moxinfo/moxinfo.hpp"

namespace mox::info {
namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a valid one (overlong forms,
// surrogates and code points past U+10FFFF included).
size_t utf8_length(const std::string& s, size_t i) {
  // Reads bytes as unsigned so the lead-byte ranges below compare as 0x80 to 0xFF rather than as
  // negative char values.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b = byte(i);
  size_t n = 0;
  uint32_t cp = 0, min = 0;
  // Lead bytes C2 to DF, E0 to EF and F0 to F4 give the sequence length and the payload bits. C0,
  // C1 and F5 to FF can only start overlong or out-of-range sequences, so they fall to the else.
  // Example: C3 A9 gives n = 2 and cp = 3, then (3 << 6) | 0x29 = 0xE9, which is at least 0x80, so
  // the length is 2.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is invalid, and this check comes before any
  // continuation byte is read.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Catches what the lead byte alone cannot. E0 80 80 decodes to 0, below 0x800, so it is
  // overlong. ED A0 80 decodes to 0xD800, a surrogate. F4 90 80 80 decodes to 0x110000, which is
  // too large.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string number(double v) {
  // JSON has no NaN or infinity, so those become null. %.6g keeps six significant digits: 29.97
  // stays 29.97 and 1234567 becomes 1.23457e+06, both valid JSON numbers.
  if (!std::isfinite(v)) return "null";
  return strprintf("%.6g", v);
}

std::string optional_number(const std::optional<uint32_t>& v) { return v ? std::to_string(*v) : "null"; }

}  // namespace

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F)
            out += strprintf("\\u%04x", c);
          else
            out += static_cast<char>(c);
      }
      ++i;
    } else if (const size_t n = utf8_length(text, i); n != 0) {
      out.append(text, i, n);
      i += n;
    } else {
      // An invalid byte is replaced on its own and the scan resumes at the next byte, so C3
      // followed by ( gives U+FFFD and then (.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out + "\"";
}

std::string json_object(const std::string& path, const char* kind, const Facts* facts, const DecodeFacts* decoded,
                        const std::string* error) {
  // Keys come out in a fixed order. ok is false exactly when error is given. The facts and decode
  // parts appear only when their pointers are non-null, so a failed decode can still carry the
  // file's facts.
  std::string o = "{\"file\":" + json_string(path);
  o += ",\"kind\":" + (kind ? json_string(kind) : std::string("null"));
  o += std::string(",\"ok\":") + (error ? "false" : "true");
  if (error) o += ",\"error\":" + json_string(*error);
  if (facts) {
    const Facts& f = *facts;
    o += ",\"signature\":" + json_string(f.signature);
    o += strprintf(",\"file_bytes\":%" PRIu64, f.file_bytes);
    o += strprintf(",\"width\":%u,\"height\":%u,\"stored_width\":%u,\"stored_height\":%u", f.width, f.height,
                   f.stored_width, f.stored_height);
    o += strprintf(",\"frames\":%u", f.frames);
    // Optional counts with no value are written as null and keep their key. frame_rate_fraction,
    // id and largest_packet are instead left out when empty.
    o += ",\"key_frames\":" + optional_number(f.key_frames);
    o += ",\"frame_rate\":" + (f.frame_rate ? number(*f.frame_rate) : std::string("null"));
    if (f.rate_num && f.rate_div) o += strprintf(",\"frame_rate_fraction\":[%u,%u]", *f.rate_num, *f.rate_div);
    o += ",\"tracks\":[";
    for (size_t i = 0; i < f.tracks.size(); ++i) {
      const TrackFacts& t = f.tracks[i];
      if (i) o += ",";
      o += strprintf("{\"track\":%u,\"rate\":%u,\"bits\":%u,\"channels\":%u,\"coding\":", t.number, t.rate, t.bits,
                     t.channels);
      o += json_string(t.coding);
      if (t.id) o += strprintf(",\"id\":%u", *t.id);
      if (t.largest_packet) o += strprintf(",\"largest_packet\":%u", *t.largest_packet);
      o += "}";
    }
    o += "]";
    o += strprintf(",\"largest_frame\":%u", f.largest_frame);
    o += strprintf(",\"peak_rate\":{\"bytes\":%u,\"first_frame\":%u}", f.peak_rate_bytes, f.peak_rate_frame);
  }
  if (decoded) {
    const DecodeFacts& d = *decoded;
    o += strprintf(",\"decode\":{\"frames\":%u,\"seconds\":", d.frames) + number(d.seconds);
    // A zero or negative timing gives 0 rather than a division by zero.
    o += ",\"frames_per_second\":" + number(d.seconds > 0 ? d.frames / d.seconds : 0.0);
    o += strprintf(",\"sound_bytes\":%" PRIu64 ",\"tracks\":%u,\"damaged_frames\":%u,\"ended_early\":%s}",
                   d.sound_bytes, d.tracks, d.damaged_frames, d.ended_early ? "true" : "false");
  }
  return o + "}";
}

}  // namespace mox::info
