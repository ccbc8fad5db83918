/*
 * Exercises QuabMovieWriter through the order its use needs: Create, WriteFrame as often as
 * wanted, then Close or Abort. Frames go first to out + ".tmp", and the existing output stays
 * untouched until Close renames over it. Written files are checked byte by byte with SplitMovie
 * and again through QuabReaderOpen. Other cases cover a concurrent Flush, size limits, malformed
 * frames, rename and write failures, and the reporter texts a Messages collects.
 */
#include "quab/encode/container/quab_movie_writer.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "foundation/endian.hpp"
#include "quab/decode/reader/quab_reader.hpp"
#include "quab/encode/sound/quab_sound_track.hpp"
#include "support/quab_sound/quab_sound_source.hpp"
#include "support/temp_dir.hpp"

namespace mox::quab {
namespace {

namespace fs = std::filesystem;

// Collects every reporter text. Take is a static callback that gets the Messages back through its
// source pointer and ignores kind.
struct Messages {
  std::vector<std::string> texts;
  static int32_t Take(int32_t kind, void* source, const char* text) {
    static_cast<Messages*>(source)->texts.push_back(text);
    return 0;
  }
  // The reporter holds this, so a Messages must outlive any writer given its reporter.
  QuabReporter reporter() { return {&Messages::Take, this}; }
};

// Video bytes that identify their frame: a length field, then a counter pattern.
std::vector<uint8_t> video_for(uint32_t frame, size_t words) {
  std::vector<uint8_t> v(4 * words);
  store_le32(v.data(), static_cast<uint32_t>(v.size()));
  for (size_t i = 4; i < v.size(); ++i) v[i] = static_cast<uint8_t>(frame * 13 + i);
  return v;
}

// index_capacity is the number of frames the index can hold. Width 40, rate 15 and these flags are
// read back at offsets 20, 28 and 36.
QuabMovieLayout layout(uint32_t planned, uint32_t num = 15, uint32_t div = 1) {
  QuabMovieLayout l;
  l.index_capacity = planned;
  l.width = 40;
  l.height = 24;
  l.rate_num = num;
  l.rate_div = div;
  l.video_flags = 0x20100000;
  return l;
}

class QuabMovieWriterTest : public ::testing::Test {
 protected:
  mox::testing::TempDir dir_;
  std::string out_ = dir_.file("movie.qab");
  std::string tmp_ = out_ + ".tmp";
  Messages messages_;
};

// A movie with sound tracks, written, closed and read back field by field.
TEST_F(QuabMovieWriterTest, ClosedMovieHoldsEveryFieldAndReadsBack) {
  struct Case {
    const char* name;
    uint32_t planned, written;
    int tracks;
  } cases[] = {{"silent", 6, 6, 0}, {"two_tracks_stopped_early", 10, 7, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ToneSource tones[2];
    tones[1].channels = 2;
    tones[1].rate = 11025;
    tones[1].bits = 8;
    QuabTrack desc[2] = {{7, 22050, 16, 1, 4, &tones[0], test::ToneSource::Read},
                         {9, 11025, 8, 2, 110, &tones[1], test::ToneSource::Read}};
    std::vector<std::unique_ptr<QuabSoundTrack>> sound;
    std::vector<QuabTrackEntry> entries;
    for (int t = 0; t < c.tracks; ++t) {
      // this is passed as the source. Later the tone records it as last_source, which proves the
      // pointer reaches the reads.
      sound.push_back(QuabSoundTrack::Open(desc[t], c.planned, 15, 1, 0, this));
      ASSERT_TRUE(sound.back());
      entries.push_back({0, sound.back()->format_word(), sound.back()->id()});
    }
    auto w = QuabMovieWriter::Create(out_, layout(c.planned), entries, QuabWork::kCompressing,
                                     messages_.reporter());
    ASSERT_TRUE(w);
    EXPECT_TRUE(fs::exists(tmp_));
    std::vector<uint8_t> audio;
    for (uint32_t f = 0; f < c.written; ++f) {
      audio.clear();
      // Every track appends its packet for frame f to one shared buffer, in track order.
      for (auto& s : sound) ASSERT_TRUE(s->AppendPacket(f, audio));
      // Video grows by 3 words per frame, and every third frame is a key frame.
      ASSERT_EQ(w->WriteFrame(audio, video_for(f, 5 + f * 3), f % 3 == 0), QuabFrameResult::kWritten);
    }
    const uint64_t size = w->Close();
    EXPECT_TRUE(messages_.texts.empty());
    EXPECT_FALSE(fs::exists(tmp_));
    ASSERT_EQ(size, fs::file_size(out_));
    EXPECT_EQ(tones[0].last_source, c.tracks ? this : nullptr);

    const test::MovieFile m = test::SplitMovie(out_);
    EXPECT_EQ(std::string(m.bytes.begin(), m.bytes.begin() + 4), "QABi");
    EXPECT_EQ(load_le32(&m.bytes[4]), size - 8);
    EXPECT_EQ(m.frames, c.written);
    EXPECT_EQ(m.capacity, c.planned);
    EXPECT_EQ(load_le32(&m.bytes[20]), 40u);
    EXPECT_EQ(load_le32(&m.bytes[28]), 15u);
    EXPECT_EQ(load_le32(&m.bytes[36]), 0x20100000u);
    ASSERT_EQ(m.tracks, uint32_t(c.tracks));
    ASSERT_EQ(m.frame.size(), c.written);
    // The first frame starts after a 44-byte header, 12 bytes per track and 4·(planned + 1) index
    // words. Its low bit marks the key frame. Silent: 44 + 0 + 28 = 72, so 73. Two tracks with 10
    // planned: 44 + 24 + 44 = 112, so 113.
    EXPECT_EQ(m.index[0], (44 + 12 * m.tracks + 4 * (c.planned + 1)) | 1);
    uint32_t largest = 0;
    std::vector<uint32_t> largest_packet(m.tracks, 0);
    for (uint32_t f = 0; f < c.written; ++f) {
      EXPECT_EQ(m.frame[f].key, f % 3 == 0) << f;
      EXPECT_EQ(m.frame[f].video, video_for(f, 5 + f * 3)) << f;
      // Masking the key bit and subtracting neighbours gives each frame's size. The header's
      // largest_frame must be the maximum of these.
      largest = std::max(largest, (m.index[f + 1] & ~1u) - (m.index[f] & ~1u));
      for (uint32_t t = 0; t < m.tracks; ++t)
        if (m.frame[f].packets[t].size() > 4)
          largest_packet[t] = std::max(largest_packet[t], load_le32(&m.frame[f].packets[t][4]));
    }
    // The entry after the last frame equals the file size, so it marks the end of the frame data.
    EXPECT_EQ(m.index[c.written], size);
    for (uint32_t i = c.written + 1; i <= c.planned; ++i) EXPECT_EQ(m.index[i], 0u) << i;
    EXPECT_EQ(m.largest_frame, largest);
    for (uint32_t t = 0; t < m.tracks; ++t) {
      EXPECT_EQ(m.largest_packet[t], largest_packet[t]);
      EXPECT_EQ(m.format[t], sound[t]->format_word());
      EXPECT_EQ(m.id[t], uint32_t(desc[t].id));
    }
    if (c.tracks) {
      // Each format word carries the track's sample rate in its low bits, ORed with flag bits.
      EXPECT_EQ(m.format[0], 0x40000000u | 0x10000000u | 22050u);
      EXPECT_EQ(m.format[1], 0x20000000u | 0x80000000u | 11025u);
    }

    QuabHandlePtr h(QuabReaderOpen(out_.c_str(), 0x08004000));
    ASSERT_TRUE(h) << QuabReaderError();
    EXPECT_EQ(h->frames, c.written);
    for (uint32_t f = 0; f < c.written; ++f) {
      ASSERT_EQ(h->frame_size, (m.index[f + 1] & ~1u) - (m.index[f] & ~1u));
      // The video is the tail of each frame, after that frame's audio.
      EXPECT_EQ(std::memcmp(h->frame + h->frame_size - m.frame[f].video.size(), m.frame[f].video.data(),
                            m.frame[f].video.size()), 0);
      QuabAdvanceFrame(h.get());
    }
  }
}

TEST_F(QuabMovieWriterTest, FlushFromAnotherThreadKeepsTheTemporaryFileReadable) {
  test::ToneSource tone;
  QuabTrack desc{3, 22050, 16, 1, 20, &tone, test::ToneSource::Read};
  constexpr uint32_t kFrames = 150;
  auto sound = QuabSoundTrack::Open(desc, kFrames, 30, 1, 0, nullptr);
  ASSERT_TRUE(sound);
  const QuabTrackEntry entry{0, sound->format_word(), sound->id()};
  QuabMovieOptions small_buffer;
  small_buffer.buffer_bytes = 4096;  // frames reach the file between flushes
  auto w = QuabMovieWriter::Create(out_, layout(kFrames, 30), std::span(&entry, 1), QuabWork::kCompressing,
                                   messages_.reporter(), small_buffer);
  ASSERT_TRUE(w);

  std::atomic<bool> done{false};
  std::atomic<int> flushes{0}, bad{0};
  // Flushes without pause while frames are written. Whenever a flush reports kDone, the temporary
  // file must open; the only allowed failure is kErrorNoFrames, before any frame lands.
  std::thread flusher([&] {
    uint32_t seen = 0;
    while (!done.load()) {
      if (w->Flush(false) != QuabFlushResult::kDone) continue;
      ++flushes;
      QuabHandlePtr h(QuabReaderOpen(tmp_.c_str(), 0x08004000));
      if (!h) {
        if (std::string(QuabReaderError()) != kErrorNoFrames) ++bad;
        continue;
      }
      // The frame count may never go backwards, and the last index offset may never point past the
      // file's end.
      if (h->frames < seen || h->index[h->frames] > fs::file_size(tmp_)) ++bad;
      seen = h->frames;
    }
  });
  std::vector<uint8_t> audio;
  for (uint32_t f = 0; f < kFrames; ++f) {
    audio.clear();
    ASSERT_TRUE(sound->AppendPacket(f, audio));
    ASSERT_EQ(w->WriteFrame(audio, video_for(f, 300), f % 10 == 0), QuabFrameResult::kWritten);
    // Yielding now and then lets flushes land between frames.
    if (f % 8 == 0) std::this_thread::yield();
  }
  done = true;
  flusher.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(flushes.load(), 0);

  ASSERT_EQ(w->Flush(), QuabFlushResult::kDone);
  {
    QuabHandlePtr h(QuabReaderOpen(tmp_.c_str(), 0x08004000));
    ASSERT_TRUE(h) << QuabReaderError();
    EXPECT_EQ(h->frames, kFrames);
  }
  std::vector<uint32_t> per_frame;
  const auto pcm = test::DecodeTrack(tmp_, 0, &per_frame);
  // 22050 Hz 16-bit mono is 44100 per second, times 5 seconds gives 220500. Rounding up to a
  // multiple of 4 leaves it unchanged.
  EXPECT_EQ(pcm.size(), (44100u * kFrames / 30 + 3) & ~3u);
  EXPECT_GT(w->Close(), 0u);
  EXPECT_TRUE(fs::exists(out_));
  EXPECT_FALSE(fs::exists(tmp_));
}

TEST_F(QuabMovieWriterTest, CloseReplacesTheOutputAbortKeepsIt) {
  // Abort runs first, so "old movie" is still there when the close iteration starts.
  mox::testing::write_text(out_, "old movie");
  for (const bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "close");
    auto w = QuabMovieWriter::Create(out_, layout(3), {}, QuabWork::kCompressing, messages_.reporter());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->WriteFrame({}, video_for(0, 4), true), QuabFrameResult::kWritten);
    EXPECT_EQ(mox::testing::read_text(out_), "old movie") << "untouched while writing";
    if (abort) {
      w->Abort();
      EXPECT_EQ(mox::testing::read_text(out_), "old movie");
    } else {
      const uint64_t size = w->Close();
      EXPECT_EQ(size, fs::file_size(out_));
      EXPECT_EQ(w->final_name(), out_);
      EXPECT_EQ(test::SplitMovie(out_).frames, 1u);
    }
    EXPECT_FALSE(fs::exists(tmp_));
  }
  // A writer dropped without close deletes its file too.
  QuabMovieWriter::Create(out_, layout(3), {}, QuabWork::kCompressing, messages_.reporter()).reset();
  EXPECT_FALSE(fs::exists(tmp_));
  EXPECT_TRUE(messages_.texts.empty());
}

TEST_F(QuabMovieWriterTest, NoFrameLeavesNoFile) {
  mox::testing::write_text(out_, "old movie");
  auto w = QuabMovieWriter::Create(out_, layout(3), {}, QuabWork::kCompressing, messages_.reporter());
  ASSERT_TRUE(w);
  // With no frame written, Close returns 0, removes the temporary file, keeps the old output and
  // sends one message.
  EXPECT_EQ(w->Close(), 0u);
  EXPECT_FALSE(fs::exists(tmp_));
  EXPECT_EQ(mox::testing::read_text(out_), "old movie");
  EXPECT_EQ(messages_.texts.size(), 1u);
}

TEST_F(QuabMovieWriterTest, CreateFailuresSendTheirTexts) {
  auto missing = QuabMovieWriter::Create(dir_.file("no/such/dir/x.qab"), layout(3), {}, QuabWork::kCompressing,
                                         messages_.reporter());
  EXPECT_FALSE(missing);
  auto held = QuabMovieWriter::Create(out_, layout(3), {}, QuabWork::kCompressing, messages_.reporter());
  ASSERT_TRUE(held);
  // A second writer to the same output is refused and leaves the first one's file alone.
  EXPECT_FALSE(QuabMovieWriter::Create(out_, layout(3), {}, QuabWork::kMixing, messages_.reporter()));
  EXPECT_TRUE(fs::exists(tmp_));
  ASSERT_EQ(messages_.texts.size(), 2u);
  EXPECT_EQ(messages_.texts[0],
            "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
            "  1) compressing to a read-only drive (like a CD-ROM),\n"
            "  2) compressing to a drive that is full (out of disk space), or\n"
            "  3) compressing multiple files to the same Quab output filename.");
  EXPECT_EQ(messages_.texts[1],
            "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
            "  1) mixing to a read-only drive (like a CD-ROM),\n"
            "  2) mixing to a drive that is full (out of disk space), or\n"
            "  3) mixing multiple files to the same Quab output filename.");
}

TEST_F(QuabMovieWriterTest, RenameFailureKeepsTheNewFileUnderItsTemporaryName) {
  fs::create_directories(out_ + "/inside");  // a non-empty directory cannot be replaced by a file
  auto w = QuabMovieWriter::Create(out_, layout(2), {}, QuabWork::kCompressing, messages_.reporter());
  ASSERT_TRUE(w);
  ASSERT_EQ(w->WriteFrame({}, video_for(0, 4), true), QuabFrameResult::kWritten);
  const uint64_t size = w->Close();
  // The file stays under the temporary name, and final_name reports that name instead of out_.
  EXPECT_EQ(size, fs::file_size(tmp_));
  EXPECT_EQ(w->final_name(), tmp_);
  ASSERT_EQ(messages_.texts.size(), 1u);
  EXPECT_EQ(messages_.texts[0],
            "Quab couldn't overwrite, '" + out_ + "', so the new Quab file is called: '" + tmp_ + "'.");
  EXPECT_EQ(test::SplitMovie(tmp_).frames, 1u);
}

TEST_F(QuabMovieWriterTest, FrameThatWouldPassTheLimitIsRefusedAndTheFileStaysValid) {
  QuabMovieOptions tiny;
  // 44 header bytes, 11 index words (capacity 10 plus the end entry) and three 400-byte frames.
  // video_for(f, 100) is 400 bytes, and there is no audio.
  tiny.end_limit = 44 + 4 * 11 + 3 * 400;  // room for three frames of 400 bytes
  auto w = QuabMovieWriter::Create(out_, layout(10), {}, QuabWork::kCompressing, messages_.reporter(), tiny);
  ASSERT_TRUE(w);
  for (uint32_t f = 0; f < 3; ++f) ASSERT_EQ(w->WriteFrame({}, video_for(f, 100), true), QuabFrameResult::kWritten);
  EXPECT_EQ(w->WriteFrame({}, video_for(3, 100), true), QuabFrameResult::kTooLarge);
  ASSERT_EQ(messages_.texts.size(), 1u);
  // The refused frame is reported, and the three frames before it still close into a readable
  // file.
  EXPECT_NE(messages_.texts[0].find("4 GB"), std::string::npos);
  EXPECT_GT(w->Close(), 0u);
  QuabHandlePtr h(QuabReaderOpen(out_.c_str(), 0x08004000));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->frames, 3u);
}

