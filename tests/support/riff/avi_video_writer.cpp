/*
 * Assembles small AVI files holding one video stream through RiffBuilder, and produces the
 * payloads tests place in them: colour tables, palette-change records, packed indexed and RGB
 * rows, run-length coded frames and JPEG images. build_video_avi writes the header list with the
 * video stream and an optional 8-bit sound stream, then the chunks in the order given, then an
 * optional idx1 whose offsets count from the movi form type. code_span and move emit the
 * run-length byte codes that rle_encode strings together row by row.
 */
#include "support/riff/avi_video_writer.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mox::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "avi_video_writer: %s\n", what);
    std::abort();
  }
}

void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
void put_id(std::vector<uint8_t>& v, const char* id) { v.insert(v.end(), id, id + 4); }

// Writes the fixed stream header fields in order: type, handler, flags, priority and language,
// initial frames, scale, rate (the stream runs at rate / scale), start, length, suggested buffer,
// quality (0xFFFFFFFF), sample size and a zero frame rectangle.
std::vector<uint8_t> stream_header(const char* type, uint32_t handler, uint32_t scale, uint32_t rate,
                                   uint32_t length, uint32_t sample_size) {
  std::vector<uint8_t> s;
  put_id(s, type);
  put32(s, handler);
  put32(s, 0);  // flags
  put32(s, 0);  // priority, language
  put32(s, 0);  // initial frames
  put32(s, scale);
  put32(s, rate);
  put32(s, 0);  // start
  put32(s, length);
  put32(s, 0);  // suggested buffer
  put32(s, 0xFFFFFFFFu);
  put32(s, sample_size);
  put32(s, 0);
  put32(s, 0);
  return s;
}

// Codes pixels [from, to) of a row: runs of 3 or more equal pixels, literal runs of 3 or more
// pixels, and short runs for what is left.
void code_span(std::vector<uint8_t>& out, const uint8_t* row, uint32_t from, uint32_t to, bool four_bit) {
  // Length of the run of pixels equal to row[x], capped at 255 so it fits the count byte and
  // stopped at the span's end.
  auto run_at = [&](uint32_t x) {
    uint32_t r = 1;
    while (x + r < to && row[x + r] == row[x] && r < 255) ++r;
    return r;
  };
  uint32_t x = from;
  while (x < to) {
    const uint32_t r = run_at(x);
    uint32_t l = 0;
    // With no run of 3 here, a literal stretch grows until a run of 3 starts, the span ends or it
    // reaches 254 pixels.
    if (r < 3)
      while (x + l < to && l < 254 && (l == 0 || run_at(x + l) < 3)) ++l;
    // Counts 0 to 2 after a zero byte are escape codes, so literal mode needs at least 3 pixels;
    // otherwise the run is coded as count then pixel, doubled into both nibbles for 4-bit. Example
    // A B A A A: x = 0 gives r = 1 and l = 2 (a run of 3 starts at 2), so A is coded as a run of
    // 1, then B likewise, then A A A as a run of 3.
    if (r >= 3 || l < 3) {
      out.push_back(static_cast<uint8_t>(r));
      out.push_back(four_bit ? static_cast<uint8_t>(row[x] << 4 | row[x]) : row[x]);
      x += r;
      continue;
    }
    // Literal mode: 0, the count, then the pixels (two per byte for 4-bit, high nibble first),
    // padded with a zero to an even byte count to keep the codes word-aligned.
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(l));
    const size_t start = out.size();
    if (four_bit) {
      for (uint32_t k = 0; k < l; k += 2)
        out.push_back(static_cast<uint8_t>(row[x + k] << 4 | (k + 1 < l ? row[x + k + 1] : 0)));
    } else {
      out.insert(out.end(), row + x, row + x + l);
    }
    if ((out.size() - start) & 1) out.push_back(0);
    x += l;
  }
}

