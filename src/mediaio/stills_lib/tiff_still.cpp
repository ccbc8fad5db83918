/*
 * Probes and loads the first directory of a TIFF through the TiffClient adapter. ReadLayout sorts
 * each file into one of three paths: an 8-bit picture (palette or small grey), direct 8- or 16-bit
 * reading of contiguous unsigned grey or RGB, or libtiff's RGBA conversion for the rest. A load
 * checks the size, resizes the picture, fills the palette from the colour map or a grey ramp, then
 * reads through ReadDirect (scanlines or tiles, converted by ConvertRow) or ReadConverted.
 * libtiff's first error text wins over the local problem text.
 */
#include "mediaio/stills_lib/tiff_still.hpp"

#include <sys/types.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "mediaio/stills_lib/still_stream.hpp"
#include "mediaio/stills_lib/tiff_client.hpp"

namespace mox::mediaio {
namespace {

// The most libtiff may allocate at once (a strip or tile buffer of a hostile file).
constexpr tmsize_t kMaxLibraryAllocation = tmsize_t{256} << 20;

bool HasTiffSignature(std::FILE* file) {
  uint8_t b[4];
  // Always seeks to the start, so the stream functions ignore the file's current position.
  if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(b, 1, 4, file) != 4) return false;
  // Accepts classic (42) and BigTIFF (43) headers in both byte orders.
  const bool intel = b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0;
  const bool motorola = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43);
  return intel || motorola;
}

TiffHandle Open(std::FILE* file, TiffClient* client) {
  client->file = file;
  // Rewound again so libtiff reads the header from offset 0.
  if (!HasTiffSignature(file) || std::fseek(file, 0, SEEK_SET) != 0) {
    client->error = "not a TIFF file";
    return nullptr;
  }
  TiffHandle t = OpenTiffClient(client, "rm", kMaxLibraryAllocation);
  // libtiff can fail without calling the error handler, so a fallback text is set.
  if (!t && client->error.empty()) client->error = "not a TIFF file";
  return t;
}

// What the first directory says, and how it will be read.
struct Layout {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  uint16_t sample_format = SAMPLEFORMAT_UINT;
  uint16_t colours = 1;    // colour samples per pixel (1 grey or palette, 3 RGB)
  bool alpha = false;      // the first extra sample is alpha (associated or not)
  bool indexed = false;    // an 8-bit picture
  bool direct = false;     // read sample by sample (else through the RGBA conversion)
  bool tiled = false;
};

bool ReadLayout(TIFF* t, Layout* l) {
  // Width and length have no default; without them the load reports "no picture size".
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l->width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l->height)) {
    return false;
  }
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l->bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l->samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l->planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l->sample_format);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l->photometric)) {
    // A missing photometric is guessed: 3 or more samples as RGB, else black-is-zero grey.
    l->photometric = l->samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  if (l->bits == 0 || l->samples == 0) return false;
  l->tiled = TIFFIsTiled(t) != 0;
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  // Only the first extra sample is checked for alpha.
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 && extra) {
    l->alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
  }
  const uint16_t p = l->photometric;
  l->colours = p == PHOTOMETRIC_RGB ? 3 : 1;
  const bool plain = p == PHOTOMETRIC_PALETTE || p == PHOTOMETRIC_MINISBLACK ||
                     p == PHOTOMETRIC_MINISWHITE || p == PHOTOMETRIC_RGB;
  const bool small = l->bits == 1 || l->bits == 2 || l->bits == 4 || l->bits == 8;
  // Drops an alpha the samples cannot hold, e.g. RGB with 3 samples that still declares an extra
  // sample.
  if (l->samples < l->colours + (l->alpha ? 1 : 0)) l->alpha = false;
  // indexed and direct stay false here, so the load takes the RGBA conversion.
  if (!plain || l->sample_format != SAMPLEFORMAT_UINT || l->planar != PLANARCONFIG_CONTIG ||
      l->samples < l->colours || l->samples > 8) {
    return true;  // through the RGBA conversion
  }
  if (p == PHOTOMETRIC_PALETTE) {
    // A palette file is only read directly with one sample of 1, 2, 4 or 8 bits; a 16-bit palette
    // goes through the conversion.
    l->indexed = l->direct = small && l->samples == 1;
  } else if (l->colours == 1 && !l->alpha && l->samples == 1 && small) {
    l->indexed = l->direct = true;
  } else {
    // Other grey and RGB layouts are direct only at 8 or 16 bits, so e.g. 4-bit grey with alpha or
    // 12-bit RGB go through the conversion.
    l->direct = l->bits == 8 || l->bits == 16;
  }
  return true;
}