TEST_F(QuabMovieWriterTest, MalformedPiecesAreRejected) {
  const QuabTrackEntry entry{0, 0x50000000 | 8000, 1};
  auto w = QuabMovieWriter::Create(out_, layout(1), std::span(&entry, 1), QuabWork::kCompressing,
                                   messages_.reporter());
  ASSERT_TRUE(w);
  // Each frame here must carry exactly one packet for the one track. Rejected frames are not
  // counted, and capacity 1 refuses the second valid frame.
  const std::vector<uint8_t> empty_packet(4, 0), two_packets(8, 0), odd_video(6, 0);
  EXPECT_EQ(w->WriteFrame({}, video_for(0, 2), true), QuabFrameResult::kRejected);
  EXPECT_EQ(w->WriteFrame(two_packets, video_for(0, 2), true), QuabFrameResult::kRejected);
  EXPECT_EQ(w->WriteFrame(empty_packet, odd_video, true), QuabFrameResult::kRejected);
  EXPECT_EQ(w->WriteFrame(empty_packet, video_for(0, 2), true), QuabFrameResult::kWritten);
  EXPECT_EQ(w->WriteFrame(empty_packet, video_for(1, 2), true), QuabFrameResult::kRejected) << "index full";
  EXPECT_EQ(w->frames(), 1u);
}

