// The compressed sound writer through its exported functions: chunks read back from the output
// and decoded with the Kivo decoding pieces give back the input (raw and DPCM exactly, transform
// as the codec does), shaped by lead, track length, loop and repeat; failures leave nothing behind.
#include "moxtools/csfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/encode/audio_encoder.hpp"
#include "foundation/endian.hpp"
#include "kivo/audio/dpcm.hpp"
#include "kivo/audio/tracks.hpp"
#include "support/kivo_audio/kivo_audio_chunks.hpp"
#include "support/sound_file/sound_file_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox {
namespace {

using testing::PcmFormat;

// Lets CSFilePtr close the writer through CSFileClose when it leaves scope.
struct WriterCloser {
  void operator()(CSFile* w) const { CSFileClose(w); }
};
using CSFilePtr = std::unique_ptr<CSFile, WriterCloser>;

// Every message given to the callback, as text and kind, with null text stored as empty. Only
// OpenRefusesWhatItCannotServe clears and reads it.
std::vector<std::pair<std::string, int>> g_messages;
uint8_t record_message(const char* text, int32_t kind) {
  g_messages.emplace_back(text ? text : "", kind);
  return 0;
}

// Defaults are level 4 and zero for everything else. open_writer maps each field to its CSFileOpen
// argument.
struct Options {
  int32_t level = 4;
  bool loop = false;
  bool repeat = false;
  int32_t lead_ms = 0;
  int32_t track_ms = 0;
  int32_t raw_format = 0;
  int32_t start = 0, end = 0;
  int32_t bits = 0;  // 0: the input's own
};

// The remaining CSFileOpen arguments are zero. The pointer is empty when the open fails.
CSFilePtr open_writer(const std::string& name, const Options& o) {
  return CSFilePtr(CSFileOpen(name.c_str(), o.level, o.loop, o.repeat, o.lead_ms, o.track_ms, 0, o.bits, 0, o.start,
                              o.end, 0, o.raw_format, 0, record_message));
}

struct Chunk {
  std::vector<uint8_t> bytes;
  uint32_t decoded = 0;  // last_decoded_bytes after the call that wrote it
};

// One CSFilePut of `ask` bytes per call until a call writes nothing (or `calls` calls), checking
// the counters on the way; the chunks come back as read from the output file.
std::vector<Chunk> write_chunks(CSFile* w, const std::string& path, uint32_t ask, size_t calls = 1u << 20) {
  // The output buffer is 64 KiB. The writer gets the output only for this loop and is detached
  // before the file is closed.
  std::vector<Chunk> chunks;
  MOXFILE* out = MOXFileCreate(1 << 16, path.c_str());
  EXPECT_NE(out, nullptr);
  if (!out) return chunks;
  CSFileSetOutput(w, out);
  uint64_t decoded = 0, written = 0;
  for (size_t i = 0; i < calls; ++i) {
    EXPECT_EQ(CSFilePut(w, ask), 1);
    EXPECT_EQ(w->failed, 0);
    // A call that writes no chunk must also report nothing decoded, and it ends the track.
    if (w->last_chunk_bytes == 0) {
      EXPECT_EQ(w->last_decoded_bytes, 0u);
      break;
    }
    // Chunk sizes are whole multiples of 4 bytes.
    EXPECT_EQ(w->last_chunk_bytes % 4, 0u);
    decoded += w->last_decoded_bytes;
    written += w->last_chunk_bytes;
    // The running totals must equal the sums of the per-call values. The 32-bit total is the low
    // 32 bits of the 64-bit sum.
    EXPECT_EQ(w->total_decoded_bytes64, decoded);
    EXPECT_EQ(w->total_chunk_bytes64, written);
    EXPECT_EQ(w->total_decoded_bytes, static_cast<uint32_t>(decoded));
    Chunk c;
    // Only the size is set here. The bytes are filled from the output file after it is closed.
    c.bytes.resize(w->last_chunk_bytes);
    c.decoded = w->last_decoded_bytes;
    chunks.push_back(std::move(c));
  }
  CSFileSetOutput(w, nullptr);
  MOXFileClose(out);
  const std::vector<uint8_t> file = testing::read_bytes(path);
  // The file holds nothing but the chunks.
  EXPECT_EQ(file.size(), written);
  size_t at = 0;
  for (Chunk& c : chunks) {
    // Stops copying when the file is shorter than the chunks claim; the size check above has
    // already failed in that case.
    if (at + c.bytes.size() > file.size()) break;
    std::memcpy(c.bytes.data(), file.data() + at, c.bytes.size());
    // Each chunk starts with its own total size, little-endian, including these 4 bytes.
    EXPECT_EQ(load_le32(c.bytes.data()), c.bytes.size());
    at += c.bytes.size();
  }
  return chunks;
}

enum class Kind { kRaw, kDpcm, kDct, kRdft };

// Decodes a track's chunks as the Kivo player does.
class TrackDecoder {
 public:
  // Only the transform kinds need a packet decoder, and the flag picks DCT rather than RDFT.
  TrackDecoder(Kind kind, const PcmFormat& f) : kind_(kind) {
    if (kind == Kind::kDct || kind == Kind::kRdft) packets_ = kivo::make_packet_decoder(f.rate, f.channels, kind == Kind::kDct);
  }
  std::vector<uint8_t> decode(const Chunk& c) {
    std::span<const uint8_t> chunk(c.bytes);
    if (kind_ == Kind::kRaw) {
      EXPECT_LE(c.decoded + 4u, chunk.size());
      // The payload is c.decoded bytes after the size word, padded by fewer than 4 bytes. For
      // example, 735 bytes make 739, so the chunk is 740.
      EXPECT_LT(chunk.size() - 4 - c.decoded, 4u);
      return std::vector<uint8_t>(chunk.begin() + 4, chunk.begin() + 4 + c.decoded);
    }
    // Coded chunks carry the decoded byte count in their second word, and the coded data starts at
    // byte 8.
    const uint32_t count = load_le32(chunk.data() + 4);
    EXPECT_EQ(count, c.decoded);
    // 0xEE marks bytes the decoder never writes, so they show up as differences.
    std::vector<uint8_t> out(count, 0xEE);
    if (kind_ == Kind::kDpcm) {
      const kivo::DpcmResult r = kivo::dpcm_decode(chunk.subspan(8), out.data(), count, 0, count);
      EXPECT_FALSE(r.damaged);
      return out;
    }
    std::span<const uint8_t> in = chunk.subspan(8);
    uint32_t produced = 0;
    while (produced < count && !in.empty()) {
      const uint8_t* pcm = nullptr;
      size_t bytes = 0;
      bool truncated = false;
      const size_t used = packets_->decode(in, &pcm, &bytes, &truncated);
      EXPECT_FALSE(truncated);
      // A packet that uses no input or gives no output ends the loop. The checks below then report
      // the shortfall.
      if (used == 0 || bytes == 0) break;
      in = in.subspan(used);
      // The last packet may give more than the chunk's count, and the surplus is cut off.
      const uint32_t take = static_cast<uint32_t>(std::min<size_t>(bytes, count - produced));
      std::memcpy(out.data() + produced, pcm, take);
      produced += take;
    }
    EXPECT_EQ(produced, count);
    // The packets must use up the chunk exactly, with no bytes left over.
    EXPECT_TRUE(in.empty());
    return out;
  }
  std::vector<uint8_t> decode_all(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> out;
    for (const Chunk& c : chunks) {
      const std::vector<uint8_t> d = decode(c);
      out.insert(out.end(), d.begin(), d.end());
    }
    return out;
  }

