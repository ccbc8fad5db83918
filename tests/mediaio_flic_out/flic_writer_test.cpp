// Animations written by FlicWriter, read back by FlicSource frame by frame and walked chunk by chunk:
// pictures and palettes come back exactly, each frame carries the chunks the choice rules ask for,
// the header holds what players and this suite's reader look for, the ring frame leads back to the
// first picture, and the frame count limit leaves a valid file.
#include "mediaio/flic_out/flic_writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/endian.hpp"
#include "mediaio/flic/flic_chunks.hpp"
#include "mediaio/flic/flic_source.hpp"
#include "mediaio/picture/picture.hpp"
#include "support/flic/flic_frames.hpp"
#include "support/temp_dir.hpp"

namespace mox::flic {
namespace {

using test::FlicBytes;
using test::FlicRgb;
using test::FlicSequence;
using test::SequenceKind;

// The file as a player sees it: header fields, and per frame chunk its offset and sub-chunks.
struct Chunk {
  // The sub-chunk type, and its payload without the 6-byte size and type header.
  uint16_t type;
  std::vector<uint8_t> data;
};
// Offset of the frame chunk in the file, its size as its own header gives it, and its sub-chunks
// in file order.
struct Frame {
  uint64_t offset, size;
  std::vector<Chunk> chunks;
  // Only the sub-chunk types, for comparing with the expected lists; this is empty for a frame
  // that is just its 16-byte header.
  std::vector<uint16_t> types() const {
    std::vector<uint16_t> t;
    for (const Chunk& c : chunks) t.push_back(c.type);
    return t;
  }
};
// Header fields read at fixed offsets, plus every frame chunk found from the first-frame offset
// on. well_formed turns false as soon as the walk meets a size or type it does not accept.
struct Layout {
  uint32_t size, frames, width, height, depth, flags, speed, first, second;
  int32_t creator;
  uint32_t aspect_x, aspect_y, magic;
  std::vector<Frame> chunks;  // every frame chunk, the ring frame included
  bool well_formed = true;
};

// Parses a whole file: the 128-byte header, then frame chunks back to back up to the last byte.
// Each 16-byte frame header holds the size at offset 0, the type at 4 and the sub-chunk count at
// 6. On any failed check it returns what it has read so far, with well_formed false.
Layout walk(const std::vector<uint8_t>& b) {
  Layout l{};
  // The comma expression sets the flag and returns l.
  if (b.size() < 128) return l.well_formed = false, l;
  const uint8_t* h = b.data();
  l.size = load_le32(h);
  l.magic = load_le16(h + 4);
  l.frames = load_le16(h + 6);
  l.width = load_le16(h + 8);
  l.height = load_le16(h + 10);
  l.depth = load_le16(h + 12);
  l.flags = load_le16(h + 14);
  l.speed = load_le32(h + 16);
  // Offset 26 is read as signed because the tests expect a negative period there.
  l.creator = static_cast<int32_t>(load_le32(h + 26));
  l.aspect_x = load_le16(h + 38);
  l.aspect_y = load_le16(h + 40);
  l.first = load_le32(h + 80);
  l.second = load_le32(h + 84);
  // The file length drives the walk, not the frame count. So the ring frame is included, and
  // trailing bytes that do not form a whole frame make the file fail.
  for (uint64_t pos = l.first; pos < b.size();) {
    if (b.size() - pos < 16) return l.well_formed = false, l;
    Frame f{pos, load_le32(&b[pos]), {}};
    // A frame must carry the frame type, hold at least its header, fit in what is left of the file
    // and have an even size.
    if (load_le16(&b[pos + 4]) != kFrameChunk || f.size < 16 || f.size > b.size() - pos || f.size % 2)
      return l.well_formed = false, l;
    const uint32_t count = load_le16(&b[pos + 6]);
    uint64_t at = pos + 16;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t size = load_le32(&b[at]);
      // A sub-chunk needs at least its 6-byte header and an even size, and it must end inside its
      // frame.
      if (size < 6 || size % 2 || at + size > pos + f.size) return l.well_formed = false, l;
      f.chunks.push_back({static_cast<uint16_t>(load_le16(&b[at + 4])),
                          std::vector<uint8_t>(b.begin() + at + 6, b.begin() + at + size)});
      at += size;
    }
    // The sub-chunks must fill the frame exactly, with nothing left over after the last one.
    if (at != pos + f.size) return l.well_formed = false, l;
    l.chunks.push_back(std::move(f));
    pos += load_le32(&b[pos]);
  }
  return l;
}

// Writes every picture with its palette, or nullptr where it has none, and returns Close's size,
// or 0 if Create fails. It uses EXPECT rather than ASSERT because the gtest fatal assertions need
// a void function.
uint64_t write_sequence(const std::string& path, const FlicSequence& s, int32_t period) {
  std::string error;
  auto w = FlicWriter::Create(path, s.width, s.height, period, &error);
  EXPECT_TRUE(w) << error;
  if (!w) return 0;
  for (size_t i = 0; i < s.pictures.size(); ++i)
    EXPECT_TRUE(w->PutNext(s.pictures[i].data(), s.palettes[i] ? s.palettes[i]->data() : nullptr)) << i;
  // No PutNext call may have marked the writer failed.
  EXPECT_FALSE(w->failed());
  return w->Close();
}

struct SequenceCase {
  const char* name;
  SequenceKind kind;
  uint32_t w, h, frames;
};

class FlicWriterSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(FlicWriterSequences, ReadBackExactlyWithARingFrameToTheStart) {
  const SequenceCase& c = GetParam();
  testing::TempDir dir;
  const std::string path = dir.file("seq.flc");
  // Frames come from the shared generator with seed 11, at the case's kind and size.
  const FlicSequence s = test::make_sequence(c.kind, c.w, c.h, c.frames, 11);
  const uint64_t size = write_sequence(path, s, -6667);
  const std::vector<uint8_t> bytes = testing::read_bytes(path);
  ASSERT_EQ(size, bytes.size());

