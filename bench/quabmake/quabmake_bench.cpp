// Rate, quality and speed of whole Quab movies made through the encoder library: PPM frames and a
// 16-bit PCM WAV file in, a movie per target rate out, read back with the project's reader.
//
//   build/bench_quabmake FRAMES_DIR SOUND.wav [--workers N] [--fps N] [--lookahead N] [--no-sound]
//                        [--out DIR] [KBIT/S...]
//
// FRAMES_DIR holds f00.ppm, f01.ppm, ... (binary PPM, all of one size). For each target rate
// (default 250 500 1000 2000) it prints the movie's actual kbit/s (sound included), the average
// per-frame Y-PSNR and YUV-PSNR of the decoded pictures against the planes the encoder was given,
// and frames per second of compression (wall clock, sound coding included).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "moxtools/quabmake.h"
#include "quab/decode/reader/quab_reader.hpp"
#include "quab/encode/convert/quab_convert.hpp"

namespace {

// One frame as packed BGRA bytes, four per pixel with no row padding, which is why the encoder is
// later given a row stride of width * 4.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
};

// Returns false for a missing file, a header other than "P6 width height 255", a size outside
// 1..8192 in either direction, or short pixel data; main takes the first false as the end of the
// frame sequence.
bool ReadPpm(const std::string& path, Picture* p) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int maxval = 0;
  // The fgetc consumes the single whitespace byte after maxval, so the next read starts at the
  // first pixel byte; the 8192 cap keeps width * height * 3 well inside size_t.
  const bool ok = std::fscanf(f, "P6 %d %d %d", &p->width, &p->height, &maxval) == 3 && maxval == 255 &&
                  std::fgetc(f) != EOF && p->width > 0 && p->height > 0 && p->width <= 8192 && p->height <= 8192;
  // When the header failed the buffer is empty, and the short-circuit in the next line skips the
  // fread.
  std::vector<uint8_t> rgb(ok ? size_t(p->width) * p->height * 3 : 0);
  const bool read = ok && std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
  std::fclose(f);
  if (!read) return false;
  p->bgra.resize(size_t(p->width) * p->height * 4);
  // PPM stores R, G, B; each pixel is written out as B, G, R and an opaque alpha of 255.
  for (size_t i = 0; i < size_t(p->width) * p->height; ++i) {
    p->bgra[4 * i] = rgb[3 * i + 2];
    p->bgra[4 * i + 1] = rgb[3 * i + 1];
    p->bgra[4 * i + 2] = rgb[3 * i];
    p->bgra[4 * i + 3] = 255;
  }
  return true;
}

// Sample rate, channel count and the raw little-endian 16-bit samples copied from the data chunk.
struct Wav {
  uint32_t rate = 0, channels = 0;
  std::vector<uint8_t> pcm;
};

// Reads the whole file into memory and walks its RIFF chunks from offset 12, just past "RIFF", the
// size and "WAVE".
bool ReadWav(const char* path, Wav* w) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::vector<uint8_t> b;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  auto le32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
  bool format = false;
  // Each chunk is an 8-byte header (four-character id, little-endian size) and then its body; the
  // end is clamped to the file size, so a truncated data chunk is kept as far as the file goes.
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = le32(at + 4);
    const size_t end = std::min(b.size(), at + 8 + size_t{size});
    // In the fmt chunk the format tag at +8 must be 1 (integer PCM) and the bits per sample at +22
    // must be 16; channels sit at +10 and the sample rate at +12. A later fmt or data chunk
    // overwrites an earlier one.
    if (!std::memcmp(b.data() + at, "fmt ", 4) && size >= 16) {
      format = (b[at + 8] | b[at + 9] << 8) == 1 && (b[at + 22] | b[at + 23] << 8) == 16;
      w->channels = b[at + 10] | b[at + 11] << 8;
      w->rate = le32(at + 12);
    } else if (!std::memcmp(b.data() + at, "data", 4)) {
      w->pcm.assign(b.begin() + static_cast<ptrdiff_t>(at + 8), b.begin() + static_cast<ptrdiff_t>(end));
    }
    // Chunk bodies are padded to an even length: a chunk of size 5 at offset 12 ends at 25, and
    // the next header is read at 26.
    at = end + (size & 1);
  }
  return format && (w->channels == 1 || w->channels == 2) && !w->pcm.empty();
}