 private:
  Kind kind_;
  std::unique_ptr<kivo::PacketDecoder> packets_;
};

std::string write_wav(const testing::TempDir& dir, const std::string& name, const std::vector<uint8_t>& pcm,
                      const PcmFormat& f) {
  const std::string path = dir.file(name);
  testing::write_bytes(path, testing::wav_file(pcm, f));
  return path;
}

// Little-endian 16-bit samples. A trailing odd byte is ignored.
std::vector<int16_t> samples16(const std::vector<uint8_t>& b) {
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
  return s;
}

// Signal power over error power in decibels, over the common length. s/e=100 gives 20 dB, and an
// exact match gives 200.
double snr_db(const std::vector<uint8_t>& ref, const std::vector<uint8_t>& got) {
  const std::vector<int16_t> a = samples16(ref), b = samples16(got);
  double s = 0, e = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    s += double(a[i]) * a[i];
    e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  return e == 0 ? 200 : 10 * std::log10(s / e);
}

// "" when equal, else the sizes and the first differing byte.
std::string difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  if (got == want) return "";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  // i is the first differing index, or the shorter size when one is a prefix of the other.
  std::string s = "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at " +
                  std::to_string(i);
  if (i < got.size() && i < want.size()) s += ": " + std::to_string(got[i]) + " for " + std::to_string(want[i]);
  return s;
}

std::string describe(const PcmFormat& f) {
  return std::to_string(f.rate) + " Hz " + std::to_string(f.bits) + "-bit " + std::to_string(f.channels) + " ch";
}

// ---- Round trips ----

