// Writes two small demonstration movies, made with the test writers: a Kivo movie of moving colour
// bands with a DPCM sound track, and a Quab movie of moving bands and patterns with a
// transform-coded sound track. Both have a one-second sweep tone.
//
// usage: mox_make_samples DIR   (writes DIR/sample.kvo and DIR/sample.qab)
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/encode/audio_encoder.hpp"
#include "quab/encode/bitstream/quab_plane_writer.hpp"
#include "support/kivo/kivo_writer.hpp"
#include "support/kivo_audio/kivo_audio_chunks.hpp"
#include "support/quab_file/quab_file_writer.hpp"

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

// A plane of horizontal bands that move with the frame, with a checker pattern block here and there.
std::vector<uint8_t> quab_plane(uint32_t width, uint32_t height, int frame, uint8_t base) {
  std::vector<mox::QuabBlockCoding> blocks((width / 8) * (height / 8));
  for (uint32_t by = 0; by < height / 8; ++by)
    for (uint32_t bx = 0; bx < width / 8; ++bx) {
      mox::QuabBlockCoding& b = blocks[by * (width / 8) + bx];
      const bool pattern = (bx + by + frame) % 7 == 0;
      b.type = pattern ? 8 : 6;  // two-colour pattern or fill
      b.colour[0] = static_cast<uint8_t>(base + 12 * ((by + frame) % 16));
      b.colour[1] = static_cast<uint8_t>(b.colour[0] + 90);
      for (int r = 0; r < 8; ++r) b.pattern[r] = r % 2 ? 0x55 : 0xAA;
    }
  mox::QuabPlaneCoding coding;
  coding.width = width;
  coding.height = height;
  coding.blocks = blocks;
  mox::QuabWriteResult written = mox::QuabWritePlane(coding);
  if (!written.ok) std::fprintf(stderr, "mox_make_samples: %s\n", written.error.c_str());
  return written.bytes;
}

bool write_quab(const std::string& path) {
  using namespace mox::test;
  QuabFileSpec desc;
  desc.width = 160;
  desc.height = 120;
  desc.rate_num = kFps;
  desc.tracks = {{0x80000000u | 0x40000000u | kRate, 1}};
  mox::AudioEncoderPtr encoder(mox::AudioEncodeOpen(kRate, 1, 0));
  if (!encoder) return false;
  uint32_t sample = 0;
  uint64_t covered_total = 0, wanted = 0;
  for (int f = 0; f < kFrames; ++f) {
    QuabFrameSpec frame;
    frame.key = f % 15 == 0;
    for (auto [w, h, base] : {std::tuple{160u, 120u, uint8_t{40}}, std::tuple{80u, 64u, uint8_t{100}},
                              std::tuple{80u, 64u, uint8_t{150}}}) {
      auto plane = quab_plane(w, h, f, base);
      if (w == 160) put_le32(frame.video, static_cast<uint32_t>(4 + plane.size()));
      frame.video.insert(frame.video.end(), plane.begin(), plane.end());
    }
    // Sound runs ahead of the pictures by whole packets until it covers this frame.
    wanted += 2 * kRate / kFps;
    QuabAudioPacketSpec packet;
    while (covered_total < wanted) {
      uint8_t* buf;
      uint32_t room;
      mox::AudioEncodeGetBuffer(encoder.get(), &buf, &room);
      for (uint32_t i = 0; i + 1 < room; i += 2) {
        const int16_t s = tone(sample++);
        buf[i] = static_cast<uint8_t>(s);
        buf[i + 1] = static_cast<uint8_t>(s >> 8);
      }
      const uint8_t* bytes;
      uint32_t packet_bytes, covered;
      mox::AudioEncodePacket(encoder.get(), 4, room, &bytes, &packet_bytes, &covered);
      packet.coded.insert(packet.coded.end(), bytes, bytes + packet_bytes);
      packet.decoded_bytes += covered;
      covered_total += covered;
    }
    frame.audio.push_back(std::move(packet));
    desc.frames.push_back(std::move(frame));
  }
  return write_file(path, build_quab_file(desc));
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
  if (!ok) std::fprintf(stderr, "mox_make_samples: could not write the samples into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