// A read position into the WAV's samples; main builds a fresh one for each target rate, so every
// movie reads the sound from byte 0.
struct SoundCursor {
  const Wav* wav;
  size_t at = 0;
};

// Copies at most the requested byte count (a negative request counts as 0) from the cursor and
// advances it; the return value is the number of bytes copied, 0 once the samples are used up.
int32_t ReadSound(void*, void* user, void* buffer, int32_t bytes) {
  auto* c = static_cast<SoundCursor*>(user);
  const size_t n = std::min(size_t(std::max(bytes, 0)), c->wav->pcm.size() - c->at);
  std::memcpy(buffer, c->wav->pcm.data() + c->at, n);
  c->at += n;
  return static_cast<int32_t>(n);
}

// Prints messages of kind 2 to stderr and silently drops every other kind; the return value is 0
// in every case.
int32_t Message(int32_t kind, void*, const char* text) {
  if (kind == 2) std::fprintf(stderr, "quabmake: %s\n", text);
  return 0;
}

// se is the summed squared error over n samples, so 255^2 * n / se is peak^2 / MSE; n = 100 with
// se = 6502.5 gives an MSE of 65.025 and 30 dB. Zero error is reported as 99 dB rather than
// infinity.
double Psnr(double se, double n) { return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * n / se); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> positional;
  std::vector<int> rates;
  int workers = 1, fps = 30, lookahead = 16;
  bool sound = true;
  std::string out_dir = "/tmp";
  // A value option missing its value falls through to the later branches; the first two other
  // arguments are the frame directory and the WAV, and each one after that becomes a rate via
  // atoi, where non-numeric text gives 0.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--workers") && i + 1 < argc) {
      workers = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--fps") && i + 1 < argc) {
      fps = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--lookahead") && i + 1 < argc) {
      lookahead = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--no-sound")) {
      sound = false;
    } else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
      out_dir = argv[++i];
    } else if (positional.size() < 2) {
      positional.push_back(argv[i]);
    } else {
      rates.push_back(std::atoi(argv[i]));
    }
  }
  if (positional.size() != 2 || fps <= 0) {
    std::fprintf(stderr, "usage: %s FRAMES_DIR SOUND.wav [--workers N] [--fps N] [--lookahead N] [--no-sound] [--out DIR] "
                 "[KBIT/S...]\n", argv[0]);
    return 2;
  }
  if (rates.empty()) rates = {250, 500, 1000, 2000};
  std::vector<Picture> frames;
  // Loads f00.ppm, f01.ppm, ... in order (past f99 the names become f100 and so on) and stops at
  // the first file that is missing, unreadable or not the size of the first frame.
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%02d.ppm", i);
    Picture p;
    if (!ReadPpm(positional[0] + std::string(name), &p)) break;
    if (!frames.empty() && (p.width != frames[0].width || p.height != frames[0].height)) break;
    frames.push_back(std::move(p));
  }
  Wav wav;
  if (frames.empty() || !ReadWav(positional[1], &wav)) {
    std::fprintf(stderr, "%s: no frames, or %s is not 16-bit PCM\n", positional[0], positional[1]);
    return 1;
  }
  QuabMakeSetMaxCPUs(workers);
  const int w = frames[0].width, h = frames[0].height, n = static_cast<int>(frames.size());
  std::printf("%d frames of %dx%d at %d frames/s, %s %u Hz %u ch, lookahead %d, %d worker(s)\n", n, w, h, fps,
              sound ? "sound" : "no sound; the file has", wav.rate, wav.channels, lookahead, workers);
  std::printf("target kbit/s   kbit/s   Y-PSNR  YUV-PSNR   frames/s\n");

  // The planes the encoder is given, to measure against.
  const mox::QuabPictureGeometry g = mox::QuabPictureGeometry::For(uint32_t(w), uint32_t(h));
  // Each BGRA frame is converted into the encoder's planes once, up front, so the PSNR compares
  // against exactly what the encoder received.
  std::vector<mox::QuabPicture> sources;
  for (const Picture& p : frames) {
    mox::QuabPicture s(g, false);
    mox::QuabConvertPicture(p.bgra.data(), w * 4, 0, s);
    sources.push_back(std::move(s));
  }

  for (int kbit : rates) {
    const std::string out = out_dir + "/bench_" + std::to_string(kbit) + ".qab";
    SoundCursor cursor{&wav};
    QuabTrack track{1, int32_t(wav.rate), 16, int32_t(wav.channels), 4, &cursor, ReadSound};
    // Per-frame byte budget from the target rate: 1000 kbit/s at 30 frames/s gives 1000 * 1000 / 8
    // / 30 = 4166 bytes after integer division; the int64 product keeps large rates from
    // overflowing.
    const int32_t target = static_cast<int32_t>(int64_t{kbit} * 1000 / 8 / fps);
    // The timed span runs from QuabMake through QuabMakeClose, so setup and sound coding count;
    // reading back and PSNR do not.
    const auto t0 = std::chrono::steady_clock::now();
    QuabMakeHandle* handle = QuabMake(out.c_str(), w * 4, w, h, n, 0, 0, uint32_t(fps), 1, sound ? 1 : 0, &track,
                                        lookahead, Message);
    if (!handle) return 1;
    for (const Picture& p : frames) QuabMakePutVideo(handle, target, 4 * target, 0, p.bgra.data());
    // QuabMakeClose returns the movie's size in bytes; 0 is taken as failure.
    const uint64_t bytes = QuabMakeClose(handle, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!bytes) return 1;

    mox::quab::QuabHandle* r = mox::quab::QuabReaderOpen(out.c_str(), 0);
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", out.c_str(), mox::quab::QuabReaderError());
      return 1;
    }
    double sum_y = 0, sum_all = 0;
    // Chroma planes are half size rounded up, so a 641-pixel-wide picture has 321-wide chroma.
    const uint32_t cw = (uint32_t(w) + 1) / 2, ch = (uint32_t(h) + 1) / 2;
    for (int f = 0; f < n; ++f) {
      if (mox::quab::QuabDecodeFrame(r) < 0) break;
      // The decoded planes sit in one buffer, Y first and then the two chroma planes, chosen by
      // plane_set.
      const uint8_t* planes = r->planes[r->plane_set];
      const uint8_t* dec[3] = {planes, planes + r->geometry.y_bytes(), planes + r->geometry.y_bytes() + r->geometry.c_bytes()};
      double se[2] = {};
      for (int p = 0; p < 3; ++p) {
        const uint32_t pw = p ? cw : uint32_t(w), ph = p ? ch : uint32_t(h);
        // The decoded pitch comes from the reader's geometry and can be wider than the picture, so
        // only the visible pw x ph samples are compared.
        const uint32_t dpitch = p ? r->geometry.c_width : r->geometry.y_width;
        const mox::QuabPicture& s = sources[size_t(f)];
        for (uint32_t y = 0; y < ph; ++y) {
          for (uint32_t x = 0; x < pw; ++x) {
            const double d = double(dec[p][y * dpitch + x]) - s.plane[p][y * s.pitch(p) + x];
            // se[0] collects the luma error; se[1] collects both chroma planes together.
            se[p ? 1 : 0] += d * d;
          }
        }
      }
      // YUV-PSNR weights every sample alike: the w*h luma samples plus the samples of both chroma
      // planes.
      const double ny = double(w) * h, nc = 2.0 * cw * ch;
      sum_y += Psnr(se[0], ny);
      sum_all += Psnr(se[0] + se[1], ny + nc);
      mox::quab::QuabAdvanceFrame(r);
    }
    mox::quab::QuabReaderClose(r);
    // Actual kbit/s is bytes * 8 over the movie's n / fps seconds: 1,250,000 bytes for 300 frames
    // at 30 frames/s is 10 s and 1000 kbit/s.
    std::printf("%14d %8.1f %8.2f %9.2f %10.1f\n", kbit, double(bytes) * 8 * fps / n / 1000, sum_y / n, sum_all / n,
                n / seconds);
  }
  return 0;
}
