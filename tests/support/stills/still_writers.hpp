// Still pictures for tests, written with the imaging libraries' own writers (library
// mox_support_stills): PNG, JPEG, TIFF and GIF files in the layouts the readers must handle, made
// from sample values the tests can compare the loads against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mox::testing {

// Sample values, `channels` per pixel, rows top to bottom.
struct Samples {
  uint32_t width = 0, height = 0, channels = 1;
  std::vector<uint16_t> values;
  uint16_t at(uint32_t x, uint32_t y, uint32_t c) const { return values[(std::size_t{y} * width + x) * channels + c]; }
};

// A varied pattern (gradients, edges and noise) of values 0..max_value in every channel.
Samples sample_pattern(uint32_t width, uint32_t height, uint32_t channels, uint32_t max_value, uint32_t seed = 1);

// A smooth pattern (gradients only), for lossy coding.
Samples smooth_pattern(uint32_t width, uint32_t height, uint32_t channels);

struct PngSpec {
  int colour_type = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  int depth = 8;        // 1, 2, 4, 8 or 16 as the colour type allows
  bool interlaced = false;
  Samples samples;                     // channels to match the colour type
  std::vector<uint8_t> palette;        // RGB triples (palette files)
  std::vector<uint8_t> palette_alpha;  // "tRNS" entries (palette files)
};
std::vector<uint8_t> png_file(const PngSpec& spec);

struct JpegSpec {
  Samples samples;  // 1 (grey), 3 (RGB) or 4 (CMYK, written as given) channels of 8 bits
  int quality = 95;
  bool progressive = false;
};
std::vector<uint8_t> jpeg_file(const JpegSpec& spec);

struct TiffSpec {
  uint16_t photometric = 2;  // 0 white-is-zero, 1 black-is-zero, 2 RGB, 3 palette
  uint16_t bits = 8;
  Samples samples;            // channels = samples per pixel
  uint16_t extra = 0;         // the last sample is: 0 not there, 1 associated alpha, 2 unassociated alpha
  bool separate_planes = false;
  uint32_t tile = 0;          // tile side (a multiple of 16), 0 for strips
  uint32_t rows_per_strip = 0;  // 0: the library's choice
  uint16_t compression = 1;     // 1 none, 5 LZW, 8 deflate
  std::vector<uint16_t> colormap;  // 3 x (1 << bits): all reds, then greens, then blues
};
std::vector<uint8_t> tiff_file(const TiffSpec& spec);

struct GifSpec {
  uint32_t screen_width = 0, screen_height = 0;
  uint32_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<uint8_t> global_palette, local_palette;  // RGB triples, 2..256 entries, a power of two
  int transparent = -1;
  int background = 0;
  std::vector<uint8_t> indexes;  // width x height
  bool second_image = false;     // append a different second image
};
std::vector<uint8_t> gif_file(const GifSpec& spec);

}  // namespace mox::testing