uint32_t SourceBits(const Layout& l) {
  if (l.indexed) return l.bits;
  return l.alpha ? 32 : 24;
}

// The palette of a palette file: 16-bit entries by their high byte, unless every entry is below
// 256 (an old writer's 8-bit values), then as they are.
bool ReadColourMap(TIFF* t, const Layout& l, Picture* out) {
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return false;
  // indexed implies 8 bits or fewer, so n is at most 256 and fits the palette.
  const uint32_t n = 1u << l.bits;
  bool eight_bit = true;
  for (uint32_t i = 0; i < n; ++i) eight_bit = eight_bit && r[i] < 256 && g[i] < 256 && b[i] < 256;
  // For example an entry of 0xFFFF becomes 0xFF, but if every entry is below 256 an entry of 200
  // stays 200.
  const int shift = eight_bit ? 0 : 8;
  for (uint32_t i = 0; i < n; ++i) {
    out->palette[3 * i] = static_cast<uint8_t>(r[i] >> shift);
    out->palette[3 * i + 1] = static_cast<uint8_t>(g[i] >> shift);
    out->palette[3 * i + 2] = static_cast<uint8_t>(b[i] >> shift);
  }
  return true;
}

// One row of samples as stored into the picture.
void ConvertRow(const Layout& l, bool keep_alpha, const uint8_t* in, uint8_t* row, uint32_t width) {
  if (l.indexed) {
    // Samples are packed from the high bit: at 2 bits, x=5 is in byte 1 at shift 8-2*2=4, masked
    // with 3.
    const uint32_t per_byte = 8 / l.bits, mask = (1u << l.bits) - 1;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t shift = 8 - l.bits * (x % per_byte + 1);
      row[x] = static_cast<uint8_t>((in[x / per_byte] >> shift) & mask);
    }
    return;
  }
  const uint32_t s = l.samples;
  const bool wide = l.bits == 16;
  auto sample = [&](uint32_t x, uint32_t i) -> uint8_t {
    if (!wide) return in[size_t{x} * s + i];
    uint16_t v;
    // 16-bit samples are taken as the high byte of the machine-order value libtiff delivers.
    std::memcpy(&v, in + 2 * (size_t{x} * s + i), 2);
    return static_cast<uint8_t>(v >> 8);
  };
  const bool white_zero = l.photometric == PHOTOMETRIC_MINISWHITE;
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t* p = row + 4 * size_t{x};
    // RGB is stored reversed as B G R.
    if (l.colours == 3) {
      p[0] = sample(x, 2);
      p[1] = sample(x, 1);
      p[2] = sample(x, 0);
    } else {
      // Only the 32-bit grey path inverts here; 8-bit white-is-zero pictures get an inverted ramp
      // instead.
      const uint8_t g = white_zero ? static_cast<uint8_t>(255 - sample(x, 0)) : sample(x, 0);
      p[0] = p[1] = p[2] = g;
    }
    // Alpha is the sample right after the colours: index 1 for grey, 3 for RGB.
    p[3] = keep_alpha ? sample(x, l.colours) : 0xFF;
  }
}

bool ReadDirect(TIFF* t, const Layout& l, bool keep_alpha, Picture* out, std::string* problem) {
  const uint64_t row_bytes = (uint64_t{l.width} * l.samples * l.bits + 7) / 8;
  // The line buffer and ConvertRow's indexing assume this size, so any other size is refused.
  if (static_cast<uint64_t>(TIFFScanlineSize64(t)) != row_bytes) {
    *problem = "unexpected row layout";
    return false;
  }
  if (!l.tiled) {
    std::vector<uint8_t> line(row_bytes);
    for (uint32_t y = 0; y < l.height; ++y) {
      // Any read error ends the load with libtiff's error text or "damaged picture data".
      if (TIFFReadScanline(t, line.data(), y, 0) < 0) return false;
      ConvertRow(l, keep_alpha, line.data(), out->pixels.data() + size_t{y} * out->pitch(), l.width);
    }
    return true;
  }
  uint32_t tile_w = 0, tile_h = 0;
  TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_w);
  TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_h);
  const uint64_t tile_row = static_cast<uint64_t>(TIFFTileRowSize64(t));
  const uint64_t tile_bytes = static_cast<uint64_t>(TIFFTileSize64(t));
  // Refuses zero, oversized or inconsistent tile geometry and any tile buffer over the library
  // cap.
  if (tile_w == 0 || tile_h == 0 || tile_w > kMaxPictureSide || tile_h > kMaxPictureSide ||
      tile_row != (uint64_t{tile_w} * l.samples * l.bits + 7) / 8 || tile_bytes != tile_row * tile_h ||
      tile_bytes > static_cast<uint64_t>(kMaxLibraryAllocation)) {
    *problem = "unexpected tile layout";
    return false;
  }
  std::vector<uint8_t> tile(tile_bytes);
  const uint32_t out_bytes = l.indexed ? 1 : 4;
  for (uint32_t y0 = 0; y0 < l.height; y0 += tile_h) {
    for (uint32_t x0 = 0; x0 < l.width; x0 += tile_w) {
      if (TIFFReadTile(t, tile.data(), x0, y0, 0, 0) < 0) return false;
      // Edge tiles reach past the picture; only n columns and the rows above the height are
      // copied.
      const uint32_t n = std::min(tile_w, l.width - x0);
      for (uint32_t r = 0; r < tile_h && y0 + r < l.height; ++r) {
        ConvertRow(l, keep_alpha, tile.data() + r * tile_row,
                   out->pixels.data() + size_t{y0 + r} * out->pitch() + size_t{x0} * out_bytes, n);
      }
    }
  }
  return true;
}