// Emits delta codes (0, 2, dx, dy), splitting moves over 255 across several codes; nothing is
// written when both are zero.
void move(std::vector<uint8_t>& out, uint32_t dx, uint32_t dy) {
  while (dx > 0 || dy > 0) {
    const uint32_t a = std::min<uint32_t>(dx, 255), b = std::min<uint32_t>(dy, 255);
    out.insert(out.end(), {0, 2, static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
    dx -= a;
    dy -= b;
  }
}

}  // namespace

std::vector<uint8_t> build_video_avi(const VideoAviSpec& spec) {
  uint32_t frames = 0;
  // Palette-change chunks are not frames, so only "db" and "dc" chunks count toward the header's
  // frame count and the default stream length.
  for (const VideoAviChunk& c : spec.chunks) frames += c.kind != "pc";
  const uint32_t streams = spec.with_sound ? 2 : 1;
  // The main header gets the absolute height, while the bitmap header keeps the sign, which marks
  // top-down rows.
  const uint32_t abs_height = static_cast<uint32_t>(spec.height < 0 ? -int64_t{spec.height} : spec.height);
  // A compression value above 0xFFFF is treated as a four-character code and is also written as
  // the stream handler; smaller numeric codes leave the handler 0.
  const bool fourcc = spec.compression > 0xFFFF;

  RiffBuilder b;
  b.begin_list("RIFF", "AVI ");
  b.begin_list("LIST", "hdrl");
  std::vector<uint8_t> avih;
  put32(avih, spec.micro_sec_per_frame);
  put32(avih, 0);
  put32(avih, 0);
  // Flag 0x10 in the main header announces an idx1 index.
  put32(avih, spec.idx1 ? 0x10u : 0u);
  put32(avih, frames);
  put32(avih, 0);
  put32(avih, streams);
  put32(avih, 0x10000);
  put32(avih, static_cast<uint32_t>(spec.width));
  put32(avih, abs_height);
  // The main header is 56 bytes; the fields not set above stay zero.
  avih.resize(56, 0);
  b.chunk("avih", avih);

  b.begin_list("LIST", "strl");
  b.chunk("strh", stream_header("vids", fourcc ? spec.compression : 0, spec.scale, spec.rate,
                                spec.length_field.value_or(frames), 0));
  // A 40-byte bitmap info header: size, width, signed height, one plane, bits, compression, zero
  // image size and resolutions, colours used, zero important colours; format_tail (a colour table
  // or bit masks) follows it.
  std::vector<uint8_t> bih;
  put32(bih, 40);
  put32(bih, static_cast<uint32_t>(spec.width));
  put32(bih, static_cast<uint32_t>(spec.height));
  put16(bih, 1);
  put16(bih, spec.bits);
  put32(bih, spec.compression);
  put32(bih, 0);
  put32(bih, 0);
  put32(bih, 0);
  put32(bih, spec.colors_used);
  put32(bih, 0);
  bih.insert(bih.end(), spec.format_tail.begin(), spec.format_tail.end());
  b.chunk("strf", bih);
  b.end_list();
  // The sound stream is 8-bit mono PCM at 8000 Hz, 400 samples long, stored as one chunk of 0x80
  // bytes placed before every video chunk.
  if (spec.with_sound) {
    b.begin_list("LIST", "strl");
    b.chunk("strh", stream_header("auds", 0, 1, 8000, 400, 1));
    std::vector<uint8_t> wf;
    put16(wf, 1);
    put16(wf, 1);
    put32(wf, 8000);
    put32(wf, 8000);
    put16(wf, 1);
    put16(wf, 8);
    b.chunk("strf", wf);
    b.end_list();
  }
  b.end_list();

  struct Entry {
    std::string id;
    uint32_t flags;
    uint64_t header;
    uint32_t size;
  };
  std::vector<Entry> entries;
  // movi is the list header's offset; idx1 offsets count from movi + 8, the "movi" form type, so
  // the first chunk right after it gets offset 4.
  const uint64_t movi = b.begin_list("LIST", "movi");
  if (spec.with_sound) {
    const uint64_t at = b.chunk("01wb", std::vector<uint8_t>(400, 0x80));
    entries.push_back({"01wb", 0x10, at, 400});
  }
  for (const VideoAviChunk& c : spec.chunks) {
    check(c.kind.size() == 2, "chunk kind");
    const std::string id = "00" + c.kind;
    const uint64_t at = b.chunk(id.c_str(), c.data);
    // Palette changes get flag 0x100 (no time), key frames 0x10, other frames 0.
    const uint32_t flags = c.kind == "pc" ? 0x100u : (c.key ? 0x10u : 0u);
    entries.push_back({id, flags, at, static_cast<uint32_t>(c.data.size())});
  }
  b.end_list();
  if (spec.idx1) {
    std::vector<uint8_t> idx;
    for (const Entry& e : entries) {
      put_id(idx, e.id.c_str());
      put32(idx, e.flags);
      put32(idx, static_cast<uint32_t>(e.header - (movi + 8)));
      put32(idx, e.size);
    }
    b.chunk("idx1", idx);
  }
  b.end_list();
  return b.image().dense();
}

// Reorders each RGB triple into the blue, green, red, zero entries of a bitmap colour table; n is
// capped at 256.
std::vector<uint8_t> colour_table(const std::array<uint8_t, 768>& rgb, uint32_t n) {
  std::vector<uint8_t> t;
  for (uint32_t i = 0; i < n && i < 256; ++i) {
    t.push_back(rgb[3 * i + 2]);
    t.push_back(rgb[3 * i + 1]);
    t.push_back(rgb[3 * i]);
    t.push_back(0);
  }
  return t;
}

// Layout: first index, entry count (256 wraps to 0 in the byte), two zero bytes, then red, green,
// blue, 0 per entry, so unlike colour_table the order keeps red first.
std::vector<uint8_t> palette_change(uint8_t first, const std::vector<std::array<uint8_t, 3>>& entries) {
  check(!entries.empty() && entries.size() <= 256, "palette change size");
  std::vector<uint8_t> d = {first, static_cast<uint8_t>(entries.size() & 0xFF), 0, 0};
  for (const auto& e : entries) d.insert(d.end(), {e[0], e[1], e[2], 0});
  return d;
}

std::vector<uint8_t> pack_indexed(uint32_t w, uint32_t h, uint32_t bits, const std::vector<uint8_t>& idx,
                                  bool top_down) {
  check(idx.size() == size_t{w} * h, "picture size");
  // Stored rows are padded to 32 bits, e.g. w = 5 at 4 bits is 20 bits, so 4 bytes.
  const size_t stride = (size_t{w} * bits + 31) / 32 * 4;
  std::vector<uint8_t> out(stride * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    // Bottom-up storage puts picture row y at stored row h - 1 - y.
    uint8_t* row = out.data() + (top_down ? y : h - 1 - y) * stride;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t v = idx[size_t{y} * w + x];
      // At 4 bits an even x takes the high nibble; at 1 bit the leftmost pixel takes bit 7. The
      // buffer starts zeroed, so OR-ing in pixels is enough.
      if (bits == 8) row[x] = v;
      else if (bits == 4) row[x / 2] |= static_cast<uint8_t>((v & 15) << (x & 1 ? 0 : 4));
      else row[x / 8] |= static_cast<uint8_t>((v & 1) << (7 - x % 8));
    }
  }
  return out;
}

