/*
 * Writes FLI and FLC files byte by byte for reader tests. Little-endian helpers either append
 * fields or patch them at an offset. The chunk builders encode palettes, whole pictures as byte
 * runs, and changed lines in the byte-oriented and word-oriented delta forms. build_flic lays out
 * a 128-byte header, an optional prefix chunk, the frames and an optional ring frame, then patches
 * the total size. Optional stored sizes and frame counts let a test write values that disagree
 * with the real data.
 */
#include "support/flic/flic_writer.hpp"

#include <algorithm>

namespace mox::test {
namespace {

void le16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void le32(Bytes& b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// Byte packets for one line segment [x0, x1) of `cur`: runs of 3 or more equal bytes as repeats,
// everything else as literals. `repeat_positive`: byte run lines code repeats with positive counts
// (delta lines with negative ones). Appends (skip, count, data) or (count, data) packets.
int byte_packets(Bytes& out, const uint8_t* cur, uint32_t n, bool with_skip, bool repeat_positive) {
  int packets = 0;
  uint32_t x = 0;
  while (x < n) {
    uint32_t run = 1;
    while (x + run < n && cur[x + run] == cur[x] && run < 127) ++run;
    // Each packet gets a zero skip byte; delta_fli_chunk then overwrites the first one.
    if (with_skip) out.push_back(0);
    if (run >= 3) {
      // Byte-run lines mark repeats with a positive count and delta lines with a negative one, so
      // a run of 5 in a delta line is written as 0xFB.
      out.push_back(uint8_t(repeat_positive ? run : -int(run)));
      out.push_back(cur[x]);
      x += run;
    } else {
      uint32_t lit = 0;
      // A literal stops just before three equal bytes or at 120 bytes. For A B C C C it takes A B,
      // and the C run becomes a repeat. It is never empty, because the outer run was shorter than
      // 3.
      while (x + lit < n && lit < 120) {
        uint32_t r = 1;
        while (x + lit + r < n && cur[x + lit + r] == cur[x + lit] && r < 3) ++r;
        if (r >= 3) break;
        ++lit;
      }
      out.push_back(uint8_t(repeat_positive ? -int(lit) : int(lit)));
      out.insert(out.end(), cur + x, cur + x + lit);
      x += lit;
    }
    ++packets;
  }
  return packets;
}

}  // namespace

// Writes a single packet whose skip byte is `first` and whose count byte uses 0 for 256. The 6-bit
// form shifts each component right by 2.
Bytes color_chunk(const FlicPalette& palette, bool six_bit, uint32_t first, uint32_t count) {
  Bytes out;
  le16(out, 1);
  out.push_back(uint8_t(first));
  out.push_back(uint8_t(count == 256 ? 0 : count));
  for (uint32_t i = first; i < first + count; ++i)
    for (int k = 0; k < 3; ++k) out.push_back(six_bit ? palette[3 * i + k] >> 2 : palette[3 * i + k]);
  return out;
}

Bytes byte_run_chunk(const Bytes& picture, uint32_t w, uint32_t h) {
  Bytes out;
  for (uint32_t y = 0; y < h; ++y) {
    const size_t at = out.size();
    out.push_back(0);
    const int packets = byte_packets(out, &picture[size_t(y) * w], w, false, true);
    // The one-byte packet count is clamped at 255.
    out[at] = uint8_t(std::min(packets, 255));
  }
  return out;
}

Bytes delta_fli_chunk(const Bytes& prev, const Bytes& cur, uint32_t w, uint32_t h) {
  auto same = [&](uint32_t y) { return std::equal(&prev[size_t(y) * w], &prev[size_t(y) * w] + w, &cur[size_t(y) * w]); };
  // Unchanged lines are trimmed from the top and bottom. If every line matches, the start is
  // written as 0 with a line count of 0.
  uint32_t first = 0, last = h;
  while (first < h && same(first)) ++first;
  while (last > first && same(last - 1)) --last;
  Bytes out;
  le16(out, first == h ? 0 : first);
  le16(out, last - first);
  for (uint32_t y = first; y < last; ++y) {
    const size_t count_at = out.size();
    out.push_back(0);
    int packets = 0;
    uint32_t x = 0;
    const uint8_t* p = &prev[size_t(y) * w];
    const uint8_t* c = &cur[size_t(y) * w];
    while (x < w) {
      uint32_t skip = 0;
      while (x + skip < w && p[x + skip] == c[x + skip]) ++skip;
      if (x + skip == w) break;
      // A skip over 255 is carried by empty packets of 255. A skip of 300 becomes one empty packet
      // and then a skip of 45.
      while (skip > 255) {  // an empty packet carries a long skip
        out.push_back(255);
        out.push_back(0);
        ++packets;
        skip -= 255;
        x += 255;
      }
      x += skip;
      uint32_t n = 0;
      while (x + n < w && n < 100 && p[x + n] != c[x + n]) ++n;
      Bytes seg;
      const int k = byte_packets(seg, c + x, n, true, false);
      // Later packets keep their zero skip because they follow on directly.
      seg[0] = uint8_t(skip);  // the first packet carries the skip
      out.insert(out.end(), seg.begin(), seg.end());
      packets += k;
      x += n;
    }
    out[count_at] = uint8_t(packets);
  }
  return out;
}

// Unchanged lines accumulate into a negative skip word written before the next changed line. An
// odd width adds a 0x8000|byte word when the last byte changed. Packets count in word pairs but
// carry their skip in bytes. Trailing unchanged lines are never written.
Bytes delta_flc_chunk(const Bytes& prev, const Bytes& cur, uint32_t w, uint32_t h) {
  Bytes out;
  le16(out, 0);  // line count, filled in below
  uint32_t lines = 0, pending_skip = 0;
  const uint32_t pairs = w / 2;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* p = &prev[size_t(y) * w];
    const uint8_t* c = &cur[size_t(y) * w];
    if (std::equal(p, p + w, c)) {
      ++pending_skip;
      continue;
    }
    if (pending_skip) {
      // Three skipped lines give 0x10000 - 3 = 0xFFFD.
      le16(out, uint32_t(0x10000 - pending_skip) & 0xFFFF);
      pending_skip = 0;
    }
    if ((w & 1) && p[w - 1] != c[w - 1]) le16(out, 0x8000 | c[w - 1]);
    const size_t count_at = out.size();
    le16(out, 0);
    uint32_t packets = 0, x = 0;  // x counts word pairs
    while (x < pairs) {
      uint32_t skip = 0;
      while (x + skip < pairs && p[2 * (x + skip)] == c[2 * (x + skip)] && p[2 * (x + skip) + 1] == c[2 * (x + skip) + 1]) ++skip;
      if (x + skip == pairs) break;
      // The skip byte is capped at 254, so each empty packet moves 127 pairs. A skip of 200 pairs
      // gives one empty packet and then a skip byte of 146.
      while (2 * skip > 254) {
        out.push_back(254);
        out.push_back(0);
        ++packets;
        skip -= 127;
        x += 127;
      }
      x += skip;
      // Equal words in a row become a repeat, others a literal run of words.
      uint32_t run = 1;
      while (x + run < pairs && run < 100 && c[2 * (x + run)] == c[2 * x] && c[2 * (x + run) + 1] == c[2 * x + 1]) ++run;
      out.push_back(uint8_t(2 * skip));
      // Two or more equal words become a repeat with a negative count.
      if (run >= 2) {
        out.push_back(uint8_t(-int(run)));
        out.push_back(c[2 * x]);
        out.push_back(c[2 * x + 1]);
        x += run;
      } else {
        uint32_t n = 0;
        while (x + n < pairs && n < 100 && (p[2 * (x + n)] != c[2 * (x + n)] || p[2 * (x + n) + 1] != c[2 * (x + n) + 1])) ++n;
        out.push_back(uint8_t(n));
        out.insert(out.end(), c + 2 * x, c + 2 * (x + n));
        x += n;
      }
      ++packets;
    }
    put16(out, count_at, packets);
    ++lines;
  }
  // The line count is patched in at offset 0.
  put16(out, 0, lines);
  return out;
}

Bytes postage_chunk() {
  Bytes out;
  // The stamp header is followed by one sub-chunk of 8 bytes: 6 bytes of header, type 16, and two
  // 0xEE data bytes.
  le16(out, 2);  // a 2 x 1 stamp with its own sub-chunk, none of which the reader may apply
  le16(out, 1);
  le16(out, 1);
  le32(out, 6 + 2);
  le16(out, 16);
  out.push_back(0xEE);
  out.push_back(0xEE);
  return out;
}

namespace {

// A frame is a 16-byte header holding the size, type 0xF1FA, the chunk count and 8 zero bytes,
// followed by the chunks. Each chunk has a 6-byte size-and-type header. Stored sizes replace the
// computed ones when they are set.
void append_frame(Bytes& out, const FlicFrame& f) {
  const size_t at = out.size();
  le32(out, 0);
  le16(out, 0xF1FA);
  le16(out, uint32_t(f.chunks.size()));
  out.insert(out.end(), 8, 0);
  for (const FlicChunk& c : f.chunks) {
    le32(out, c.stored_size.value_or(uint32_t(6 + c.data.size())));
    le16(out, c.type);
    out.insert(out.end(), c.data.begin(), c.data.end());
  }
  put32(out, at, f.stored_size.value_or(uint32_t(out.size() - at)));
}

}  // namespace

Bytes build_flic(const FlicSpec& s) {
  Bytes out(128, 0);
  // The header offsets are: 4 magic, 6 frame count, 8 width, 10 height, 12 depth 8, 14 flags 3, 16
  // speed (16-bit for FLI, 32-bit for FLC) and 26 creator.
  put16(out, 4, s.fli ? 0xAF11 : 0xAF12);
  put16(out, 6, s.frames_field.value_or(uint16_t(s.frames.size())));
  put16(out, 8, s.width);
  put16(out, 10, s.height);
  put16(out, 12, 8);
  put16(out, 14, 3);
  if (s.fli)
    put16(out, 16, s.speed);
  else
    put32(out, 16, s.speed);
  put32(out, 26, uint32_t(s.creator));
  if (!s.fli && s.prefix_chunk) {
    // The 16-byte prefix chunk is type 0xF100 with ten filler bytes, placed directly after the
    // header.
    le32(out, 16);
    le16(out, 0xF100);
    out.insert(out.end(), 10, 0x55);
  }
  if (!s.fli) put32(out, 80, 128);  // a prefix chunk sits there and is passed over
  for (const FlicFrame& f : s.frames) {
    // Offset 84 gets the position of the frame at index 1, which is detected by its address.
    if (!s.fli && &f == &s.frames[0] + 1) put32(out, 84, uint32_t(out.size()));
    append_frame(out, f);
  }
  if (s.ring_frame) append_frame(out, *s.ring_frame);
  // The total file size, ring frame included, goes at offset 0.
  put32(out, 0, uint32_t(out.size()));
  return out;
}

}  // namespace mox::test
