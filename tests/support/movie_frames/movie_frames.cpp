/*
 * Generates test pictures, palettes and PCM from seeds with a small linear congruential generator,
 * and scores two pictures by PSNR. Each generator mixes its seed with a different constant. As a
 * result, one seed gives unrelated streams for palette, picture and sound.
 */
#include "support/movie_frames/movie_frames.hpp"

#include <cmath>

namespace mox::test {
namespace {

struct Rng {
  uint32_t s;
  uint32_t next() {
    s = s * 1664525u + 1013904223u;
    // Returns the upper 24 bits of the state, since the low bits of such a generator repeat with
    // short periods.
    return s >> 8;
  }
};

// Blue, green, red of pixel i.
void colour_of(const mediaio::Picture& p, size_t i, int* c) {
  // Indexed pixels look up a red, green, blue palette entry, reordered to blue, green, red to
  // match the first three bytes of 32-bit pixels.
  if (p.indexed) {
    const uint8_t* e = p.palette.data() + 3 * size_t{p.pixels[i]};
    c[0] = e[2], c[1] = e[1], c[2] = e[0];
  } else {
    c[0] = p.pixels[4 * i], c[1] = p.pixels[4 * i + 1], c[2] = p.pixels[4 * i + 2];
  }
}

}  // namespace

std::array<uint8_t, 768> SeededPalette(uint32_t seed) {
  Rng r{seed * 7919u + 1};
  std::array<uint8_t, 768> p{};
  for (auto& v : p) v = static_cast<uint8_t>(r.next());
  return p;
}

mediaio::Picture MixedIndexedPicture(uint32_t width, uint32_t height, uint32_t seed,
                                     const std::array<uint8_t, 768>& palette) {
  mediaio::Picture p;
  p.Resize(width, height, true);
  p.source_bits = 8;
  p.palette = palette;
  Rng r{seed * 2654435761u + 7};
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = p.pixels.data() + size_t{y} * width;
    uint32_t x = 0;
    while (x < width) {
      // A quarter of picks make a run of 1 to 300 and a quarter a run of 1 to 4. Half make a
      // stretch of 1 to 40 noise values. Each is cut at the row end.
      const uint32_t pick = r.next() % 4;
      uint32_t n;
      if (pick == 0) {  // a long run
        n = 1 + r.next() % 300;
        const uint8_t v = static_cast<uint8_t>(r.next());
        for (uint32_t k = 0; k < n && x < width; ++k) row[x++] = v;
      } else if (pick == 1) {  // a short run
        n = 1 + r.next() % 4;
        const uint8_t v = static_cast<uint8_t>(r.next());
        for (uint32_t k = 0; k < n && x < width; ++k) row[x++] = v;
      } else {  // noise
        n = 1 + r.next() % 40;
        for (uint32_t k = 0; k < n && x < width; ++k) row[x++] = static_cast<uint8_t>(r.next());
      }
    }
  }
  return p;
}

mediaio::Picture SmoothPicture(uint32_t width, uint32_t height, uint32_t seed) {
  mediaio::Picture p;
  p.Resize(width, height, false);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = p.pixels.data() + (size_t{y} * width + x) * 4;
      // Blue and green swing between 28 and 228; red is a diagonal ramp staying below 255.
      px[0] = static_cast<uint8_t>(128 + 100 * std::sin((x + 3.0 * seed) / 17.0));
      px[1] = static_cast<uint8_t>(128 + 100 * std::cos((y + 2.0 * seed) / 13.0));
      px[2] = static_cast<uint8_t>((x + y + 5 * seed) * 255 / (width + height + 5 * seed + 1));
      px[3] = 0xFF;
    }
  return p;
}

std::vector<uint8_t> SeededPcm(size_t bytes, uint32_t seed) {
  Rng r{seed ^ 0x9E3779B9u};
  std::vector<uint8_t> v(bytes);
  for (auto& b : v) b = static_cast<uint8_t>(r.next());
  return v;
}

double PicturePsnr(const mediaio::Picture& a, const mediaio::Picture& b) {
  const size_t n = size_t{a.width} * a.height;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    int ca[3], cb[3];
    colour_of(a, i, ca);
    colour_of(b, i, cb);
    for (int k = 0; k < 3; ++k) sum += double(ca[k] - cb[k]) * (ca[k] - cb[k]);
  }
  if (sum == 0) return 99;
  // Peak 255 over all three channels: 100 pixels with squared errors summing to 300 give 10
  // log10(65025), about 48.1 dB.
  return 10 * std::log10(255.0 * 255.0 * 3 * n / sum);
}

}  // namespace mox::test