TEST(CsfileWriter, DpcmChunksDecodeToTheInput) {
  testing::TempDir dir;
  const PcmFormat formats[] = {{22050, 8, 1}, {22050, 8, 2}, {22050, 16, 1}, {11025, 16, 2}};
  const int32_t levels[] = {0, 4, 37, 95};
  for (const PcmFormat& f : formats) {
    const std::vector<uint8_t> pcm = testing::test_signal(f, f.rate * 3 / 10, f.block());
    const std::string in = write_wav(dir, "in.wav", pcm, f);
    // The asks are one sample frame, 735 bytes (not a whole number of 4-byte blocks), a fifteenth
    // of a second, and 1 MiB so the whole input fits one chunk.
    const uint32_t asks[] = {f.block(), 735, f.bytes_per_second() / 15, 1u << 20};
    for (int32_t level : levels) {
      for (uint32_t ask : asks) {
        if (ask == f.block() && level != 37) continue;  // one sample per chunk: one level is enough
        const std::string what = describe(f) + ", level " + std::to_string(level) + ", ask " + std::to_string(ask);
        CSFilePtr w = open_writer(in, {.level = level, .bits = int32_t(f.bits)});
        ASSERT_TRUE(w) << what;
        EXPECT_EQ(w->encoder, nullptr);
        const std::vector<Chunk> chunks = write_chunks(w.get(), dir.file("out"), ask);
        TrackDecoder dec(Kind::kDpcm, f);
        std::vector<uint8_t> want;
        size_t at = 0;
        for (const Chunk& c : chunks) {
          // Each chunk takes the ask rounded down to whole blocks, or what is left. For 16-bit
          // stereo an ask of 735 gives 732.
          EXPECT_EQ(c.decoded, std::min<size_t>(ask - ask % f.block(), pcm.size() - at)) << what;
          const std::vector<uint8_t> part(pcm.begin() + at, pcm.begin() + at + c.decoded);
          // The expected output for each chunk follows the writer's own delta mask and error
          // limit, so lossy levels are checked exactly too.
          const std::vector<uint8_t> r =
              kivo::testing::dpcm_reconstruction(part, f.channels == 2, f.bits == 16, w->delta_mask,
                                                 static_cast<uint32_t>(w->error_limit));
          want.insert(want.end(), r.begin(), r.end());
          at += c.decoded;
        }
        EXPECT_EQ(at, pcm.size()) << what;
        const std::vector<uint8_t> got = dec.decode_all(chunks);
        EXPECT_EQ(difference(got, want), "") << what;
        // Only with an error limit of 0 must the output equal the input.
        if (w->error_limit == 0) {
          EXPECT_EQ(difference(got, pcm), "") << what;
        }
      }
    }
  }
}

TEST(CsfileWriter, TransformChunksDecodeAsTheCodecDoes) {
  testing::TempDir dir;
  const PcmFormat formats[] = {{22050, 16, 1}, {22050, 16, 2}, {44100, 16, 2}, {16000, 16, 1}};
  struct Level {
    int32_t level;
    double min_snr;
  };
  const Level levels[] = {{104, 10.0}, {204, 10.0}, {150, 3.0}};
  for (const PcmFormat& f : formats) {
    const std::vector<uint8_t> pcm = testing::test_signal(f, f.rate / 2, 3);
    const std::string in = write_wav(dir, "in.wav", pcm, f);
    for (const Level& l : levels) {
      // Levels below 200 use DCT and the others RDFT. The quality is level%100, so 104 and 204
      // give 4 and 150 gives 50.
      const bool dct = l.level < 200;
      // The codec's own packets and output for the whole input, one packet per payload.
      std::vector<uint8_t> reference;
      const auto payloads = kivo::testing::transform_payloads(pcm, f.rate, f.channels, dct,
                                                              static_cast<uint32_t>(l.level % 100), 1, &reference);
      // The first 4 bytes of each reference payload are skipped. The rest is compared with the
      // chunk data after its 8-byte header.
      std::vector<uint8_t> packets;
      for (const auto& p : payloads) packets.insert(packets.end(), p.begin() + 4, p.end());
      // The codec's output is cut to the input length before it is compared.
      reference.resize(pcm.size());
      for (uint32_t ask : {f.bytes_per_second() / 15, 1000u, 1u << 20}) {
        const std::string what = describe(f) + ", level " + std::to_string(l.level) + ", ask " + std::to_string(ask);
        CSFilePtr w = open_writer(in, {.level = l.level});
        ASSERT_TRUE(w) << what;
        ASSERT_NE(w->encoder, nullptr) << what;
        EXPECT_EQ(w->quality, static_cast<uint32_t>(l.level % 100));
        const std::vector<Chunk> chunks = write_chunks(w.get(), dir.file("out"), ask);
        std::vector<uint8_t> written;
        for (const Chunk& c : chunks) written.insert(written.end(), c.bytes.begin() + 8, c.bytes.end());
        // The concatenated chunk data must equal the reference packets byte for byte, whatever the
        // ask.
        EXPECT_EQ(difference(written, packets), "") << what;
        EXPECT_EQ(w->total_decoded_bytes64, pcm.size()) << what;
        TrackDecoder dec(dct ? Kind::kDct : Kind::kRdft, f);
        const std::vector<uint8_t> got = dec.decode_all(chunks);
        EXPECT_EQ(difference(got, reference), "") << what;
        EXPECT_GE(snr_db(pcm, got), l.min_snr) << what;
      }
    }
  }
}