  auto src = FlicSource::Open(path);
  ASSERT_TRUE(src);
  ASSERT_EQ(src->frame_count(), c.frames);
  EXPECT_EQ(src->width(), c.w);
  EXPECT_EQ(src->height(), c.h);
  mediaio::Picture pic;
  for (uint32_t i = 0; i < c.frames; ++i) {
    ASSERT_TRUE(src->ReadFrame(i, &pic)) << i;
    EXPECT_EQ(pic.pixels, s.pictures[i]) << "frame " << i;
    EXPECT_EQ(pic.palette, s.expected_palettes[i]) << "frame " << i;
  }
  // Reading on wraps to the first frame.
  ASSERT_EQ(src->Next() == StepResult::kFailed, false);
  EXPECT_EQ(src->picture(), s.pictures[0]);

  const Layout l = walk(bytes);
  ASSERT_TRUE(l.well_formed);
  EXPECT_EQ(l.size, bytes.size());
  EXPECT_EQ(l.frames, c.frames);
  ASSERT_EQ(l.chunks.size(), c.frames + 1u);  // the ring frame is not counted
  // The first frame sits right after the 128-byte header.
  EXPECT_EQ(l.first, 128u);
  // The second-frame offset names chunk 1; with a single frame, that chunk is the ring frame.
  EXPECT_EQ(l.second, l.chunks[1].offset);

  // The ring frame turns the last picture and palette back into the first ones.
  FlicBytes pixels = s.pictures.back();
  FlicRgb palette = s.expected_palettes.back();
  // ApplyChunk edits pixels and palette through the canvas. So starting from the last frame's
  // state and applying the ring frame's chunks must give frame 0.
  Canvas canvas{c.w, c.h, pixels, &palette};
  for (const Chunk& k : l.chunks.back().chunks) ApplyChunk(k.type, k.data, canvas);
  EXPECT_EQ(pixels, s.pictures.front());
  EXPECT_EQ(palette, s.expected_palettes.front());
}

// The cases cover 320x200 and other sizes, a 2x2 picture, an odd height with a width that is not a
// multiple of 4 (322), unchanged frames and a single frame. Each name becomes the test name's
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FlicWriterSequences,
    ::testing::Values(SequenceCase{"classic_smooth", SequenceKind::kSmooth, 320, 200, 12},
                      SequenceCase{"classic_mixed", SequenceKind::kMixed, 320, 200, 24},
                      SequenceCase{"vga_mixed", SequenceKind::kMixed, 640, 480, 10},
                      SequenceCase{"small_random", SequenceKind::kRandom, 64, 48, 6},
                      SequenceCase{"tiny_mixed", SequenceKind::kMixed, 2, 2, 30},
                      SequenceCase{"odd_height_mixed", SequenceKind::kMixed, 322, 201, 15},
                      SequenceCase{"unchanged", SequenceKind::kUnchanged, 100, 50, 5},
                      SequenceCase{"single_frame", SequenceKind::kSmooth, 320, 200, 1}),
    [](const ::testing::TestParamInfo<SequenceCase>& i) { return std::string(i.param.name); });

