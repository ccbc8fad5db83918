/*
 * Decodes Motion JPEG frames with libjpeg into 32-bit pictures. WithStandardHuffmanTables inserts
 * the standard tables before the first start-of-scan marker of frames that have none. decode then
 * runs the library with an error handler that jumps back instead of ending the program, so a
 * corrupt frame only returns false. The picture is filled black and opaque first, then each
 * decoded row is copied in, clipped to the picture's size.
 */
#include "mediaio/avi_video/motion_jpeg.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace mox::mediaio {
namespace {

// The standard tables (luminance and chrominance, DC and AC): class and number, 16 code counts,
// then the values.
constexpr uint8_t kDcLumaCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChromaCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLumaCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChromaCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Sums a table's 16 code counts, which must equal the number of values that follow; the
// static_asserts check this for all four tables.
constexpr size_t count_sum(const uint8_t (&c)[16]) {
  size_t n = 0;
  for (uint8_t v : c) n += v;
  return n;
}
static_assert(count_sum(kDcLumaCounts) == sizeof kDcValues && count_sum(kDcChromaCounts) == sizeof kDcValues);
static_assert(count_sum(kAcLumaCounts) == sizeof kAcLumaValues);
static_assert(count_sum(kAcChromaCounts) == sizeof kAcChromaValues);

// Appends one table as the segment stores it: the class and id byte, the 16 counts, then `n`
// values.
void put_table(std::vector<uint8_t>* seg, uint8_t class_and_id, const uint8_t (&counts)[16], const uint8_t* values,
               size_t n) {
  seg->push_back(class_and_id);
  seg->insert(seg->end(), counts, counts + 16);
  seg->insert(seg->end(), values, values + n);
}

std::vector<uint8_t> standard_tables_segment() {
  std::vector<uint8_t> body;
  // The high nibble is the class (0 DC, 1 AC) and the low nibble the table (0 luminance, 1
  // chrominance).
  put_table(&body, 0x00, kDcLumaCounts, kDcValues, sizeof kDcValues);
  put_table(&body, 0x10, kAcLumaCounts, kAcLumaValues, sizeof kAcLumaValues);
  put_table(&body, 0x01, kDcChromaCounts, kDcValues, sizeof kDcValues);
  put_table(&body, 0x11, kAcChromaCounts, kAcChromaValues, sizeof kAcChromaValues);
  // The length counts its own two bytes: 4 x 17 + 12 + 162 + 12 + 162 body bytes plus 2 give 418,
  // stored high byte first after the marker.
  const size_t len = body.size() + 2;
  std::vector<uint8_t> seg = {0xFF, 0xC4, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)};
  seg.insert(seg.end(), body.begin(), body.end());
  return seg;
}

struct ErrorTrap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg's error handler must not return. Jumping back to decode's setjmp replaces the default of
// ending the program.
[[noreturn]] void on_error(j_common_ptr c) {
  std::longjmp(reinterpret_cast<ErrorTrap*>(c->err)->jump, 1);
}
// Warnings are dropped rather than printed.
void on_message(j_common_ptr, int) {}

// Everything the decoder touches after the jump point lives here, made before it.
struct Job {
  const uint8_t* data;
  size_t size;
  Picture* out;
  std::vector<uint8_t> row;
};

bool decode(Job* job) {
  jpeg_decompress_struct cinfo;
  // Zeroed so the struct is in a known state when the error path destroys it.
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorTrap trap;
  cinfo.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = on_error;
  trap.mgr.emit_message = on_message;
  // Any later library error returns here with a nonzero result; the struct is destroyed and the
  // frame refused.
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // Limits the library's working memory to 512 MiB.
  cinfo.mem->max_memory_to_use = 512L << 20;
  jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
  // Refuses images that are neither grey nor three-component, and sizes outside the picture
  // limits, before any pixel memory is taken.
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      (cinfo.num_components != 1 && cinfo.num_components != 3) || cinfo.image_width == 0 ||
      cinfo.image_height == 0 || cinfo.image_width > kMaxPictureSide || cinfo.image_height > kMaxPictureSide ||
      uint64_t{cinfo.image_width} * cinfo.image_height * 4 > kMaxPictureBytes) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // libjpeg-turbo's extended colour space writes blue, green, red and alpha per pixel, the 32-bit
  // picture's byte order.
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  Picture* out = job->out;
  job->row.assign(size_t{cinfo.output_width} * 4, 0);
  // A JPEG wider than the picture is cut to the picture's width; rows beyond its height are
  // decoded and dropped.
  const size_t copy = size_t{std::min<uint32_t>(cinfo.output_width, out->width)} * 4;
  // A smaller JPEG, or a scan that ends early, leaves the rest black and opaque.
  std::fill(out->pixels.begin(), out->pixels.end(), 0);
  for (size_t i = 3; i < out->pixels.size(); i += 4) out->pixels[i] = 0xFF;
  while (cinfo.output_scanline < cinfo.output_height) {
    const uint32_t y = cinfo.output_scanline;
    JSAMPROW rows[1] = {job->row.data()};
    // Stops when no row comes back; rows already copied are kept and the frame still counts as
    // decoded.
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    if (y < out->height) std::memcpy(out->pixels.data() + size_t{y} * out->pitch(), job->row.data(), copy);
  }
  // Aborting rather than finishing means data after the last row need not be read or checked.
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

// An empty result means the frame is used as it is: it already has tables, is not a JPEG, is
// malformed, or has no scan.
std::vector<uint8_t> WithStandardHuffmanTables(std::span<const uint8_t> f) {
  const size_t n = f.size();
  if (n < 4 || f[0] != 0xFF || f[1] != 0xD8) return {};
  size_t i = 2;
  while (i + 1 < n) {
    if (f[i] != 0xFF) return {};
    while (i + 1 < n && f[i + 1] == 0xFF) ++i;  // fill bytes
    if (i + 1 >= n) return {};
    const uint8_t m = f[i + 1];
    if (m == 0xC4) return {};  // has tables
    if (m == 0xDA) {
      // Everything before the start-of-scan marker, then the tables, then the scan and the rest
      // unchanged.
      std::vector<uint8_t> fixed(f.begin(), f.begin() + static_cast<ptrdiff_t>(i));
      const std::vector<uint8_t> seg = standard_tables_segment();
      fixed.insert(fixed.end(), seg.begin(), seg.end());
      fixed.insert(fixed.end(), f.begin() + static_cast<ptrdiff_t>(i), f.end());
      return fixed;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // markers without a length
      i += 2;
      continue;
    }
    if (i + 3 >= n) return {};
    // A big-endian length that counts its own two bytes: FF E0 00 10 skips 2 + 16 = 18 bytes to
    // the next marker.
    const size_t len = size_t{f[i + 2]} << 8 | f[i + 3];
    if (len < 2) return {};
    i += 2 + len;
  }
  return {};
}

bool DecodeMotionJpeg(std::span<const uint8_t> frame, Picture* out) {
  // The caller must have sized `out` as a non-indexed picture of 4 bytes per pixel, the layout
  // decode writes.
  if (out->indexed || out->pixels.size() != size_t{out->width} * out->height * 4) return false;
  const std::vector<uint8_t> fixed = WithStandardHuffmanTables(frame);
  Job job;
  // `fixed` lives until decode returns, so the job may point into it.
  job.data = fixed.empty() ? frame.data() : fixed.data();
  job.size = fixed.empty() ? frame.size() : fixed.size();
  job.out = out;
  if (job.size == 0) return false;
  return decode(&job);
}

}  // namespace mox::mediaio