// The encoder holds back the end of each frame for the next packet: when the input ends just where
// a packet's frame ends, that held-back part still gets its packet.
TEST(CsfileWriter, TransformTrackKeepsItsLastBytes) {
  testing::TempDir dir;
  for (const PcmFormat& f : {PcmFormat{22050, 16, 1}, PcmFormat{44100, 16, 2}}) {
    AudioEncoderPtr probe(AudioEncodeOpen(f.rate, f.channels, kAudioEncodeDct));
    ASSERT_TRUE(probe);
    uint8_t* area = nullptr;
    uint32_t frame = 0, step = 0;
    // Before any packet the buffer size is the whole frame.
    AudioEncodeGetBuffer(probe.get(), &area, &frame);
    AudioEncodePacket(probe.get(), 4, frame, nullptr, nullptr, nullptr);
    AudioEncodeGetBuffer(probe.get(), &area, &step);  // frame minus the overlap
    // Exactly one frame plus five steps of input, given to test_signal in sample frames.
    const std::vector<uint8_t> pcm = testing::test_signal(f, (frame + 5 * step) / f.block(), 8);
    const std::string in = write_wav(dir, "in.wav", pcm, f);
    CSFilePtr w = open_writer(in, {.level = 104});
    ASSERT_TRUE(w);
    const std::vector<Chunk> chunks = write_chunks(w.get(), dir.file("out"), step);
    EXPECT_EQ(w->total_decoded_bytes64, pcm.size()) << describe(f);
    ASSERT_FALSE(chunks.empty());
    // The last chunk holds only the frame-minus-step bytes held back before it.
    EXPECT_EQ(chunks.back().decoded, frame - step) << describe(f);
    std::vector<uint8_t> reference;
    kivo::testing::transform_payloads(pcm, f.rate, f.channels, true, 4, 1, &reference);
    reference.resize(pcm.size());
    EXPECT_EQ(difference(TrackDecoder(Kind::kDct, f).decode_all(chunks), reference), "") << describe(f);
  }
}

// Raw chunks (the "store as non-sound" bit of the raw format): the PCM as it is, padded to whole
// words with the track's silence byte.
TEST(CsfileWriter, RawChunksPadWithSilence) {
  testing::TempDir dir;
  struct Case {
    PcmFormat f;
    uint32_t ask;
    uint8_t pad;
  };
  // 16-bit mono at 1470 bytes gives two padding bytes of 0x00. 16-bit stereo at 2940 bytes fills
  // 2944 exactly, with no padding.
  const Case cases[] = {
      {{11025, 8, 1}, 735, 0x80},   // 735 bytes: one padding byte per chunk
      {{11025, 8, 2}, 1470, 0x80},  // two
      {{11025, 16, 1}, 1470, 0x00},
      {{11025, 16, 2}, 2940, 0x00},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> pcm = testing::test_signal(c.f, 5000, 9);
    const std::string in = dir.file("in.raw");
    testing::write_bytes(in, pcm);
    CSFilePtr w = open_writer(in, {.level = 104, .raw_format = testing::raw_format_word(c.f, 4)});
    ASSERT_TRUE(w) << describe(c.f);
    EXPECT_EQ(w->raw, 1);
    EXPECT_EQ(w->encoder, nullptr);
    const std::vector<Chunk> chunks = write_chunks(w.get(), dir.file("out"), c.ask);
    ASSERT_FALSE(chunks.empty());
    for (const Chunk& ch : chunks) {
      // Every byte after the payload up to the chunk's end is the silence byte.
      for (size_t i = 4 + ch.decoded; i < ch.bytes.size(); ++i) EXPECT_EQ(ch.bytes[i], c.pad) << describe(c.f);
    }
    // 4 size bytes plus the ask, rounded up to 4. An ask of 735 gives 740.
    EXPECT_EQ(chunks[0].bytes.size(), (4 + c.ask + 3) / 4 * 4);
    EXPECT_EQ(TrackDecoder(Kind::kRaw, c.f).decode_all(chunks), pcm) << describe(c.f);
  }
}