// Runs of three equal pixels: neither delta gains on them, the byte run does.
FlicBytes threes(uint32_t w, uint32_t h, uint8_t add) {
  // A different add shifts every value, so threes(w, h, 0) and threes(w, h, 1) differ at every
  // pixel and leave a delta nothing to skip.
  FlicBytes p(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t((x / 3) * 5 + y + add);
  return p;
}

// Each step lists the sub-chunk types expected for its frame. Frame 0 gets colours plus a byte run
// or a copy. An identical picture gets nothing, runs of threes get a byte run, random pictures get
// a copy, and a few changes on a random picture get a delta.
TEST(FlicWriter, PixelChunkFollowsTheChoiceRules) {
  struct Step {
    FlicBytes picture;
    std::vector<uint16_t> types;  // of the frame written for it
  };
  struct Case {
    const char* name;
    uint32_t w, h;
    std::vector<Step> steps;
  };
  const auto smooth = [](uint32_t w, uint32_t h, uint32_t t) { return test::smooth_picture(w, h, t); };
  // For the same kind of change, the 320x200 case expects kDeltaFli and the 640x480 case expects
  // kDeltaFlc.
  const std::vector<Case> cases = {
      {"classic",
       320,
       200,
       {{smooth(320, 200, 0), {kColor256, kByteRun}},
        {smooth(320, 200, 1), {kDeltaFli}},
        {smooth(320, 200, 1), {}},
        {threes(320, 200, 0), {kByteRun}},
        {threes(320, 200, 1), {kByteRun}},
        {test::random_picture(320, 200, 1), {kCopy}},
        {test::random_picture(320, 200, 2), {kCopy}},
        {test::sparse_change(test::random_picture(320, 200, 2), 320, 200, 1, 20), {kDeltaFli}}}},
      {"other_size",
       640,
       480,
       {{smooth(640, 480, 0), {kColor256, kByteRun}},
        {smooth(640, 480, 1), {kDeltaFlc}},
        {smooth(640, 480, 1), {}},
        {threes(640, 480, 1), {kByteRun}},
        {test::random_picture(640, 480, 1), {kCopy}},
        {test::sparse_change(test::random_picture(640, 480, 1), 640, 480, 1, 20), {kDeltaFlc}}}},
      {"random_start", 64, 8, {{test::random_picture(64, 8, 3), {kColor256, kCopy}}}},
  };
  // Every frame uses one palette, so only frame 0 carries kColor256.
  const FlicRgb pal = test::test_palette(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.file("choice.flc");
    // A positive period, which the header test treats as milliseconds.
    auto w = FlicWriter::Create(path, c.w, c.h, 5000);
    ASSERT_TRUE(w);
    for (size_t i = 0; i < c.steps.size(); ++i) ASSERT_TRUE(w->PutNext(c.steps[i].picture.data(), pal.data()));
    ASSERT_GT(w->Close(), 0u);
    const Layout l = walk(testing::read_bytes(path));
    ASSERT_TRUE(l.well_formed);
    // One frame chunk per step, plus the ring frame.
    ASSERT_EQ(l.chunks.size(), c.steps.size() + 1);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(l.chunks[i].types(), c.steps[i].types) << "frame " << i;
      if (c.steps[i].types.empty()) {
        // A frame with nothing to change is the bare 16-byte frame header.
        EXPECT_EQ(l.chunks[i].size, 16u) << "frame " << i;
      }
    }
    auto src = FlicSource::Open(path);
    ASSERT_TRUE(src);
    mediaio::Picture pic;
    // Whatever chunk was chosen, reading back must give each picture exactly.
    for (uint32_t i = 0; i < c.steps.size(); ++i) {
      ASSERT_TRUE(src->ReadFrame(i, &pic));
      EXPECT_EQ(pic.pixels, c.steps[i].picture) << "frame " << i;
    }
  }
}

