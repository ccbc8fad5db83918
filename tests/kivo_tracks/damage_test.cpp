// Damaged chunks give no PCM and a flag for their frame and reading goes on; truncated files end
// where their data end; files that are not Kivo files, or whose tables or tree block are cut, do
// not open; hostile bytes never give more than the limits.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.hpp"
#include "track_files.hpp"

namespace mox::kivo::test {
namespace {

using testing::audio_format_word;
using testing::RawChunk;

// Writes x as a little-endian 32-bit word at `at`; v must already hold at + 4 bytes.
void set_le32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Three frames of track 3 (after a raw track 1); frame 1 is spoilt by `spoil`.
struct DamageCase {
  const char* name;
  TrackCoding coding;
  // Gets frame 1's spec, which already holds its track 1 chunk, and a copy of frame 1's good track
  // 3 payload; it must add any track 3 chunk itself.
  std::function<void(testing::FrameSpec& frame, std::vector<uint8_t>& payload)> spoil;
};

// Raw is 16-bit stereo, and DPCM and DCT are 16-bit mono, all at 22050; any coding other than raw
// or DPCM gets the DCT case.
const TrackCase& format_of(TrackCoding coding) {
  static const TrackCase raw{"raw", TrackCoding::kRaw, 22050, true, true};
  static const TrackCase dpcm{"DPCM", TrackCoding::kDpcm, 22050, false, true};
  static const TrackCase dct{"DCT", TrackCoding::kTransformDct, 22050, false, true};
  return coding == TrackCoding::kRaw ? raw : coding == TrackCoding::kDpcm ? dpcm : dct;
}

void add_chunk(testing::FrameSpec& fs, RawChunk c) { fs.chunks.push_back(std::move(c)); }

TEST(KivoTrackReader, DamagedChunksGiveNoPcmAndReadingGoesOn) {
  // The third argument of chunk_of is the stored length word, here far past any frame.
  const auto past_frame = [](testing::FrameSpec& fs, std::vector<uint8_t>& p) { add_chunk(fs, chunk_of(3, p, 0x7FFFFFF0u)); };
  // A length of 2 is shorter than the length word itself.
  const auto below_4 = [](testing::FrameSpec& fs, std::vector<uint8_t>& p) { add_chunk(fs, chunk_of(3, p, 2)); };
  // The payload is padded to whole words, then 2 bytes fewer are claimed, so a 20-byte payload
  // gets length 22.
  const auto odd_length = [](testing::FrameSpec& fs, std::vector<uint8_t>& p) {
    while (p.size() % 4) p.push_back(0);
    add_chunk(fs, chunk_of(3, p, static_cast<uint32_t>(4 + p.size() - 2)));
  };
  // Track 1's chunk, which comes first in the frame, gets length 1. The good track 3 chunk after
  // it then cannot be placed, so track 3 is damaged too.
  const auto earlier_track = [](testing::FrameSpec& fs, std::vector<uint8_t>& p) {
    for (auto& c : fs.chunks)
      if (c.kind == 1) c.length_override = 1;
    add_chunk(fs, chunk_of(3, p));
  };
  // Kind 0 is the palette chunk, and its overrun swallows the track 3 chunk that follows it.
  const auto palette = [](testing::FrameSpec& fs, std::vector<uint8_t>& p) {
    add_chunk(fs, chunk_of(0, {0x80}, 0xFF));  // 1020 bytes, past the frame
    add_chunk(fs, chunk_of(3, p));
  };
  // A chunk holding only its length word, so no count follows.
  const auto no_count = [](testing::FrameSpec& fs, std::vector<uint8_t>&) { add_chunk(fs, chunk_of(3, {})); };
  const auto count_minus_1 = [](testing::FrameSpec& fs, std::vector<uint8_t>& p) {
    // The first payload word is the count, and one less no longer makes whole sample frames.
    set_le32(p, 0, load_le32(p.data()) - 1);
    add_chunk(fs, chunk_of(3, p));
  };
  const auto huge_count = [](testing::FrameSpec& fs, std::vector<uint8_t>& p) {
    // A count far beyond what a ring of sound can hold.
    set_le32(p, 0, 0x7FFFFFF0u);
    add_chunk(fs, chunk_of(3, p));
  };
  const auto cut = [](testing::FrameSpec& fs, std::vector<uint8_t>& p) {
    // Half the payload is kept under its full count.
    p.resize(p.size() / 2);
    add_chunk(fs, chunk_of(3, p));
  };
  const auto cut_to_8 = [](testing::FrameSpec& fs, std::vector<uint8_t>& p) {
    // Keeps the count and 4 bytes of stream.
    p.resize(8);
    add_chunk(fs, chunk_of(3, p));
  };
  const auto double_count = [](testing::FrameSpec& fs, std::vector<uint8_t>& p) {
    // Twice as many samples as the packets hold.
    set_le32(p, 0, 2 * load_le32(p.data()));
    add_chunk(fs, chunk_of(3, p));
  };
  const auto other_format = [](testing::FrameSpec& fs, std::vector<uint8_t>&) {
    // An 8-bit stereo stream in a 16-bit mono track, with a count that fits the track.
    add_chunk(fs, chunk_of(3, testing::dpcm_payload(std::vector<uint8_t>(64, 0x70), true, false)));
  };
  const auto garbage = [](testing::FrameSpec& fs, std::vector<uint8_t>& p) {
    // The count word stays, and every byte after it follows the pattern i * 151 + 7.
    for (size_t i = 4; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 151 + 7);
    add_chunk(fs, chunk_of(3, p));
  };

  const DamageCase cases[] = {
      {"raw chunk past its frame", TrackCoding::kRaw, past_frame},
      {"raw chunk shorter than its length word", TrackCoding::kRaw, below_4},
      {"raw chunk length not whole words", TrackCoding::kRaw, odd_length},
      {"raw chunk after a damaged one", TrackCoding::kRaw, earlier_track},
      {"raw chunk after a damaged palette", TrackCoding::kRaw, palette},
      {"DPCM chunk past its frame", TrackCoding::kDpcm, past_frame},
      {"DPCM chunk after a damaged one", TrackCoding::kDpcm, earlier_track},
      {"DPCM chunk without its count", TrackCoding::kDpcm, no_count},
      {"DPCM count not whole sample frames", TrackCoding::kDpcm, count_minus_1},
      {"DPCM count beyond a ring of sound", TrackCoding::kDpcm, huge_count},
      {"DPCM stream cut", TrackCoding::kDpcm, cut_to_8},
      {"DPCM stream of another format", TrackCoding::kDpcm, other_format},
      {"DPCM stream garbage", TrackCoding::kDpcm, garbage},
      {"transform chunk past its frame", TrackCoding::kTransformDct, past_frame},
      {"transform chunk without its count", TrackCoding::kTransformDct, no_count},
      {"transform count beyond a ring of sound", TrackCoding::kTransformDct, huge_count},
      {"transform packets cut", TrackCoding::kTransformDct, cut},
      {"transform count beyond its packets", TrackCoding::kTransformDct, double_count},
  };
  for (const DamageCase& dc : cases) {
    SCOPED_TRACE(dc.name);
    const TrackCase& format = format_of(dc.coding);
    // A good file with track 3, made from seed 5; its payloads and wanted PCM are taken frame by
    // frame.
    const TrackFile good = make_track_file(format, 3, 5);
    // Frames 0, 1 and 2 take the first three chunks of more than a few samples of a good file;
    // frame 1's is spoilt.
    std::vector<size_t> with_sound;
    for (size_t f = 0; f < good.want.size() && with_sound.size() < 3; ++f)
      if (good.want[f].size() > 64) with_sound.push_back(f);
    ASSERT_EQ(with_sound.size(), 3u);
    std::vector<std::vector<uint8_t>> payloads;
    for (const size_t f : with_sound) payloads.push_back(good.payloads[f]);
    KivoFileSpec desc;
    desc.frame_rate = -6667;
    // Track 1 puts a raw 8000 Hz, 8-bit mono chunk of 8 bytes ahead of track 3's in every frame,
    // which the earlier_track case needs; format slot 2 is track 3.
    desc.audio_format[0] = audio_format_word(8000, false, false, TrackCoding::kRaw);
    desc.audio_format[2] = audio_format_word(format.rate, format.stereo, format.wide, format.coding);
    for (int f = 0; f < 3; ++f) {
      testing::FrameSpec& fs = desc.frames.emplace_back();
      fs.chunks.push_back(chunk_of(1, std::vector<uint8_t>(8, 0x44)));
      if (f == 1) {
        // Frame 1 gets the spoilt chunk, and frames 0 and 2 get their good ones.
        dc.spoil(fs, payloads[1]);
      } else {
        fs.chunks.push_back(chunk_of(3, payloads[f]));
      }
    }
    const WrittenKivo file = testing::write_kivo(desc);
    auto r = open_memory(file);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->Select(3));
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(r->NextFrame(&pcm));
    EXPECT_FALSE(r->frame_damaged());
    EXPECT_TRUE(pcm == good.want[with_sound[0]]);
    // Filling pcm first proves that a damaged frame clears it rather than leaving old bytes.
    pcm.assign(5, 1);
    ASSERT_TRUE(r->NextFrame(&pcm));
    EXPECT_TRUE(r->frame_damaged());
    EXPECT_TRUE(pcm.empty());
    ASSERT_TRUE(r->NextFrame(&pcm));
    EXPECT_FALSE(r->frame_damaged());
    if (dc.coding == TrackCoding::kTransformDct) {
      // The decoder went on from where the damaged chunk left it: the size is right, the first
      // samples may differ.
      EXPECT_EQ(pcm.size(), good.want[with_sound[2]].size());
    } else {
      EXPECT_TRUE(pcm == good.want[with_sound[2]]);
    }
    // Only three frames were written.
    EXPECT_FALSE(r->NextFrame(&pcm));
    EXPECT_EQ(r->damaged_frames(), 1u);
    // Damage is counted per frame and does not count as a failed read.
    EXPECT_FALSE(r->read_failed());
    r->Rewind();
    // Rewind clears both the damage count and the flag.
    EXPECT_EQ(r->damaged_frames(), 0u);
    EXPECT_FALSE(r->frame_damaged());
  }
}

// A file cut short: the frames it holds are read, then reading ends and says why.
TEST(KivoTrackReader, TruncatedFilesEndWhereTheirDataEnd) {
  mox::testing::TempDir dir;
  // An 8-bit stereo DPCM track 2 at 22050, made from seed 9.
  const TrackFile tf = make_track_file({"DPCM", TrackCoding::kDpcm, 22050, true, false}, 2, 9);
  const Header& h = tf.file.header;
  FrameTables t;
  // The tables are parsed from the whole file only to find where frame 4 lies.
  ASSERT_EQ(parse_tables(h, std::span<const uint8_t>(tf.file.bytes).subspan(kHeaderBytes), t), Error::kNone);
  // Cut in the middle of frame 4.
  std::vector<uint8_t> bytes = tf.file.bytes;
  // Frames 0 to 3 stay whole and frame 4 keeps half its bytes.
  bytes.resize(frame_data_offset(h) + t.frame_offset(4) + t.frame_size(4) / 2);
  const std::string name = dir.file("cut.kvo");
  mox::testing::write_bytes(name, bytes);
  std::string error;
  // Source 0 reads from memory, and source 1 opens the saved file by name.
  for (int source = 0; source < 2; ++source) {
    auto r = source == 0 ? KivoTrackReader::OpenMemory(bytes, &error) : KivoTrackReader::Open(name, &error);
    ASSERT_NE(r, nullptr) << error;
    ASSERT_TRUE(r->Select(2));
    // The second pass checks that a rewind after a failed read gives the same frames again.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<uint8_t> pcm;
      for (uint32_t f = 0; f < 4; ++f) {
        ASSERT_TRUE(r->NextFrame(&pcm));
        EXPECT_EQ(pcm, tf.want[f]);
      }
      EXPECT_FALSE(r->NextFrame(&pcm));
      EXPECT_TRUE(r->read_failed());
      // next_frame stays at the frame that could not be read.
      EXPECT_EQ(r->next_frame(), 4u);
      EXPECT_FALSE(r->NextFrame(&pcm));  // and stays there
      r->Rewind();
      EXPECT_FALSE(r->read_failed());
    }
  }
}