// Raw PCM input without that bit is coded like any other input.
TEST(CsfileWriter, RawInputWithoutTheRawBitIsCoded) {
  testing::TempDir dir;
  const PcmFormat f{22050, 16, 2};
  const std::vector<uint8_t> pcm = testing::test_signal(f, 6000, 4);
  const std::string in = dir.file("in.raw");
  testing::write_bytes(in, pcm);
  CSFilePtr dpcm = open_writer(in, {.level = 4, .raw_format = testing::raw_format_word(f)});
  ASSERT_TRUE(dpcm);
  EXPECT_EQ(dpcm->raw, 0);
  // 5880 bytes is a fifteenth of a second of 22050 Hz 16-bit stereo.
  EXPECT_EQ(TrackDecoder(Kind::kDpcm, f).decode_all(write_chunks(dpcm.get(), dir.file("out"), 5880)), pcm);
  CSFilePtr transform = open_writer(in, {.level = 204, .raw_format = testing::raw_format_word(f)});
  ASSERT_TRUE(transform);
  // The same raw input at level 204 gets the transform encoder.
  EXPECT_NE(transform->encoder, nullptr);
}

// ---- The track's shape ----

struct ShapeCase {
  const char* what;
  PcmFormat f;
  uint32_t input_ms;
  Options o;
  uint32_t ask;
  size_t calls;
  // The expected PCM as pieces: silence ('S') or input (start and length in ms).
  struct Piece {
    char kind;
    uint32_t from_ms, ms;
  };
  std::vector<Piece> want;
};

// Milliseconds become bytes as bps*ms/1000. At 22050 Hz 16-bit stereo (88200 bytes/s), 500 ms is
// 44100 bytes. Silence is 0x80 for 8-bit and 0 otherwise.
std::vector<uint8_t> expected(const ShapeCase& c, const std::vector<uint8_t>& pcm) {
  std::vector<uint8_t> out;
  const uint64_t bps = c.f.bytes_per_second();
  for (const ShapeCase::Piece& p : c.want) {
    const size_t n = static_cast<size_t>(bps * p.ms / 1000);
    if (p.kind == 'S') {
      out.insert(out.end(), n, c.f.bits == 8 ? 0x80 : 0x00);
    } else {
      const size_t from = static_cast<size_t>(bps * p.from_ms / 1000);
      out.insert(out.end(), pcm.begin() + from, pcm.begin() + from + n);
    }
  }
  return out;
}

TEST(CsfileWriter, LeadTrackLengthLoopAndRepeat) {
  testing::TempDir dir;
  const PcmFormat s16{22050, 16, 2}, m8{8000, 8, 1};
  // 11760 bytes is 2/15 s at 88200 bytes/s. The repeat cases never end, so calls caps them. For
  // example, 8 calls of 1000 bytes at 8000 bytes/s is 1000 ms, which is 100+300+100+300+100+100.
  const ShapeCase cases[] = {
      {"lead of 500 ms, track = lead + input", s16, 400, {.lead_ms = 500}, 11760, 1000, {{'S', 0, 500}, {'I', 0, 400}}},
      {"lead counts against an explicit track", s16, 400, {.lead_ms = 500, .track_ms = 700}, 11760, 1000,
       {{'S', 0, 500}, {'I', 0, 200}}},
      {"track shorter than the input is cut", s16, 400, {.track_ms = 200}, 30000, 1000, {{'I', 0, 200}}},
      {"input shorter than the track: silence", m8, 400, {.track_ms = 1000}, 2000, 1000,
       {{'I', 0, 400}, {'S', 0, 600}}},
      {"looping input starts over inside a chunk", s16, 400, {.loop = true, .track_ms = 1000}, 30000, 1000,
       {{'I', 0, 400}, {'I', 0, 400}, {'I', 0, 200}}},
      {"8-bit lead is 0x80", m8, 300, {.lead_ms = 250}, 1000, 1000, {{'S', 0, 250}, {'I', 0, 300}}},
      {"repeat: the whole track again", m8, 300, {.repeat = true, .lead_ms = 100}, 1000, 8,
       {{'S', 0, 100}, {'I', 0, 300}, {'S', 0, 100}, {'I', 0, 300}, {'S', 0, 100}, {'I', 0, 100}}},
      {"repeat and loop", m8, 300, {.loop = true, .repeat = true, .track_ms = 500}, 1000, 6,
       {{'I', 0, 300}, {'I', 0, 200}, {'I', 0, 250}}},
      {"raw chunks ignore the track length", m8, 300,
       {.track_ms = 1000, .raw_format = testing::raw_format_word(m8, 4)}, 1000, 1000, {{'I', 0, 300}}},
  };
  for (const ShapeCase& c : cases) {
    const std::vector<uint8_t> pcm = testing::test_signal(c.f, c.f.rate * c.input_ms / 1000, 5);
    std::string in;
    if (c.o.raw_format) {
      in = dir.file("in.raw");
      testing::write_bytes(in, pcm);
    } else {
      in = write_wav(dir, "in.wav", pcm, c.f);
    }
    Options o = c.o;
    if (!o.raw_format) o.bits = static_cast<int32_t>(c.f.bits);  // WAV inputs at their own sample size
    CSFilePtr w = open_writer(in, o);
    ASSERT_TRUE(w) << c.what;
    const std::vector<Chunk> chunks = write_chunks(w.get(), dir.file("out"), c.ask, c.calls);
    // The writer's raw flag picks how the chunks are decoded.
    const Kind kind = w->raw ? Kind::kRaw : Kind::kDpcm;
    EXPECT_EQ(difference(TrackDecoder(kind, c.f).decode_all(chunks), expected(c, pcm)), "") << c.what;
  }
}