// Palettes a, a, none, b, b go on an unchanging picture. Frames 1, 2 and 4 keep the palette in
// force and get no chunk, frame 3 gets the change, and the ring frame, frame 5, gets colours back
// to a. Only frame 0 has a pixel chunk.
TEST(FlicWriter, ColourChunksOnlyWhenThePaletteChanges) {
  testing::TempDir dir;
  const std::string path = dir.file("pal.flc");
  const FlicBytes pic = test::smooth_picture(32, 8, 0);
  const FlicRgb a = test::test_palette(1), b = test::retint(a, 10, 3, 2);
  auto w = FlicWriter::Create(path, 32, 8, -4000);
  ASSERT_TRUE(w);
  for (const FlicRgb* p : {&a, &a, static_cast<const FlicRgb*>(nullptr), &b, &b})
    ASSERT_TRUE(w->PutNext(pic.data(), p ? p->data() : nullptr));
  w->Close();
  const Layout l = walk(testing::read_bytes(path));
  ASSERT_TRUE(l.well_formed);
  ASSERT_EQ(l.chunks.size(), 6u);
  const std::vector<std::vector<uint16_t>> types = {{kColor256, kByteRun}, {}, {}, {kColor256}, {}, {kColor256}};
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(l.chunks[i].types(), types[i]) << "frame " << i;
  // The change carries the three entries only: one packet (skip 10, count 3).
  const std::vector<uint8_t>& change = l.chunks[3].chunks[0].data;
  // A 2-byte packet count, then the skip and count bytes, then 3 bytes for each of the 3 entries:
  // 4 + 9 bytes.
  ASSERT_GE(change.size(), 4u + 9u);
  // The packet count is little-endian and must be exactly 1.
  EXPECT_EQ(change[0] | (change[1] << 8), 1);
  EXPECT_EQ(change[2], 10);
  EXPECT_EQ(change[3], 3);
}

// A first frame of index 0 everywhere still gets its picture, and a palette of all black its colours.
TEST(FlicWriter, FirstFrameIsAlwaysWhole) {
  testing::TempDir dir;
  const std::string path = dir.file("black.flc");
  const FlicBytes black(16 * 4, 0);
  auto w = FlicWriter::Create(path, 16, 4, -6667);
  ASSERT_TRUE(w);
  // The first frame has no palette either, yet it still gets kColor256 and kByteRun.
  ASSERT_TRUE(w->PutNext(black.data(), nullptr));
  ASSERT_TRUE(w->PutNext(black.data(), nullptr));
  w->Close();
  const Layout l = walk(testing::read_bytes(path));
  ASSERT_EQ(l.chunks.size(), 3u);
  EXPECT_EQ(l.chunks[0].types(), (std::vector<uint16_t>{kColor256, kByteRun}));
  EXPECT_TRUE(l.chunks[1].chunks.empty());
  EXPECT_TRUE(l.chunks[2].chunks.empty());  // the ring frame has nothing to undo
}