// A child process with a small file size limit: the write fails, close deletes the temporary file
// and reports, and the output the user had is still there.
TEST_F(QuabMovieWriterTest, WriteFailureLeavesNoFileUnderTheOutputName) {
  mox::testing::write_text(out_, "old movie");
  // The child has a 300000-byte file size limit. 100 frames of 20000 bytes need far more. SIGXFSZ
  // is ignored, so the failing write returns an error instead of killing the process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{300000, 300000};
    setrlimit(RLIMIT_FSIZE, &limit);
    Messages messages;
    auto w = QuabMovieWriter::Create(out_, layout(100), {}, QuabWork::kCompressing, messages.reporter());
    if (!w) _exit(2);
    QuabFrameResult r = QuabFrameResult::kWritten;
    for (uint32_t f = 0; f < 100 && r == QuabFrameResult::kWritten; ++f) r = w->WriteFrame({}, video_for(f, 5000), f == 0);
    const uint64_t size = w->Close();
    const bool reported = !messages.texts.empty() && messages.texts[0].find(tmp_) != std::string::npos;
    // _exit skips the test framework's teardown in the child. Exit code 0 means every condition
    // held: the failed write, Close returning 0, failed(), and a message naming the temporary
    // file.
    _exit(r == QuabFrameResult::kFailed && size == 0 && w->failed() && reported ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Back in the parent: the temporary file is gone and the user's old output is unchanged.
  EXPECT_FALSE(fs::exists(tmp_));
  EXPECT_EQ(mox::testing::read_text(out_), "old movie");
}

}  // namespace
}  // namespace mox::quab