// In the transform path the lead and the silence after the input are silence, also when the
// track repeats (the encoder's input area holds older samples there otherwise).
TEST(CsfileWriter, TransformLeadAndTailAreSilent) {
  testing::TempDir dir;
  const PcmFormat f{22050, 16, 2};
  const std::vector<uint8_t> pcm = testing::test_signal(f, f.rate / 2, 6);
  const std::string in = write_wav(dir, "in.wav", pcm, f);
  CSFilePtr w = open_writer(in, {.level = 104, .repeat = true, .lead_ms = 500, .track_ms = 1500});
  ASSERT_TRUE(w);
  // One track is 1.5 s, which is 132300 bytes.
  const uint32_t track = f.bytes_per_second() * 3 / 2;
  // 264600/11760 gives 22 calls, a little under two tracks.
  const std::vector<Chunk> chunks = write_chunks(w.get(), dir.file("out"), 11760, 2 * track / 11760);
  const std::vector<int16_t> got = samples16(TrackDecoder(Kind::kDct, f).decode_all(chunks));
  // At least two tracks less one chunk must have been decoded.
  ASSERT_GE(got.size() * 2, size_t{2} * track - 11760);
  // Per track (in sample frames): lead 0..11025, input 11025..22050, silence to 33075. The codec
  // spreads each edge over less than one transform frame (2048 samples here).
  const size_t margin = 2048, per_track = 33075;
  size_t checked = 0;
  for (size_t frame = 0; frame < got.size() / 2; ++frame) {
    const size_t t = frame % per_track;
    // Quiet means in the lead or in the silence after the input, at least margin frames from each
    // edge. Later tracks' leads are checked from their first frame.
    const bool quiet = (t + margin < 11025) || (t > 22050 + margin && t + margin < per_track);
    // Only the first margin frames of the very first track are excused.
    if (!quiet || (frame < per_track && t < margin)) continue;
    ASSERT_LE(std::abs(got[2 * frame]), 2) << frame;
    ASSERT_LE(std::abs(got[2 * frame + 1]), 2) << frame;
    ++checked;
  }
  // Ensures that the loop actually checked enough quiet frames.
  EXPECT_GT(checked, size_t{20000});
}

// ---- Edge cases of the choices at open ----

TEST(CsfileWriter, CodingChosenFromLevelAndInput) {
  testing::TempDir dir;
  struct Case {
    PcmFormat f;
    int32_t level;
    bool transform;
    uint32_t quality, mask;
    int32_t limit;
    uint32_t fill;
  };
  // Level 104 gives a transform only for 16-bit input. 8-bit input gets DPCM with mask 0xFF and
  // fill 0x80808080. Level 200 at 11025 Hz is DPCM too.
  const Case cases[] = {
      {{22050, 16, 1}, 104, true, 4, 0xFFFF, 1, 0},
      {{22050, 8, 1}, 104, false, 4, 0xFF, 0, 0x80808080},
      {{44100, 16, 2}, 200, true, 0, 0xFFFF, 0, 0},
      {{11025, 16, 2}, 200, false, 0, 0xFFFF, 0, 0},
      {{11025, 16, 1}, 95, false, 95, 0xF800, 2560, 0},
      {{11025, 8, 2}, 0, false, 0, 0xFF, 0, 0x80808080},
  };
  for (const Case& c : cases) {
    const std::string in = write_wav(dir, "in.wav", testing::test_signal(c.f, 4000), c.f);
    CSFilePtr w = open_writer(in, {.level = c.level, .bits = int32_t(c.f.bits)});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->encoder != nullptr, c.transform) << describe(c.f) << " " << c.level;
    // The trees exist exactly when DPCM is chosen.
    for (HuffTree* t : w->trees) EXPECT_EQ(t != nullptr, !c.transform);
    EXPECT_EQ(w->quality, c.quality);
    EXPECT_EQ(w->delta_mask, c.mask);
    EXPECT_EQ(w->error_limit, c.limit);
    EXPECT_EQ(w->fill_pattern, c.fill);
    // The track is the input length in bytes, 4000 sample frames times the block, and none of it
    // is used yet.
    EXPECT_EQ(w->track, 4000 * c.f.block());
    EXPECT_EQ(w->track_left, w->track);
  }
}