// speed is the frame time in whole milliseconds: -6667 (in 1/100000 s) gives 66, -3337 gives 33
// and -50 gives 0, while a positive period is already in milliseconds. creator holds the period in
// negative 1/100000 s, so 40 becomes -4000 and 2000000 becomes -200000000. Only 320x200 gets
// aspect 6:5.
TEST(FlicWriter, HeaderFields) {
  struct Case {
    uint32_t w, h;
    int32_t period;
    uint32_t speed;
    int32_t creator;
    uint32_t aspect_x, aspect_y;
  };
  const std::vector<Case> cases = {
      {320, 200, -6667, 66, -6667, 6, 5},   // 15 frames a second
      {320, 240, -4000, 40, -4000, 1, 1},
      {640, 480, 40, 40, -4000, 1, 1},      // milliseconds
      {200, 320, -3337, 33, -3337, 1, 1},
      {320, 200, 2000000, 2000000, -200000000, 6, 5},
      {2, 2, -50, 0, -50, 1, 1},            // shorter than a millisecond
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.period));
    testing::TempDir dir;
    const std::string path = dir.file("h.flc");
    const FlicSequence s = test::make_sequence(SequenceKind::kSmooth, c.w, c.h, 3, 2);
    const uint64_t size = write_sequence(path, s, c.period);
    const Layout l = walk(testing::read_bytes(path));
    ASSERT_TRUE(l.well_formed);
    EXPECT_EQ(l.size, size);
    EXPECT_EQ(l.magic, kMagicFlc);
    EXPECT_EQ(l.frames, 3u);
    EXPECT_EQ(l.width, c.w);
    EXPECT_EQ(l.height, c.h);
    EXPECT_EQ(l.depth, 8u);
    EXPECT_EQ(l.flags, 3u);
    EXPECT_EQ(l.speed, c.speed);
    EXPECT_EQ(l.creator, c.creator);
    EXPECT_EQ(l.aspect_x, c.aspect_x);
    EXPECT_EQ(l.aspect_y, c.aspect_y);
    EXPECT_EQ(l.first, 128u);
    EXPECT_EQ(l.second, l.chunks.at(1).offset);
    auto src = FlicSource::Open(path);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->period(), c.creator);  // the exact period comes back
  }
}

// kMaxFlicFrames frames are taken. The header then holds 0xFFFF, and the walk finds 0x10000 frame
// chunks once the ring frame is counted.
TEST(FlicWriter, RefusesTheFrameAfter65535AndStaysValid) {
  testing::TempDir dir;
  const std::string path = dir.file("long.flc");
  auto w = FlicWriter::Create(path, 2, 2, -6667);
  ASSERT_TRUE(w);
  const FlicRgb pal = test::test_palette(4);
  uint8_t pic[4] = {0, 1, 2, 3};
  for (uint32_t i = 0; i < kMaxFlicFrames; ++i) {
    pic[0] = static_cast<uint8_t>(i >> 10);  // a change every 1024 frames
    // Only frame 0 passes a palette, and the last frame must still read back with it.
    ASSERT_TRUE(w->PutNext(pic, i == 0 ? pal.data() : nullptr)) << i;
  }
  EXPECT_FALSE(w->failed());
  const uint64_t before = w->size();
  // The last accepted frame had pic[0] = 65534 >> 10 = 63, so 0xEE is a real change and the
  // refusal comes from the frame count alone.
  pic[0] = 0xEE;
  EXPECT_FALSE(w->PutNext(pic, nullptr));
  EXPECT_TRUE(w->failed());
  // The refusal marks failed() but not write_failed(), and it adds no bytes.
  EXPECT_FALSE(w->write_failed());
  EXPECT_EQ(w->size(), before);
  EXPECT_EQ(w->frames(), kMaxFlicFrames);
  // Close after the refusal still finishes a file of the size it reports.
  const uint64_t size = w->Close();
  EXPECT_EQ(size, std::filesystem::file_size(path));

  const Layout l = walk(testing::read_bytes(path));
  ASSERT_TRUE(l.well_formed);
  EXPECT_EQ(l.frames, 0xFFFFu);
  EXPECT_EQ(l.chunks.size(), 0x10000u);
  auto src = FlicSource::Open(path);
  ASSERT_TRUE(src);
  mediaio::Picture out;
  ASSERT_TRUE(src->ReadFrame(kMaxFlicFrames - 1, &out));
  const uint8_t last[4] = {static_cast<uint8_t>((kMaxFlicFrames - 1) >> 10), 1, 2, 3};
  EXPECT_EQ(out.pixels, FlicBytes(last, last + 4));
  EXPECT_EQ(out.palette, pal);
}