std::vector<uint8_t> pack_rgb(uint32_t w, uint32_t h, uint32_t bits, const std::vector<uint8_t>& bgra, bool top_down,
                              uint32_t green_bits) {
  check(bgra.size() == size_t{w} * h * 4, "picture size");
  const size_t stride = (size_t{w} * bits + 31) / 32 * 4;
  std::vector<uint8_t> out(stride * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = out.data() + (top_down ? y : h - 1 - y) * stride;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = bgra.data() + (size_t{y} * w + x) * 4;
      if (bits == 16) {
        // 565 when green_bits is 6, else 555, each channel keeping its top bits; e.g. pure red
        // gives 0xF800 or 0x7C00, stored low byte first.
        const uint32_t v = green_bits == 6 ? (p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3
                                           : (p[2] >> 3) << 10 | (p[1] >> 3) << 5 | p[0] >> 3;
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      } else {
        // 24 and 32 bits copy the first 3 or 4 bytes of each blue, green, red, alpha pixel.
        const uint32_t n = bits / 8;
        std::memcpy(row + n * x, p, n);
      }
    }
  }
  return out;
}

std::vector<uint8_t> rle_encode(uint32_t w, uint32_t h, bool four_bit, const std::vector<uint8_t>& pic,
                                const std::vector<uint8_t>* previous) {
  check(pic.size() == size_t{w} * h && (!previous || previous->size() == pic.size()), "picture size");
  std::vector<uint8_t> out;
  uint32_t skipped_rows = 0;
  for (uint32_t s = 0; s < h; ++s) {  // stored rows, bottom first
    const uint8_t* row = pic.data() + size_t{h - 1 - s} * w;
    if (!previous) {
      // A key frame codes each whole row and ends it with end-of-line (0, 0), the last row with
      // end-of-picture (0, 1).
      code_span(out, row, 0, w, four_bit);
      out.insert(out.end(), {0, static_cast<uint8_t>(s + 1 < h ? 0 : 1)});
      continue;
    }
    const uint8_t* before = previous->data() + size_t{h - 1 - s} * w;
    auto changed = [&](uint32_t x) { return row[x] != before[x]; };
    uint32_t x = 0;
    while (x < w && !changed(x)) ++x;
    if (x == w) {
      ++skipped_rows;
      continue;
    }
    move(out, 0, skipped_rows);
    skipped_rows = 0;
    x = 0;
    // Each changed stretch is reached by a horizontal move from the current x and then coded. A
    // stretch takes in gaps of fewer than 4 unchanged pixels and ends at a gap of 4 or at the row
    // end. Example, w = 8 with changes at 0, 1 and 4: the gap 2 to 3 is only 2 pixels, and after 4
    // only unchanged pixels run to the end, so one span codes pixels 0 to 4.
    for (;;) {
      uint32_t d = x;
      while (d < w && !changed(d)) ++d;
      if (d == w) break;
      move(out, d - x, 0);
      uint32_t e = d;
      while (e < w) {
        if (changed(e)) {
          ++e;
          continue;
        }
        uint32_t same = 0;
        while (e + same < w && same < 4 && !changed(e + same)) ++same;
        if (same == 4 || e + same == w) break;
        e += same;
      }
      code_span(out, row, d, e, four_bit);
      x = e;
    }
    // Ends the row; the end-of-line code moves to the start of the next stored row, leaving the
    // rest of this row as it was.
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 1});
  return out;
}

