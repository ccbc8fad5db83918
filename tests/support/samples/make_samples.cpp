// Writes two small demonstration movies: a Kivo movie of moving colour bands with a DPCM sound track
// (made with the test writer), and a Quab movie of moving bands and patterns with a transform-coded
// sound track (made with the encoder library). Both have a one-second sweep tone.
//
// usage: mox_make_samples DIR   (writes DIR/sample.kvo, DIR/sample.qab, and DIR/clip.y4m with
//                                DIR/tone.wav for the demo's own clip)
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "moxtools/quabmake.h"
#include "support/kivo/kivo_writer.hpp"
#include "support/kivo_audio/kivo_audio_chunks.hpp"

namespace {

constexpr int kFrames = 45;
constexpr uint32_t kRate = 22050;
constexpr int kFps = 15;

int16_t tone(uint32_t n) {
  const double t = double(n) / kRate;
  return static_cast<int16_t>(6000 * std::sin(2 * M_PI * (220 + 220 * std::fmod(t, 1.0)) * t));
}

bool write_kivo(const std::string& path) {
  using namespace mox::kivo::testing;
  KivoFileSpec desc;
  desc.variant = mox::kivo::Variant::kKvo4;
  desc.width = 160;
  desc.height = 120;
  desc.frame_rate = 1000 / kFps;
  desc.audio_format[0] = audio_format_word(kRate, false, false, TrackCoding::kDpcm);
  mox::kivo::Palette palette{};
  for (int i = 0; i < 256; ++i) {
    palette[3 * i] = mox::kivo::expand6(static_cast<uint8_t>(i / 4));
    palette[3 * i + 1] = mox::kivo::expand6(static_cast<uint8_t>((i * 3) % 64));
    palette[3 * i + 2] = mox::kivo::expand6(static_cast<uint8_t>(63 - i / 4));
  }
  uint32_t sample = 0;
  for (int f = 0; f < kFrames; ++f) {
    FrameSpec& frame = desc.frames.emplace_back();
    if (f == 0) frame.palette = palette;
    std::vector<uint8_t> picture(desc.width * desc.height);
    for (uint32_t y = 0; y < desc.height; ++y)
      for (uint32_t x = 0; x < desc.width; ++x)
        picture[y * desc.width + x] = static_cast<uint8_t>(((x + 2 * f) / 8 * 16 + y / 15) & 0xFF);
    frame.picture = std::move(picture);
    std::vector<uint8_t> pcm(kRate / kFps);
    for (auto& s : pcm) s = static_cast<uint8_t>((tone(sample++) >> 8) + 128);
    frame.chunks.push_back({1, dpcm_payload(pcm, false, false), std::nullopt});
  }
  return write_file(path, write_kivo(desc).bytes);
}

// A picture of horizontal bands that move with the frame, with a checker pattern block here and
// there, as 32-bit pixels (B, G, R, A).
std::vector<uint8_t> quab_picture(int width, int height, int f) {
  std::vector<uint8_t> px(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &px[(size_t(y) * width + x) * 4];
      const int band = (y + 2 * f) / 10;
      const bool checker = ((x / 24 + y / 24 + f / 5) % 5 == 0) && ((x / 4 + y / 4) & 1);
      p[0] = static_cast<uint8_t>(checker ? 250 : 60 + 25 * (band % 6));
      p[1] = static_cast<uint8_t>(checker ? 250 : 40 + 2 * x / 3);
      p[2] = static_cast<uint8_t>(checker ? 40 : 200 - 30 * (band % 5));
      p[3] = 255;
    }
  }
  return px;
}

int32_t read_tone(void*, void* user, void* buffer, int32_t bytes) {
  auto* sample = static_cast<uint32_t*>(user);
  auto* out = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i + 1 < bytes; i += 2) {
    const int16_t s = tone((*sample)++);
    out[i] = static_cast<uint8_t>(s);
    out[i + 1] = static_cast<uint8_t>(s >> 8);
  }
  return bytes & ~1;
}