// Refused: odd widths (321 and 1), zero sizes, width 16386, height 16385, period 0 and 21474837
// ms. 16384 x 1 at 21474836 ms is accepted: 21474836 × 100 = 2147483600 fits an int32 and 21474837
// × 100 does not, and the header test stores a positive period ×100.
TEST(FlicWriter, RefusesUnusableSizesAndPeriods) {
  testing::TempDir dir;
  struct Case {
    uint32_t w, h;
    int32_t period;
  };
  for (const Case& c : std::vector<Case>{{321, 200, -6667}, {1, 1, -6667}, {0, 10, -6667}, {10, 0, -6667},
                                         {16386, 2, -6667}, {2, 16385, -6667}, {320, 200, 0},
                                         {320, 200, 21474837}}) {
    std::string error;
    EXPECT_FALSE(FlicWriter::Create(dir.file("bad.flc"), c.w, c.h, c.period, &error)) << c.w << "x" << c.h;
    EXPECT_FALSE(error.empty());
    // A refused Create leaves no temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.flc.tmp")));
  }
  std::string error;
  // A missing directory makes Create fail with a message.
  EXPECT_FALSE(FlicWriter::Create(dir.file("missing/dir.flc"), 4, 4, -6667, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(FlicWriter::Create(dir.file("ok.flc"), 16384, 1, 21474836));
}

// An abandoned writer deletes its file; a closed one is refused further frames.
TEST(FlicWriter, AbandonedFileIsDeleted) {
  testing::TempDir dir;
  const std::string path = dir.file("gone.flc");
  const FlicBytes pic = test::smooth_picture(8, 8, 0);
  {
    // This writer is destroyed at the end of the block without Close.
    auto w = FlicWriter::Create(path, 8, 8, -6667);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->PutNext(pic.data(), nullptr));
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  auto w = FlicWriter::Create(path, 8, 8, -6667);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->PutNext(pic.data(), nullptr));
  const uint64_t size = w->Close();
  // A second Close returns the same size and leaves the file unchanged.
  EXPECT_EQ(w->Close(), size);
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_FALSE(w->PutNext(pic.data(), nullptr));
}

// Files may not grow past a limit while it is set (the signal that would end the process ignored).
class FileSizeLimit {
 public:
  // Lowers the soft file-size limit and ignores SIGXFSZ, so a write past the limit fails with an
  // error instead of ending the process. The hard limit keeps its old value.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  // Restores the old limit and signal handler, so the limit holds only inside its block.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

// A write that fails marks the writer, and closing leaves no file.
TEST(FlicWriter, FailedWritesLeaveNoFile) {
  testing::TempDir dir;
  const std::string path = dir.file("full.flc");
  bool refused = false;
  uint64_t closed = 1;
  {
    // Random 320x200 pictures are written as copies of 64000 bytes each, so 200000 bytes run out
    // within a few frames; the loop stops at 20 frames at most.
    const FileSizeLimit limit(200000);
    auto w = FlicWriter::Create(path, 320, 200, -6667);
    ASSERT_TRUE(w);
    for (uint32_t i = 0; i < 20 && !refused; ++i) {
      const FlicBytes pic = test::random_picture(320, 200, i);
      refused = !w->PutNext(pic.data(), nullptr);
    }
    EXPECT_TRUE(w->failed());
    EXPECT_TRUE(w->write_failed());
    // Close after a failed write returns 0 and removes the file.
    closed = w->Close();
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(closed, 0u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FlicWriter, EmptyAnimationIsJustTheHeader) {
  testing::TempDir dir;
  const std::string path = dir.file("empty.flc");
  auto w = FlicWriter::Create(path, 4, 4, -6667);
  ASSERT_TRUE(w);
  // With no frames, Close gives the 128-byte header alone and writes no ring frame.
  EXPECT_EQ(w->Close(), 128u);
  const Layout l = walk(testing::read_bytes(path));
  EXPECT_EQ(l.size, 128u);
  EXPECT_EQ(l.frames, 0u);
  EXPECT_TRUE(l.chunks.empty());
}

// .flc is added only when the last path part has no extension. A dot in a directory name does not
// count, and .FLC and .fli are kept.
TEST(FlicWriter, OutputNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"anim", "anim.flc"}, {"anim.FLC", "anim.FLC"}, {"dir.d/anim", "dir.d/anim.flc"},
      {"dir/anim.fli", "dir/anim.fli"}, {"./anim", "./anim.flc"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(FlicOutputName(in), out) << in;
}

}  // namespace
}  // namespace mox::flic