TEST(KivoTrackReader, FilesThatCannotBeReadDoNotOpen) {
  KivoFileSpec desc;
  desc.audio_format[0] = audio_format_word(8000, false, false, TrackCoding::kRaw);
  // Four frames, each with a 40-byte chunk of track 1.
  for (int f = 0; f < 4; ++f) desc.frames.emplace_back().chunks.push_back(chunk_of(1, std::vector<uint8_t>(40, 0x80)));
  const WrittenKivo file = testing::write_kivo(desc);
  // Cutting one byte before this point breaks the tables; cutting one byte after it leaves the
  // tree block short.
  const uint64_t tables_end = kHeaderBytes + table_bytes(file.header);

  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* text;
  };
  // Byte 4 is the width and byte 12 the frame count. A short or empty file reads as foreign, and
  // zero frames fails the same way as an absurd count.
  const Case cases[] = {
      {"another signature", [](auto& b) { b[3] = '3'; }, "Wasn't a Kivo file"},
      {"a short header", [](auto& b) { b.resize(60); }, "Wasn't a Kivo file"},
      {"an empty file", [](auto& b) { b.clear(); }, "Wasn't a Kivo file"},
      {"no picture", [](auto& b) { set_le32(b, 4, 0); }, "Kivo picture size is not usable"},
      {"no frames", [](auto& b) { set_le32(b, 12, 0); }, "Couldn't allocate track table"},
      {"tables cut", [&](auto& b) { b.resize(tables_end - 1); }, "Kivo frame tables run past the end of the file"},
      {"tree block cut", [&](auto& b) { b.resize(tables_end + 1); }, "Kivo tree block runs past the end of the file"},
      {"absurd frame count", [](auto& b) { set_le32(b, 12, 0xFFFFFFF0u); }, "Couldn't allocate track table"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = file.bytes;
    c.spoil(bytes);
    std::string error;
    EXPECT_EQ(KivoTrackReader::OpenMemory(bytes, &error), nullptr) << c.name;
    // These texts carry no line ending, unlike error_text.
    EXPECT_EQ(error, c.text) << c.name;
  }
  std::string error;
  mox::testing::TempDir dir;
  EXPECT_EQ(KivoTrackReader::Open(dir.file("missing.kvo"), &error), nullptr);
  EXPECT_EQ(error, "Couldn't open the Kivo file");
  // A bad descriptor fails even with a null error pointer.
  EXPECT_EQ(KivoTrackReader::OpenDescriptor(-1, nullptr), nullptr);
}

