/*
 * Tests QuabMix, which writes a new Quab movie from an input. Sound tracks are added, replaced,
 * removed or copied packet for packet, and video and key flags pass through unchanged. SetUp
 * writes a 12-frame, two-track input through QuabMovieWriter and splits it back with SplitMovie,
 * so each test can compare output parts with input parts. The message callback records errors and
 * progress frames in the global Log and can ask to stop at a chosen frame. Other tests cover the
 * silence lead and rate override, input embedded at an offset, and damaged inputs that must write
 * nothing.
 */
#include "quab/encode/mix/quab_mix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "foundation/endian.hpp"
#include "quab/encode/container/quab_movie_writer.hpp"
#include "quab/encode/sound/quab_sound_track.hpp"
#include "support/quab_sound/quab_sound_source.hpp"
#include "support/temp_dir.hpp"

namespace mox::quab {
namespace {

namespace fs = std::filesystem;

// kFrames frames are written into an index sized for kPlanned, so the output must keep the
// capacity and leave entries after the end at zero.
constexpr uint32_t kFrames = 12;
constexpr uint32_t kPlanned = 16;

struct Log {
  std::vector<std::string> errors;
  int progress = 0;
  int stop_at = -1;  // frame whose progress message asks to stop
  std::vector<int32_t> frames_seen;
};
Log* g_log = nullptr;

// Kind 2 is an error text. Any other kind is progress, with source pointing at a QuabMixProgress;
// returning 1 asks to stop.
int32_t on_message(int32_t kind, void* source, const char* text) {
  if (kind == 2) {
    g_log->errors.push_back(text);
    return 0;
  }
  const auto* p = static_cast<const QuabMixProgress*>(source);
  g_log->frames_seen.push_back(p->frame);
  ++g_log->progress;
  return p->frame == g_log->stop_at ? 1 : 0;
}

class QuabMixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log_;
    // The input: two tracks (IDs 1 and 2) at 10 frames per second, a key frame every fourth frame.
    test::ToneSource a, b;
    b.channels = 2;
    b.rate = 11025;
    const QuabTrack desc[2] = {{1, 22050, 16, 1, 4, &a, test::ToneSource::Read},
                               {2, 11025, 16, 2, 104, &b, test::ToneSource::Read}};
    std::vector<std::unique_ptr<QuabSoundTrack>> sound;
    std::vector<QuabTrackEntry> entries;
    for (const auto& d : desc) {
      // Each input track is opened for kFrames frames at 10/1 frames per second, the same rate as
      // the layout.
      sound.push_back(QuabSoundTrack::Open(d, kFrames, 10, 1, 0, nullptr));
      entries.push_back({0, sound.back()->format_word(), sound.back()->id()});
    }
    QuabMovieLayout layout;
    layout.index_capacity = kPlanned;
    layout.width = 32;
    layout.height = 16;
    layout.rate_num = 10;
    layout.rate_div = 1;
    layout.video_flags = 0x00020000;
    auto w = QuabMovieWriter::Create(in_, layout, entries, QuabWork::kCompressing, {});
    ASSERT_TRUE(w);
    std::vector<uint8_t> audio;
    for (uint32_t f = 0; f < kFrames; ++f) {
      audio.clear();
      for (auto& s : sound) s->AppendPacket(f, audio);
      // Frame f has 4 * (10 + f) bytes with a pattern that differs per frame, so swapped or
      // resized frames show up in the comparison.
      std::vector<uint8_t> video(4 * (10 + f), 0);
      for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<uint8_t>(f * 31 + i * 7);
      // Frames 0, 4 and 8 are keys.
      ASSERT_EQ(w->WriteFrame(audio, video, f % 4 == 0), QuabFrameResult::kWritten);
    }
    ASSERT_GT(w->Close(), 0u);
    input_ = test::SplitMovie(in_);
  }
  void TearDown() override { g_log = nullptr; }

