/*
 * Compresses one picture into a single JPEG image in a caller's vector with libjpeg. The State
 * keeps one compressor for the encoder's lifetime, reused for every Encode call. Library errors
 * jump back through `on_error` to the last `setjmp`, either in the constructor or in Encode. The
 * output vector grows in place and is trimmed to the image size when compression ends.
 */
#include "mediaio/avi_out/jpeg_frame.hpp"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace mox::mediaio {
namespace {

constexpr size_t kOutputStep = size_t{1} << 16;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg's error_exit must not return, so it jumps to the `setjmp` that was armed last.
[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(e->jump, 1);
}
void on_message(j_common_ptr) {}

// Destination: a growing vector.
struct Destination {
  jpeg_destination_mgr base;
  std::vector<uint8_t>* out;
};

// Starts each image at 64 KiB, discarding whatever the vector held.
void dest_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->out->resize(kOutputStep);
  d->base.next_output_byte = d->out->data();
  d->base.free_in_buffer = d->out->size();
}

// Doubles the vector when it is full, for example from 65536 to 131072 bytes, and resumes writing
// at the old end.
boolean dest_empty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  const size_t used = d->out->size();
  d->out->resize(used * 2);
  d->base.next_output_byte = d->out->data() + used;
  d->base.free_in_buffer = d->out->size() - used;
  return TRUE;
}

// Cuts off the unused tail, leaving exactly the compressed bytes.
void dest_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->out->resize(d->out->size() - d->base.free_in_buffer);
}

}  // namespace

struct JpegFrameEncoder::State {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  Destination dest{};
  bool ready = false;
  ~State() {
    if (ready) jpeg_destroy_compress(&cinfo);
  }
};

JpegFrameEncoder::JpegFrameEncoder() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.cinfo.err = jpeg_std_error(&s.err.base);
  s.err.base.error_exit = on_error;
  s.err.base.output_message = on_message;
  // If creation fails, `ready` stays false, so Encode refuses and the destructor skips
  // `jpeg_destroy_compress`.
  if (setjmp(s.err.jump)) return;
  jpeg_create_compress(&s.cinfo);
  s.dest.base.init_destination = dest_init;
  s.dest.base.empty_output_buffer = dest_empty;
  s.dest.base.term_destination = dest_term;
  s.cinfo.dest = &s.dest.base;
  s.ready = true;
}

JpegFrameEncoder::~JpegFrameEncoder() = default;

bool JpegFrameEncoder::Encode(const Picture& picture, std::vector<uint8_t>* out) {
  State& s = *state_;
  if (!s.ready || picture.width == 0 || picture.height == 0) return false;
  jpeg_compress_struct* c = &s.cinfo;
  s.dest.out = out;
  const bool indexed = picture.indexed;
  if (indexed) row_.resize(size_t{picture.width} * 3);
  // On a library error the compressor is reset for the next call and `out` is emptied.
  if (setjmp(s.err.jump)) {
    jpeg_abort_compress(c);
    out->clear();
    return false;
  }
  c->image_width = picture.width;
  c->image_height = picture.height;
  c->input_components = indexed ? 3 : 4;
  // 32-bit rows are read directly with their fourth byte ignored, while indexed rows are first
  // expanded to RGB in `row_`.
  c->in_color_space = indexed ? JCS_RGB : JCS_EXT_BGRX;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality_, TRUE);
  // At quality 90 and above the colour channels keep full resolution; below that they are halved
  // both ways (2x2 luma sampling).
  const int h = quality_ >= 90 ? 1 : 2;
  c->comp_info[0].h_samp_factor = h;
  c->comp_info[0].v_samp_factor = h;
  c->dct_method = JDCT_ISLOW;
  jpeg_start_compress(c, TRUE);
  const size_t pitch = picture.pitch();
  while (c->next_scanline < c->image_height) {
    const uint8_t* src = picture.pixels.data() + size_t{c->next_scanline} * pitch;
    JSAMPROW row;
    if (indexed) {
      for (uint32_t x = 0; x < picture.width; ++x) {
        const uint8_t* p = picture.palette.data() + 3 * size_t{src[x]};
        row_[3 * x] = p[0];
        row_[3 * x + 1] = p[1];
        row_[3 * x + 2] = p[2];
      }
      row = row_.data();
    } else {
      row = const_cast<JSAMPROW>(src);
    }
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

}  // namespace mox::mediaio
