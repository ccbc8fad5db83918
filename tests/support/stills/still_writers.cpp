/*
 * Makes sample grids and encodes them as PNG, JPEG, TIFF and GIF bytes through libpng, libjpeg,
 * libtiff and giflib. sample_pattern and smooth_pattern fill a Samples grid row by row, with
 * channels interleaved. The PNG and TIFF writers turn each row into the file's bit depth with
 * PackRow. PNG and GIF output go to a vector through write callbacks, and JPEG goes to a libjpeg
 * memory buffer that is copied and freed. TIFF is written to a temporary file that is read back
 * and unlinked. The spec fields are passed to the libraries as header values without checks.
 */
#include "support/stills/still_writers.hpp"

#include <cstddef>
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace mox::testing {
namespace {

// Integer mixing of v. Its only use is the noise cells of sample_pattern, so that they depend on
// the seed and the sample index.
uint32_t Mix(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352d;
  v ^= v >> 15;
  v *= 0x846ca68b;
  v ^= v >> 16;
  return v;
}

// Packs one row of values of `bits` bits (MSB first below 8, big-endian for 16 when `big`).
std::vector<uint8_t> PackRow(const uint16_t* v, size_t count, int bits, bool big) {
  // The output is rounded up to whole bytes and zero-filled, so the sub-byte |= starts from zero.
  // For example, 5 values at 2 bits give 10 bits, which is 2 bytes.
  std::vector<uint8_t> out((count * bits + 7) / 8);
  for (size_t i = 0; i < count; ++i) {
    if (bits == 16) {
      const uint8_t hi = static_cast<uint8_t>(v[i] >> 8), lo = static_cast<uint8_t>(v[i]);
      // PNG needs big-endian. The other branch copies the value in host byte order.
      if (big) out[2 * i] = hi, out[2 * i + 1] = lo;
      else std::memcpy(&out[2 * i], &v[i], 2);
    } else if (bits == 8) {
      out[i] = static_cast<uint8_t>(v[i]);
    } else {
      const size_t bit = i * bits;
      // Sub-byte values are placed from the byte's MSB and must fit in bits. For bits 2 and i = 5,
      // the bit offset is 10, so the value goes in byte 1 with shift 8 - 2 - 2 = 4.
      out[bit / 8] |= static_cast<uint8_t>(v[i] << (8 - bits - bit % 8));
    }
  }
  return out;
}

// libpng output callback; the io pointer is the vector given to png_set_write_fn.
void PngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

}  // namespace

Samples sample_pattern(uint32_t width, uint32_t height, uint32_t channels, uint32_t max_value, uint32_t seed) {
  Samples s{width, height, channels, {}};
  s.values.resize(size_t{width} * height * channels);
  size_t i = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < channels; ++c, ++i) {
        // 4×4 cells rotate through three kinds, shifted by channel: a gradient, a 0/max
        // checkerboard and hash noise. For x = 5, y = 2, c = 0, the kind is (1 + 0 + 0) % 3 = 1,
        // and (5 + 2) & 1 = 1, so the value is max_value.
        const uint32_t kind = (x / 4 + y / 4 + c) % 3;
        uint32_t v;
        if (kind == 0) v = (x * 7 + y * 3 + c * 50) % (max_value + 1);
        else if (kind == 1) v = ((x + y + c) & 1) ? max_value : 0;
        else v = Mix(seed * 0x9e3779b9u + static_cast<uint32_t>(i)) % (max_value + 1);
        s.values[i] = static_cast<uint16_t>(v);
      }
    }
  }
  return s;
}

Samples smooth_pattern(uint32_t width, uint32_t height, uint32_t channels) {
  Samples s{width, height, channels, {}};
  s.values.resize(size_t{width} * height * channels);
  size_t i = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        // Values stay below 20 + 150 + 40 + 10 × (channels - 1), so with 3 channels they stay
        // under 240 and fit 8 bits for JPEG.
        s.values[i++] = static_cast<uint16_t>(20 + x * 150 / width + y * 40 / height + c * 10);
      }
    }
  }
  return s;
}