  // The output's frames carry the input's video and key flags unchanged.
  void ExpectSameVideo(const test::MovieFile& out) {
    ASSERT_EQ(out.frames, kFrames);
    EXPECT_EQ(out.capacity, kPlanned);
    EXPECT_EQ(out.bytes.size() - 8, load_le32(&out.bytes[4]));
    uint32_t largest = 0;
    for (uint32_t f = 0; f < kFrames; ++f) {
      EXPECT_EQ(out.frame[f].video, input_.frame[f].video) << f;
      EXPECT_EQ(out.frame[f].key, input_.frame[f].key) << f;
      // Bit 0 of each entry is the key flag, so it is masked off before taking the span between
      // entries.
      largest = std::max(largest, (out.index[f + 1] & ~1u) - (out.index[f] & ~1u));
    }
    EXPECT_EQ(out.largest_frame, largest);
    // Entry kFrames holds the end offset; entries from there up to the capacity must stay 0.
    for (uint32_t i = kFrames + 1; i <= kPlanned; ++i) EXPECT_EQ(out.index[i], 0u);
  }
  // Track t of the output is a copy of input track u, packet for packet.
  void ExpectCopied(const test::MovieFile& out, uint32_t t, uint32_t u) {
    EXPECT_EQ(out.format[t], input_.format[u]);
    EXPECT_EQ(out.id[t], input_.id[u]);
    EXPECT_EQ(out.largest_packet[t], input_.largest_packet[u]);
    for (uint32_t f = 0; f < kFrames; ++f) EXPECT_EQ(out.frame[f].packets[t], input_.frame[f].packets[u]) << f;
  }

  mox::testing::TempDir dir_;
  std::string in_ = dir_.file("in.qab");
  std::string out_ = dir_.file("out.qab");
  test::MovieFile input_;
  Log log_;
};