// A 16-bit mono DPCM chunk of one sample: size, D = 2, the header bits, two empty trees, the
// sample, padding.
TEST(CsfileWriter, OneSampleDpcmChunk) {
  testing::TempDir dir;
  const PcmFormat f{22050, 16, 1};
  const std::vector<uint8_t> pcm = {0x34, 0x12, 0x00, 0x01, 0x10, 0x01};
  const std::string in = write_wav(dir, "in.wav", pcm, f);
  CSFilePtr w = open_writer(in, {.level = 0});
  ASSERT_TRUE(w);
  // Three samples give three chunks.
  const std::vector<Chunk> chunks = write_chunks(w.get(), dir.file("out"), 3);  // rounded down to 2
  ASSERT_EQ(chunks.size(), 3u);
  // v = 0x68245: 5 in the low 5 bits, 0x12 from bit 5 and 0x34 from bit 13. It is stored as 0x45,
  // 0x82, 0x06, followed by one zero byte to reach 12.
  const uint32_t v = 5u | (0x12u << 5) | (0x34u << 13);
  EXPECT_EQ(chunks[0].bytes, (std::vector<uint8_t>{12, 0, 0, 0, 2, 0, 0, 0, uint8_t(v), uint8_t(v >> 8),
                                                   uint8_t(v >> 16), 0}));
  EXPECT_EQ(TrackDecoder(Kind::kDpcm, f).decode_all(chunks), pcm);
}

// An input that gives nothing, looped to fill a track: silence to the track's end, then the end.
TEST(CsfileWriter, LoopOverAnInputThatGivesNothingEnds) {
  testing::TempDir dir;
  for (int32_t level : {4, 104}) {
    const PcmFormat f{22050, 16, 2};
    const std::string in = write_wav(dir, "in.wav", testing::test_signal(f, 2205), f);
    // The selection starts after the end of the sound: the input delivers nothing, also after a restart.
    CSFilePtr w = open_writer(in, {.level = level, .loop = true, .track_ms = 1000, .start = 5000});
    // A start of 5000 frames lies after the input's 2205 frames.
    ASSERT_TRUE(w) << level;
    const std::vector<Chunk> chunks = write_chunks(w.get(), dir.file("out"), 11760, 1000);
    // Fewer than 20 chunks means the track came to an end rather than looping on empty input.
    EXPECT_LT(chunks.size(), 20u);
    const std::vector<uint8_t> got =
        TrackDecoder(level < 100 ? Kind::kDpcm : Kind::kDct, f).decode_all(chunks);
    // Exactly one second of zero samples: 88200 bytes.
    EXPECT_EQ(got.size(), f.bytes_per_second());
    EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0)) << level;
  }
}

// ---- Failures ----

TEST(CsfileWriter, FailedPutLeavesNoChunkAndLosesNoInput) {
  testing::TempDir dir;
  const PcmFormat f{22050, 16, 1};
  const std::vector<uint8_t> pcm = testing::test_signal(f, 4000);
  const std::string in = write_wav(dir, "in.wav", pcm, f);
  for (int32_t level : {4, 104}) {
    CSFilePtr w = open_writer(in, {.level = level});
    ASSERT_TRUE(w);
    // No output yet.
    EXPECT_EQ(CSFilePut(w.get(), 2940), 0);
    // A put without an output fails and writes no chunk.
    EXPECT_EQ(w->failed, 1);
    EXPECT_EQ(w->last_chunk_bytes, 0u);
    EXPECT_EQ(w->total_chunk_bytes64, 0u);
    // An output whose writes fail: the position goes back to where the chunk started.
    MOXFILE* full = MOXFileOpen(0, "/dev/full", MOXFILE_READWRITE);
    // The test skips this part when /dev/full cannot be opened.
    if (full) {
      CSFileSetOutput(w.get(), full);
      EXPECT_EQ(CSFilePut(w.get(), 2940), 0);
      EXPECT_EQ(w->failed, 1);
      EXPECT_EQ(w->last_chunk_bytes, 0u);
      EXPECT_EQ(w->last_decoded_bytes, 0u);
      EXPECT_EQ(MOXFileGetPos(full), 0u);
      EXPECT_EQ(w->total_decoded_bytes64, 0u);
      MOXFileClose(full);
    }
  }
  // Without an output nothing of the input is used: the first chunk written starts at its start.
  CSFilePtr w = open_writer(in, {.level = 0});
  ASSERT_TRUE(w);
  // This failed call consumes no input, so the chunks written next still decode to the whole
  // input.
  EXPECT_EQ(CSFilePut(w.get(), 2940), 0);
  const std::vector<Chunk> chunks = write_chunks(w.get(), dir.file("out"), 2940);
  EXPECT_EQ(TrackDecoder(Kind::kDpcm, f).decode_all(chunks), pcm);
}