bool ReadConverted(TIFF* t, const Layout& l, bool keep_alpha, Picture* out, std::string* problem) {
  char why[1024] = {};
  // `why` receives libtiff's reason when the conversion cannot handle the layout.
  if (!TIFFRGBAImageOK(t, why)) {
    *problem = std::string("unsupported layout: ") + why;
    return false;
  }
  std::vector<uint32_t> raster(size_t{l.width} * l.height);
  // Top-left orientation puts row 0 at the top; the final 1 stops at the first error.
  if (!TIFFReadRGBAImageOriented(t, l.width, l.height, raster.data(), ORIENTATION_TOPLEFT, 1)) return false;
  uint8_t* p = out->pixels.data();
  for (uint32_t v : raster) {
    p[0] = static_cast<uint8_t>(TIFFGetB(v));
    p[1] = static_cast<uint8_t>(TIFFGetG(v));
    p[2] = static_cast<uint8_t>(TIFFGetR(v));
    p[3] = keep_alpha ? static_cast<uint8_t>(TIFFGetA(v)) : 0xFF;
    p += 4;
  }
  return true;
}

}  // namespace

bool ProbeTiffStream(std::FILE* file, StillInfo* info) {
  TiffClient client;
  TiffHandle t = Open(file, &client);
  Layout l;
  // False for a file that is not TIFF or has no size.
  if (!t || !ReadLayout(t.get(), &l)) return false;
  info->width = l.width;
  info->height = l.height;
  info->source_bits = SourceBits(l);
  info->has_alpha = l.alpha;
  return true;
}

bool LoadTiffStream(std::FILE* file, bool load_alpha, Picture* out, std::string* error) {
  TiffClient client;
  auto fail = [&](const std::string& problem) {
    // libtiff's first error replaces the local text whenever there is one.
    if (error) *error = client.error.empty() ? problem : client.error;
    return false;
  };
  TiffHandle t = Open(file, &client);
  if (!t) return fail("not a TIFF file");
  Layout l;
  if (!ReadLayout(t.get(), &l)) return fail("no picture size");
  if (!StillSizeAllowed(l.width, l.height)) return fail("picture too large");
  const bool keep_alpha = load_alpha && l.alpha;
  if (!out->Resize(l.width, l.height, l.indexed)) return fail("picture too large");
  out->source_bits = SourceBits(l);
  out->has_alpha = keep_alpha;
  out->palette.fill(0);
  if (l.indexed) {
    if (l.photometric == PHOTOMETRIC_PALETTE) {
      if (!ReadColourMap(t.get(), l, out)) return fail("palette missing");
    } else {
      // Inverted for white-is-zero: at 1 bit, index 0 is white and 1 is black.
      GreyRamp(1u << l.bits, l.photometric == PHOTOMETRIC_MINISWHITE, &out->palette);
    }
  }
  // The text used when a read fails with no more specific problem.
  std::string problem = "damaged picture data";
  const bool ok = l.direct ? ReadDirect(t.get(), l, keep_alpha, out, &problem)
                           : ReadConverted(t.get(), l, keep_alpha, out, &problem);
  if (!ok) return fail(problem);
  return true;
}

bool ProbeTiff(const std::string& name, StillInfo* info) {
  StillFile f = OpenStill(name);
  return f && ProbeTiffStream(f.get(), info);
}

bool LoadTiff(const std::string& name, bool load_alpha, Picture* out, std::string* error) {
  StillFile f = OpenStill(name);
  if (!f) {
    SetStillError(error, name, "cannot open the file");
    return false;
  }
  std::string problem;
  if (LoadTiffStream(f.get(), load_alpha, out, &problem)) return true;
  SetStillError(error, name, problem);
  return false;
}

}  // namespace mox::mediaio
