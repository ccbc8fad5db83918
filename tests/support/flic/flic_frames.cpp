/*
 * Makes repeatable 8-bit pictures and 768-byte palettes from mt19937 seeds, so the same arguments
 * always give the same bytes. make_sequence chooses one picture generator per frame by kind and
 * evolves a single running palette. For each frame it records the palette handed to the writer,
 * which may be empty, and the palette in effect afterwards.
 */
#include "support/flic/flic_frames.hpp"

#include <random>

namespace mox::test {

FlicBytes random_picture(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  FlicBytes p(size_t(w) * h);
  for (auto& v : p) v = uint8_t(rng());
  return p;
}

FlicBytes smooth_picture(uint32_t w, uint32_t h, uint32_t t) {
  FlicBytes p(size_t(w) * h);
  // The square's corner moves 7 columns and 3 rows per step, taken modulo w-8 and h-8 so the
  // square stays inside. For t = 5 and w = 64, sx = 35 % 56 = 35. At 8 or less the modulus is 1
  // and the corner stays at 0.
  const uint32_t sx = (t * 7) % (w > 8 ? w - 8 : 1), sy = (t * 3) % (h > 8 ? h - 8 : 1);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Bands step every 16 along x+y, and only the right half shifts with t. Values stay below
      // 64, apart from the square's 200 and up.
      uint8_t v = uint8_t(((x + y) / 16 + (x > w / 2 ? t : 0)) & 0x3F);
      if (x >= sx && x < sx + 8 && y >= sy && y < sy + 8) v = uint8_t(200 + (t & 15));
      p[size_t(y) * w + x] = v;
    }
  return p;
}

FlicBytes sparse_change(FlicBytes picture, uint32_t w, uint32_t h, uint32_t seed, uint32_t count) {
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = rng() % (size_t(w) * h);
    // Adding 1..255 modulo 256 always changes the pixel. One position can be drawn more than once.
    picture[at] = uint8_t(picture[at] + 1 + rng() % 255);
  }
  return picture;
}

FlicRgb test_palette(uint32_t seed) {
  std::mt19937 rng(seed);
  FlicRgb p;
  for (auto& c : p) c = uint8_t(rng());
  return p;
}

FlicRgb retint(FlicRgb p, uint32_t first, uint32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  // Entries past 255 are skipped. Each component is moved by 1..255, so it always differs.
  for (uint32_t e = first; e < first + count && e < 256; ++e)
    for (int k = 0; k < 3; ++k) p[3 * e + k] = uint8_t(p[3 * e + k] + 1 + rng() % 255);
  return p;
}

FlicSequence make_sequence(SequenceKind kind, uint32_t w, uint32_t h, uint32_t frames, uint32_t seed) {
  FlicSequence s;
  s.width = w;
  s.height = h;
  FlicRgb current = test_palette(seed);
  for (uint32_t i = 0; i < frames; ++i) {
    FlicBytes pic;
    std::optional<FlicRgb> pal;
    switch (kind) {
      case SequenceKind::kSmooth:
        pic = smooth_picture(w, h, i);
        break;
      case SequenceKind::kRandom:
        pic = random_picture(w, h, seed + i);
        break;
      case SequenceKind::kUnchanged:
        pic = smooth_picture(w, h, 0);
        break;
      case SequenceKind::kMixed:
        switch (i % 5) {
          case 0: pic = smooth_picture(w, h, i); break;
          // Cases 1 and 2 read the previous picture, which exists because i % 5 is at least 1
          // there.
          case 1: pic = s.pictures.back(); break;                                  // unchanged
          case 2: pic = sparse_change(s.pictures.back(), w, h, seed + i, 9); break;
          case 3: pic = random_picture(w, h, seed + i); break;
          default: pic = smooth_picture(w, h, i / 2); break;
        }
        if (i % 3 == 1) current = retint(current, (i * 37) % 256, 1 + i % 40, seed + i);
        if (i % 7 == 6) current = test_palette(seed + 1000 + i);
        break;
    }
    // The first frame always carries its palette; later ones only when it changed or every
    // fourth time (an unchanged palette handed over again must not cost a colour chunk).
    if (i == 0 || current != s.expected_palettes.back() || i % 4 == 0) pal = current;
    s.pictures.push_back(std::move(pic));
    s.palettes.push_back(pal);
    s.expected_palettes.push_back(current);
  }
  return s;
}

}  // namespace mox::test