std::vector<uint8_t> png_file(const PngSpec& spec) {
  std::vector<uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const Samples& s = spec.samples;
  // The packed rows must outlive png_write_image, because the pointers built below point into
  // them.
  std::vector<std::vector<uint8_t>> rows(s.height);
  for (uint32_t y = 0; y < s.height; ++y) {
    rows[y] = PackRow(&s.values[size_t{y} * s.width * s.channels], size_t{s.width} * s.channels, spec.depth, true);
  }
  std::vector<png_bytep> pointers(s.height);
  for (uint32_t y = 0; y < s.height; ++y) pointers[y] = rows[y].data();
  std::vector<png_color> palette(spec.palette.size() / 3);
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {spec.palette[3 * i], spec.palette[3 * i + 1], spec.palette[3 * i + 2]};
  }
  // libpng longjmps back here on any error after this point. The handler frees both structures and
  // throws.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png writer failed");
  }
  png_set_write_fn(png, &bytes, &PngWrite, nullptr);
  png_set_IHDR(png, info, s.width, s.height, spec.depth, spec.colour_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!spec.palette_alpha.empty()) {
    png_set_tRNS(png, info, spec.palette_alpha.data(), static_cast<int>(spec.palette_alpha.size()), nullptr);
  }
  png_write_info(png, info);
  // With Adam7 set in IHDR, this makes png_write_image produce the interlace passes from the full
  // rows.
  png_set_interlace_handling(png);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

std::vector<uint8_t> jpeg_file(const JpegSpec& spec) {
  const Samples& s = spec.samples;
  // Value-initialised, so any fields not set below are zero.
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // libjpeg allocates mem and sets size when compression finishes; the bytes are copied out before
  // mem is freed.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = s.width;
  c.image_height = s.height;
  c.input_components = static_cast<int>(s.channels);
  // Any channel count other than 1 or 3 is declared as CMYK.
  c.in_color_space = s.channels == 1 ? JCS_GRAYSCALE : s.channels == 3 ? JCS_RGB : JCS_CMYK;
  // Defaults depend on in_color_space, so they come after it. Quality and progression come after
  // the defaults so they are not overwritten.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, spec.quality, TRUE);
  if (spec.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t{s.width} * s.channels);
  while (c.next_scanline < c.image_height) {
    // Each value is cut to its low 8 bits by the cast.
    const uint16_t* v = &s.values[size_t{c.next_scanline} * row.size()];
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(v[i]);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(mem, mem + size);
  jpeg_destroy_compress(&c);
  free(mem);
  return bytes;
}

std::vector<uint8_t> tiff_file(const TiffSpec& spec) {
  // libtiff writes to a path here, so mkstemp reserves a unique name and its descriptor is closed
  // before TIFFOpen reopens it.
  char path[] = "/tmp/moxtiff-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("no temporary file");
  close(fd);
  TIFF* t = TIFFOpen(path, "w");
  const Samples& s = spec.samples;
  const uint16_t spp = static_cast<uint16_t>(s.channels);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, spec.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spec.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, spec.separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, spec.compression);
  if (spec.extra) {
    // extra 1 selects associated alpha; any other non-zero value selects unassociated alpha.
    uint16_t kind = spec.extra == 1 ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  if (!spec.colormap.empty()) {
    // The colormap holds three consecutive runs of 1 << bits entries. For bits 4, reds start at 0,
    // greens at 16 and blues at 32.
    const size_t n = size_t{1} << spec.bits;
    TIFFSetField(t, TIFFTAG_COLORMAP, &spec.colormap[0], &spec.colormap[n], &spec.colormap[2 * n]);
  }
  // Separate planes are written one plane at a time, with one sample per pixel. Contiguous data is
  // a single plane holding every sample.
  const uint16_t planes = spec.separate_planes ? spp : 1;
  const uint32_t per_pixel = spec.separate_planes ? 1 : spp;
  // The values of plane p (all samples when contiguous) of row y, columns x0..x0+n-1.
  auto values = [&](uint32_t y, uint32_t x0, uint32_t n, uint16_t p) {
    std::vector<uint16_t> v;
    for (uint32_t x = x0; x < x0 + n; ++x) {
      for (uint32_t c = 0; c < per_pixel; ++c) {
        // Positions outside the picture are padded with 0, which fills the parts of edge tiles
        // past the image.
        v.push_back(x < s.width && y < s.height ? s.at(x, y, spec.separate_planes ? p : c) : 0);
      }
    }
    return v;
  };
  if (spec.tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, spec.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, spec.tile);
    for (uint16_t p = 0; p < planes; ++p) {
      for (uint32_t y0 = 0; y0 < s.height; y0 += spec.tile) {
        for (uint32_t x0 = 0; x0 < s.width; x0 += spec.tile) {
          std::vector<uint8_t> tile;
          // Every tile is a full tile × tile block. With width 20 and tile 16, the second tile
          // covers columns 16 to 31, of which 12 are zero padding.
          for (uint32_t r = 0; r < spec.tile; ++r) {
            const std::vector<uint16_t> v = values(y0 + r, x0, spec.tile, p);
            const std::vector<uint8_t> packed = PackRow(v.data(), v.size(), spec.bits, false);
            tile.insert(tile.end(), packed.begin(), packed.end());
          }
          TIFFWriteTile(t, tile.data(), x0, y0, 0, p);
        }
      }
    }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                 spec.rows_per_strip ? spec.rows_per_strip : TIFFDefaultStripSize(t, 0));
    for (uint16_t p = 0; p < planes; ++p) {
      for (uint32_t y = 0; y < s.height; ++y) {
        const std::vector<uint16_t> v = values(y, 0, s.width, p);
        std::vector<uint8_t> packed = PackRow(v.data(), v.size(), spec.bits, false);
        TIFFWriteScanline(t, packed.data(), y, p);
      }
    }
  }
  // The file is complete only after TIFFClose, so it is read back after this call.
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  return bytes;
}