TEST_F(QuabMixTest, TracksAreAddedReplacedRemovedAndDuplicated) {
  struct Case {
    const char* name;
    std::vector<QuabTrack> tracks;  // read callbacks are filled in by `sound`
    std::vector<bool> sound;
    std::vector<int32_t> want_ids;
    std::vector<int> copied_from;  // per output track: the input track it copies, or -1 when coded
    std::vector<int32_t> rates_after;
  };
  // An ID that matches an input track replaces it in place, or removes it when the rate is 0. An
  // unmatched ID is added after the input tracks only when it has a read callback. rates_after
  // shows that a description matching an input track has its rate set to 0, while the others keep
  // theirs.
  const Case cases[] = {
      {"unmatched_without_callback_copies_all",
       {{9, 8000, 16, 1, 4, nullptr, nullptr}},
       {false},
       {1, 2},
       {0, 1},
       {8000}},
      {"add", {{9, 8000, 8, 1, 4, nullptr, nullptr}}, {true}, {1, 2, 9}, {0, 1, -1}, {8000}},
      {"replace_in_place", {{1, 44100, 16, 2, 110, nullptr, nullptr}}, {true}, {1, 2}, {-1, 1}, {0}},
      {"remove", {{1, 0, 0, 0, 0, nullptr, nullptr}}, {false}, {2}, {1}, {0}},
      {"duplicates",
       {{2, 8000, 16, 1, 4, nullptr, nullptr}, {2, 16000, 16, 1, 4, nullptr, nullptr}},
       {true, true},
       {1, 2, 2},
       {0, -1, -1},
       {0, 16000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::ToneSource> tones(c.tracks.size());
    std::vector<QuabTrack> tracks = c.tracks;
    for (size_t d = 0; d < tracks.size(); ++d) {
      tones[d].rate = tracks[d].rate;
      tones[d].bits = tracks[d].bits;
      tones[d].channels = tracks[d].channels;
      tracks[d].user = &tones[d];
      // The read callback is set only where sound is true; a description with none cannot be
      // coded.
      tracks[d].read = c.sound[d] ? test::ToneSource::Read : nullptr;
    }
    log_ = {};
    const uint64_t size = QuabMix(in_.c_str(), out_.c_str(), 0, 0, 0, 0, static_cast<int32_t>(tracks.size()),
                                  tracks.data(), on_message);
    EXPECT_TRUE(log_.errors.empty()) << log_.errors[0];
    ASSERT_EQ(size, fs::file_size(out_));
    EXPECT_FALSE(fs::exists(out_ + ".tmp"));
    EXPECT_EQ(log_.progress, int(kFrames));
    for (size_t d = 0; d < tracks.size(); ++d) EXPECT_EQ(tracks[d].rate, c.rates_after[d]) << d;

    const test::MovieFile out = test::SplitMovie(out_);
    ExpectSameVideo(out);
    ASSERT_EQ(out.id, std::vector<uint32_t>(c.want_ids.begin(), c.want_ids.end()));
    // Coded tracks take the descriptions in order: replacements first (input order), then additions.
    size_t next_coded = 0;
    std::vector<size_t> coded_desc;
    for (size_t d = 0; d < tracks.size(); ++d)
      if (c.sound[d]) coded_desc.push_back(d);
    for (uint32_t t = 0; t < out.tracks; ++t) {
      if (c.copied_from[t] >= 0) {
        ExpectCopied(out, t, static_cast<uint32_t>(c.copied_from[t]));
        continue;
      }
      const QuabTrack& d = c.tracks[coded_desc[next_coded++]];
      // Bytes per second at 16 bits. For the add case, 8000 * 1 * 2 = 16000.
      const uint64_t bps = uint64_t(d.rate) * d.channels * 2;
      std::vector<uint32_t> per_frame;
      const auto pcm = test::DecodeTrack(out_, t, &per_frame);
      // The decoded total must be bps * 12 frames / 10 fps, rounded up to a multiple of 4. 8-bit
      // tracks are doubled first to compare on the 16-bit scale: 16000 * 12 / 10 = 19200.
      EXPECT_EQ(pcm.size() * (d.bits == 8 ? 2 : 1), ((bps * kFrames / 10) + 3) & ~uint64_t{3}) << "track " << t;
      // Frame 0 must already carry at least three quarters of a second of sound, 12000 bytes for
      // 16000 bytes per second.
      EXPECT_GE(per_frame[0] * (d.bits == 8 ? 2 : 1), bps * 3 / 4) << "track " << t;
    }
  }
}

TEST_F(QuabMixTest, SilenceLeadAndRateOverride) {
  test::ToneSource tone;
  tone.rate = 44100;
  tone.channels = 2;
  QuabTrack track{5, 44100, 16, 2, 4, &tone, test::ToneSource::Read};
  // The input offset is 0, the new frame rate is 60/4, and the offset -500 asks for a lead of
  // silence.
  const uint64_t size = QuabMix(in_.c_str(), out_.c_str(), 0, 60, 4, -500, 1, &track, on_message);
  ASSERT_GT(size, 0u);
  const test::MovieFile out = test::SplitMovie(out_);
  // Bytes 28 and 32 hold the rate numerator and divisor; 60/4 is written as 15/1.
  EXPECT_EQ(load_le32(&out.bytes[28]), 15u) << "60/4 is stored reduced";
  EXPECT_EQ(load_le32(&out.bytes[32]), 1u);
  // The two input tracks are kept, and ID 5 is added as the third.
  ASSERT_EQ(out.tracks, 3u);
  const auto pcm = test::DecodeTrack(out_, 2);
  const uint64_t lead = 88200;  // 0.5 s of 44.1 kHz stereo 16-bit
  ASSERT_GT(pcm.size(), lead + 4000);
  auto loudness = [&](size_t from, size_t bytes) {
    double sum = 0;
    for (size_t i = from; i < from + bytes; i += 2) sum += std::abs(int16_t(load_le16(&pcm[i])));
    return sum / (bytes / 2);
  };
  // The lead must be near silent and the tone after it loud; the 2000-byte margins keep the edge
  // out of both measures.
  EXPECT_LT(loudness(0, lead - 2000), 50.0);
  EXPECT_GT(loudness(lead + 2000, 2000), 2000.0);
  // 176400 bytes per second * 12 frames / 15 fps = 141120, already a multiple of 4.
  const uint64_t planned = (176400ull * kFrames / 15 + 3) & ~3ull;  // at the new rate
  EXPECT_EQ(pcm.size(), planned);
  // The source must have supplied enough to fill everything after the lead.
  EXPECT_GE(tone.given, planned - lead) << "the silence comes first, then the whole sound";

  const struct {
    int32_t offset;
    uint64_t bps;
    uint32_t num, div;
    uint64_t want;
  } leads[] = {{-500, 176400, 15, 1, 88200}, {1, 176400, 15, 1, 0},        {0, 176400, 15, 1, 0},
               {3, 16000, 10, 1, 3200},      {-1, 22050, 10, 1, 20},        {INT32_MIN, 4, 1, 1, 8589932}};
  for (const auto& l : leads) EXPECT_EQ(QuabMixSilence(l.offset, l.bps, l.num, l.div), l.want) << l.offset;
}

TEST_F(QuabMixTest, StopLeavesTheOutputUntouched) {
  // An existing output whose contents must survive the stopped run.
  mox::testing::write_text(out_, "old movie");
  test::ToneSource tone;
  QuabTrack track{1, 22050, 16, 1, 4, &tone, test::ToneSource::Read};
  // Stop at frame 3's progress message. Frames 0 to 3 are reported, the result is 0, and neither
  // the output nor the .tmp file changes.
  log_.stop_at = 3;
  EXPECT_EQ(QuabMix(in_.c_str(), out_.c_str(), 0, 0, 0, 0, 1, &track, on_message), 0u);
  EXPECT_EQ(mox::testing::read_text(out_), "old movie");
  EXPECT_FALSE(fs::exists(out_ + ".tmp"));
  EXPECT_EQ(log_.frames_seen, (std::vector<int32_t>{0, 1, 2, 3}));
  // last_source records the source pointer that the read callback received.
  EXPECT_EQ(tone.last_source != nullptr, true) << "the read callback gets the progress block";
}

TEST_F(QuabMixTest, EmbeddedInputGivesTheSameFile) {
  // The input is wrapped in 1000 bytes before and 52 after. Mixing it with an input offset of 1000
  // must give the same bytes as mixing the plain file.
  std::vector<uint8_t> outer(1000, 0xEE);
  outer.insert(outer.end(), input_.bytes.begin(), input_.bytes.end());
  outer.resize(outer.size() + 52, 0xDD);
  const std::string embedded = dir_.file("player.bin");
  mox::testing::write_bytes(embedded, outer);
  // A description with rate 0 for ID 1 removes that track.
  QuabTrack remove{1, 0, 0, 0, 0, nullptr, nullptr};
  const std::string plain_out = dir_.file("plain.qab");
  ASSERT_GT(QuabMix(in_.c_str(), plain_out.c_str(), 0, 0, 0, 0, 1, &remove, on_message), 0u);
  ASSERT_GT(QuabMix(embedded.c_str(), out_.c_str(), 1000, 0, 0, 0, 1, &remove, on_message), 0u);
  EXPECT_EQ(mox::testing::read_bytes(out_), mox::testing::read_bytes(plain_out));
}

// Damaged or unusable inputs and descriptions: a message, result 0, nothing written.
TEST_F(QuabMixTest, BadInputsWriteNothing) {
  // The index starts after the 44-byte header and 12 bytes of table for each of the two tracks.
  const uint32_t index_at = 44 + 12 * 2;
  struct Case {
    const char* name;
    uint32_t patch_at;  // UINT32_MAX: no patch
    uint32_t value;
    size_t truncate_to;  // 0: keep
    QuabTrack track;
    // The case names show the patched fields: frame count at 8, index capacity at 16, rate
    // numerator at 28 and track count at 40. index_past_end moves the end entry past the file, and
    // index_backwards sets entry 3 so the offsets no longer rise.
    const char* want_start;
  } cases[] = {
      {"signature", 0, 0x31424151, 0, {9, 8000, 16, 1, 4, nullptr, nullptr}, "Input file isn't a Quab file."},
      {"short_file", UINT32_MAX, 0, 20, {9, 8000, 16, 1, 4, nullptr, nullptr}, "Input file isn't a Quab file."},
      {"no_frames", 8, 0, 0, {9, 8000, 16, 1, 4, nullptr, nullptr}, "The input Quab file"},
      {"frames_over_capacity", 8, kPlanned + 1, 0, {9, 8000, 16, 1, 4, nullptr, nullptr}, "The input Quab file"},
      {"huge_capacity", 16, 0x7FFFFFFF, 0, {9, 8000, 16, 1, 4, nullptr, nullptr}, "The input Quab file"},
      {"huge_track_count", 40, 0x10000000, 0, {9, 8000, 16, 1, 4, nullptr, nullptr}, "The input Quab file"},
      {"index_past_end", index_at + 4 * kFrames, 0x7FFFFF00, 0, {9, 8000, 16, 1, 4, nullptr, nullptr}, "The input Quab file"},
      {"index_backwards", index_at + 4 * 3, 0x100, 0, {9, 8000, 16, 1, 4, nullptr, nullptr}, "The input Quab file"},
      {"truncated", UINT32_MAX, 0, 3000, {9, 8000, 16, 1, 4, nullptr, nullptr}, "The input Quab file"},
      {"zero_rate", 28, 0, 0, {9, 8000, 16, 1, 4, nullptr, nullptr}, "The input Quab file"},
      {"bad_description", UINT32_MAX, 0, 0, {9, 70000, 16, 1, 4, nullptr, nullptr}, "Sound track 1 (ID 9): the sample rate 70000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = input_.bytes;
    if (c.patch_at != UINT32_MAX) store_le32(&bytes[c.patch_at], c.value);
    if (c.truncate_to) bytes.resize(c.truncate_to);
    const std::string bad = dir_.file("bad.qab");
    mox::testing::write_bytes(bad, bytes);
    test::ToneSource tone;
    QuabTrack track = c.track;
    track.user = &tone;
    track.read = test::ToneSource::Read;
    log_ = {};
    EXPECT_EQ(QuabMix(bad.c_str(), out_.c_str(), 0, 0, 0, 0, 1, &track, on_message), 0u);
    ASSERT_EQ(log_.errors.size(), 1u);
    EXPECT_EQ(log_.errors[0].rfind(c.want_start, 0), 0u) << log_.errors[0];
    EXPECT_EQ(log_.progress, 0);
    // Every refusal comes before any sound is read, before any progress, and before the output or
    // .tmp file exists.
    EXPECT_EQ(tone.calls, 0u);
    EXPECT_FALSE(fs::exists(out_));
    EXPECT_FALSE(fs::exists(out_ + ".tmp"));
  }
  log_ = {};
  QuabTrack track{9, 8000, 16, 1, 4, nullptr, nullptr};
  EXPECT_EQ(QuabMix(dir_.file("missing.qab").c_str(), out_.c_str(), 0, 0, 0, 0, 1, &track, on_message), 0u);
  EXPECT_EQ(log_.errors, std::vector<std::string>{"Couldn't open input Quab file."});
  // A call with zero track descriptions returns 0.
  EXPECT_EQ(QuabMix(in_.c_str(), out_.c_str(), 0, 0, 0, 0, 0, &track, on_message), 0u) << "no descriptions";
  // The output directory does not exist, so the temporary file cannot be made; the message starts
  // with a fixed explanation.
  EXPECT_EQ(QuabMix(in_.c_str(), dir_.file("no/dir/x.qab").c_str(), 0, 0, 0, 0, 1, &track, on_message), 0u);
  EXPECT_EQ(log_.errors.back().rfind("Couldn't create temporary file.\n\nSome possible reasons for this error "
                                     "include:\n  1) mixing to a read-only drive",
                                     0),
            0u);
}

}  // namespace
}  // namespace mox::quab