// A chunk whose tree cannot be built (a code deeper than 30 bits): the call fails and the output
// holds nothing of it.
TEST(CsfileWriter, TreeThatCannotBeBuiltWritesNothing) {
  testing::TempDir dir;
  const PcmFormat f{22050, 8, 1};
  const std::vector<uint8_t> pcm = testing::fibonacci_differences(32);
  const std::string in = write_wav(dir, "in.wav", pcm, f);
  CSFilePtr w = open_writer(in, {.level = 0, .bits = 8});
  ASSERT_TRUE(w);
  const std::string path = dir.file("out");
  MOXFILE* out = MOXFileCreate(1 << 16, path.c_str());
  ASSERT_NE(out, nullptr);
  // Three bytes ahead of the chunk make a rollback show as position 3 rather than 0.
  MOXFilePut(out, "abc", 3);
  CSFileSetOutput(w.get(), out);
  // An ask of 16 MiB puts the whole input into one chunk.
  EXPECT_EQ(CSFilePut(w.get(), 1u << 24), 0);
  EXPECT_EQ(w->failed, 1);
  EXPECT_EQ(w->last_chunk_bytes, 0u);
  EXPECT_EQ(w->total_chunk_bytes64, 0u);
  EXPECT_EQ(MOXFileGetPos(out), 3u);
  MOXFileClose(out);
  EXPECT_EQ(testing::read_bytes(path), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(CsfileWriter, OpenRefusesWhatItCannotServe) {
  testing::TempDir dir;
  const PcmFormat f{44100, 16, 2};
  const std::string in = write_wav(dir, "in.wav", testing::test_signal(f, 441), f);
  g_messages.clear();
  // 30,000 s of 44.1 kHz 16-bit stereo does not fit a track's 32-bit length.
  EXPECT_FALSE(open_writer(in, {.track_ms = 30'000'000}));
  // 30,000,000 ms at 176400 bytes/s is about 5.3e9 bytes, above 2^32. 20,000,000 ms is about 3.5e9
  // bytes, which fits.
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.back().second, MOX_MESSAGE_ERROR);
  EXPECT_FALSE(open_writer(in, {.lead_ms = 30'000'000}));
  EXPECT_FALSE(open_writer(dir.file("missing.wav"), {}));
  EXPECT_TRUE(open_writer(in, {.track_ms = 20'000'000}));  // 3.5 GB still fits
  CSFileClose(nullptr);
  // The test expects a null writer to be accepted by close and to make put return 0.
  EXPECT_EQ(CSFilePut(nullptr, 100), 0);
}

TEST(CsfileWriter, CommandLine) {
  struct Case {
    const char* line;
    int32_t level, loop, rate;
    const char* rest;
  };
  const Case cases[] = {
      {"in.wav /L204 /P /R22050", 204, 1, 22050, "in.wav"},
      {"in.wav", 104, 0, 0, "in.wav"},
      {"/l4 in.wav /p", 4, 1, 0, "in.wav"},
  };
  for (const Case& c : cases) {
    char line[128];
    std::snprintf(line, sizeof line, "%s", c.line);
    // Everything starts at -1, so a result left untouched would show. Without switches the
    // expected level is 104, the loop 0 and the rate 0.
    int32_t level = -1, loop = -1, rate = -1, bits, channels, start, end, track, raw;
    uint64_t offset;
    CSFileCommandline(line, &level, &loop, &rate, &bits, &channels, &start, &end, &track, &raw, &offset);
    EXPECT_EQ(level, c.level) << c.line;
    EXPECT_EQ(loop, c.loop) << c.line;
    EXPECT_EQ(rate, c.rate) << c.line;
    std::string rest(line);
    // The switches are removed from the line, and spaces left around the name are trimmed before
    // the comparison.
    rest.erase(0, rest.find_first_not_of(' '));
    rest.erase(rest.find_last_not_of(' ') + 1);
    EXPECT_EQ(rest, c.rest) << c.line;
  }
  // Null results are skipped and their switches stay in the line.
  char line[] = "/L5 /P";
  // With every result pointer null, the switches are still in the line afterwards.
  CSFileCommandline(line, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(std::string(line).find("/L5"), std::string::npos);
}

}  // namespace
}  // namespace mox