int32_t report(int32_t kind, void*, const char* text) {
  if (kind == 2) std::fprintf(stderr, "mox_make_samples: %s\n", text);
  return 0;
}

// The Quab sample comes from the encoder library: 160x120 at 15 frames/s, about 200 kbit/s, with
// one mono 16-bit track and a key frame every 15 frames.
bool write_quab(const std::string& path) {
  constexpr int kWidth = 160, kHeight = 120;
  uint32_t sample = 0;
  QuabTrack track{1, kRate, 16, 1, 4, &sample, read_tone};
  QuabMakeHandle* h = QuabMake(path.c_str(), kWidth * 4, kWidth, kHeight, kFrames, kFps, 0, kFps, 1, 1, &track, 8,
                               report);
  if (!h) return false;
  for (int f = 0; f < kFrames; ++f) QuabMakePutVideo(h, 200000 / 8 / kFps, 8000, 0, quab_picture(kWidth, kHeight, f).data());
  return QuabMakeClose(h, 0) > 0;
}

// The demo's own clip when no reference material is at hand: the Quab sample's pictures at 320x240
// as a YUV4MPEG2 stream (4:2:0, BT.601 limited range) and its tone as a WAV file.
bool write_clip(const std::string& y4m_path, const std::string& wav_path) {
  constexpr int kWidth = 320, kHeight = 240;
  std::FILE* y4m = std::fopen(y4m_path.c_str(), "wb");
  if (!y4m) return false;
  std::fprintf(y4m, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", kWidth, kHeight, kFps);
  std::vector<uint8_t> plane_y(kWidth * kHeight), plane_u(kWidth * kHeight / 4), plane_v(kWidth * kHeight / 4);
  for (int f = 0; f < kFrames; ++f) {
    const std::vector<uint8_t> px = quab_picture(kWidth, kHeight, f);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &px[(size_t(y) * kWidth + x) * 4];
        plane_y[y * kWidth + x] = static_cast<uint8_t>((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) / 256 + 16);
        if (x % 2 == 0 && y % 2 == 0) {
          plane_u[(y / 2) * (kWidth / 2) + x / 2] = static_cast<uint8_t>((-38 * p[2] - 74 * p[1] + 112 * p[0] + 128) / 256 + 128);
          plane_v[(y / 2) * (kWidth / 2) + x / 2] = static_cast<uint8_t>((112 * p[2] - 94 * p[1] - 18 * p[0] + 128) / 256 + 128);
        }
      }
    }
    std::fprintf(y4m, "FRAME\n");
    std::fwrite(plane_y.data(), 1, plane_y.size(), y4m);
    std::fwrite(plane_u.data(), 1, plane_u.size(), y4m);
    std::fwrite(plane_v.data(), 1, plane_v.size(), y4m);
  }
  const bool y4m_ok = std::fclose(y4m) == 0;
  std::vector<uint8_t> wav;
  const uint32_t samples = kRate * kFrames / kFps, data = samples * 2;
  auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) wav.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (char c : std::string("RIFF")) wav.push_back(static_cast<uint8_t>(c));
  le(36 + data, 4);
  for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<uint8_t>(c));
  le(16, 4);
  le(1, 2);
  le(1, 2);
  le(kRate, 4);
  le(kRate * 2, 4);
  le(2, 2);
  le(16, 2);
  for (char c : std::string("data")) wav.push_back(static_cast<uint8_t>(c));
  le(data, 4);
  for (uint32_t i = 0; i < samples; ++i) le(static_cast<uint16_t>(tone(i)), 2);
  return y4m_ok && mox::kivo::testing::write_file(wav_path, wav);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mox_make_samples DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = write_kivo(dir + "/sample.kvo");
  ok = write_quab(dir + "/sample.qab") && ok;
  ok = write_clip(dir + "/clip.y4m", dir + "/tone.wav") && ok;
  if (!ok) std::fprintf(stderr, "mox_make_samples: could not write the samples into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