// The video trees are not needed for sound: a file whose trees are damaged (which the player
// refuses) still gives its sound.
TEST(KivoTrackReader, DamagedTreesDoNotStopTheSound) {
  const TrackFile tf = make_track_file({"raw", TrackCoding::kRaw, 11025, false, false}, 1, 3);
  std::vector<uint8_t> bytes = tf.file.bytes;
  // Every byte of the tree block is set to 0xFF.
  const uint64_t trees = tree_block_offset(tf.file.header);
  for (uint32_t i = 0; i < tf.file.header.tree_block_size; ++i) bytes[trees + i] = 0xFF;
  KivoMemoryImage image{bytes.data(), bytes.size()};
  // The player's own open refuses the file.
  EXPECT_EQ(KivoOpen(&image, KIVO_OPEN_FROM_MEMORY, 0), nullptr);
  std::string error;
  auto r = KivoTrackReader::OpenMemory(bytes, &error);
  ASSERT_NE(r, nullptr) << error;
  // The sound still reads whole.
  EXPECT_EQ(read_all(*r), tf.want);
}

// Bytes spoilt at random anywhere in a file: whatever opens reads to its end, and every frame's
// PCM is whole sample frames and never more than its chunk (raw) or a ring of sound (compressed).
TEST(KivoTrackReader, SpoiltFilesStayWithinTheLimits) {
  const TrackCase formats[] = {
      {"raw", TrackCoding::kRaw, 22050, true, true},
      {"DPCM", TrackCoding::kDpcm, 11025, true, false},
      {"RDFT", TrackCoding::kTransformRdft, 22050, true, true},
  };
  // A fixed seed, so each run spoils the same bytes.
  std::mt19937 rng(4242);
  for (const TrackCase& c : formats) {
    const TrackFile tf = make_track_file(c, 2, 11);
    for (int iter = 0; iter < 150; ++iter) {
      std::vector<uint8_t> bytes = tf.file.bytes;
      // One to eight bytes are spoilt.
      const int spoil = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < spoil; ++i) {
        // Mostly the frame data, sometimes the header and tables.
        const size_t at = rng() % 4 == 0 ? rng() % std::min<size_t>(bytes.size(), 200) : rng() % bytes.size();
        bytes[at] = static_cast<uint8_t>(rng());
      }
      // One time in five the file is also cut to a random shorter length, possibly to nothing.
      if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
      auto r = KivoTrackReader::OpenMemory(bytes, nullptr);
      // Files that do not open are passed over.
      if (!r) continue;
      for (const KivoTrackInfo& info : r->tracks()) {
        ASSERT_TRUE(r->Select(info.track));
        std::vector<uint8_t> pcm;
        uint32_t frames = 0;
        while (r->NextFrame(&pcm)) {
          ++frames;
          EXPECT_EQ(pcm.size() % info.block_bytes(), 0u);
          // A frame never gives more than the whole file or a ring of sound, whichever is larger.
          EXPECT_LE(pcm.size(), std::max<size_t>(bytes.size(), kMaxTrackRing));
          if (r->frame_damaged()) {
            EXPECT_TRUE(pcm.empty());
          }
        }
        // A track never gives more frames than the header counts.
        EXPECT_LE(frames, r->frame_count());
      }
    }
  }
}

}  // namespace
}  // namespace mox::kivo::test