namespace {

// giflib output callback; it appends the data and reports every byte as written.
int GifWrite(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// An empty palette means no colour map. Otherwise the entry count is rgb.size() / 3.
ColorMapObject* Map(const std::vector<uint8_t>& rgb) {
  if (rgb.empty()) return nullptr;
  const int n = static_cast<int>(rgb.size() / 3);
  std::vector<GifColorType> colours(n);
  for (int i = 0; i < n; ++i) colours[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  return GifMakeMapObject(n, colours.data());
}

}  // namespace

std::vector<uint8_t> gif_file(const GifSpec& spec) {
  std::vector<uint8_t> bytes;
  int err = 0;
  GifFileType* g = EGifOpen(&bytes, &GifWrite, &err);
  // Selects GIF89a, which the graphics control extension below requires.
  EGifSetGifVersion(g, true);
  ColorMapObject* global = Map(spec.global_palette);
  ColorMapObject* local = Map(spec.local_palette);
  EGifPutScreenDesc(g, static_cast<int>(spec.screen_width), static_cast<int>(spec.screen_height), 8,
                    spec.background, global);
  // A negative transparent value means no graphics control extension is written.
  if (spec.transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = spec.transparent;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
  }
  EGifPutImageDesc(g, static_cast<int>(spec.left), static_cast<int>(spec.top), static_cast<int>(spec.width),
                   static_cast<int>(spec.height), spec.interlaced, local);
  std::vector<uint32_t> order;
  if (spec.interlaced) {
    // GIF interlace passes start at rows 0, 4, 2 and 1 with steps 8, 8, 4 and 2. For height 5, the
    // row order is 0, 4, 2, 1, 3.
    const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p) {
      for (uint32_t y = start[p]; y < spec.height; y += step[p]) order.push_back(y);
    }
  } else {
    for (uint32_t y = 0; y < spec.height; ++y) order.push_back(y);
  }
  std::vector<uint8_t> line(spec.width);
  for (uint32_t y : order) {
    // Rows are copied into line because EGifPutLine takes a non-const pointer.
    std::memcpy(line.data(), &spec.indexes[size_t{y} * spec.width], spec.width);
    EGifPutLine(g, line.data(), static_cast<int>(spec.width));
  }
  if (spec.second_image) {
    // giflib drops (without freeing) the previous image's colour table when the next has none.
    GifFreeMapObject(g->Image.ColorMap);
    g->Image.ColorMap = nullptr;
    // The second image is 2×2 at the origin, with no local table and every pixel index 1.
    EGifPutImageDesc(g, 0, 0, 2, 2, false, nullptr);
    uint8_t two[2] = {1, 1};
    EGifPutLine(g, two, 2);
    EGifPutLine(g, two, 2);
  }
  EGifCloseFile(g, &err);
  // The colour maps are freed only after the file is closed.
  GifFreeMapObject(global);
  GifFreeMapObject(local);
  return bytes;
}

}  // namespace mox::testing