// libjpeg compresses the RGB rows into a buffer it allocates; the bytes are copied out and the
// buffer is released with free.
std::vector<uint8_t> encode_jpeg(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb, int quality,
                                 bool without_tables) {
  check(rgb.size() == size_t{w} * h * 3, "picture size");
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  jpeg_mem_dest(&c, &mem, &mem_size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = const_cast<uint8_t*>(rgb.data() + size_t{c.next_scanline} * w * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(mem, mem + mem_size);
  std::free(mem);
  if (!without_tables) return out;

  // Keeps the SOI marker, then walks the segments up to SOS (0xDA), copying all but DHT (0xC4).
  // Lengths are big-endian and include their own two bytes, so a segment spans 2 + len; everything
  // from SOS on is copied.
  std::vector<uint8_t> stripped(out.begin(), out.begin() + 2);
  size_t i = 2;
  while (i + 4 <= out.size()) {
    const uint8_t m = out[i + 1];
    if (m == 0xDA) break;
    const size_t len = size_t{out[i + 2]} << 8 | out[i + 3];
    if (m != 0xC4) stripped.insert(stripped.end(), out.begin() + i, out.begin() + i + 2 + len);
    i += 2 + len;
  }
  stripped.insert(stripped.end(), out.begin() + i, out.end());
  return stripped;
}

}  // namespace mox::test
