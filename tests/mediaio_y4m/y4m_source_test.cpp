// YUV4MPEG2 streams from the test writer: every colour space and odd sizes against a per-pixel
// model, header fields, frame lines with fields, files read in any order, truncated and refused
// streams, and forward-only reading from memory, a pipe and standard input.
#include "mediaio/y4m/y4m_source.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "mediaio/y4m/dsp/yuv_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/y4m/y4m_writer.hpp"

namespace mox::y4m {
namespace {

// The picture a frame must give: each pixel from its own samples through the scalar pixel.
std::vector<uint8_t> model(const test::Y4mSpec& s, const std::vector<uint8_t>& planes) {
  // The planes hold width * height luma bytes, then cw * ch of U, then the same of V. cw is 0 for
  // mono, which maps each luma value through the grey pixel alone.
  uint32_t cw, ch;
  test::y4m_chroma_size(s, &cw, &ch);
  std::vector<uint8_t> out(size_t(s.width) * s.height * 4);
  const uint8_t* u = planes.data() + size_t(s.width) * s.height;
  const uint8_t* v = u + size_t(cw) * ch;
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      uint8_t* d = &out[(size_t(y) * s.width + x) * 4];
      const uint8_t l = planes[size_t(y) * s.width + x];
      if (cw == 0) {
        yuv_grey_pixel(l, d);
        continue;
      }
      // Chroma planes the same size as the picture are indexed directly; otherwise the position is
      // halved, so x = 5 reads column 2.
      const uint32_t cx = cw == s.width ? x : x / 2, cy = ch == s.height ? y : y / 2;
      yuv_pixel(l, u[cy * cw + cx], v[cy * cw + cx], d);
    }
  return out;
}

// Each frame's planes come from y4m_planes seeded with 1, 2 and so on, so the frames differ from
// each other.
test::Y4mSpec movie(uint32_t w, uint32_t h, const std::string& colour, uint32_t frames) {
  test::Y4mSpec s;
  s.width = w;
  s.height = h;
  s.colour = colour;
  for (uint32_t i = 0; i < frames; ++i) s.frames.push_back(test::y4m_planes(s, i + 1));
  return s;
}

TEST(Y4mSource, EveryColourSpaceAgainstTheModel) {
  const char* colours[] = {"420jpeg", "420paldv", "420mpeg2", "420", "", "422", "444", "mono"};
  const uint32_t sizes[][2] = {{1, 1}, {7, 5}, {33, 3}, {64, 2}, {97, 9}};
  for (const char* colour : colours)
    for (auto [w, h] : sizes)
      for (uint32_t mask : {0u, uint32_t(kCpuAllSimd)}) {
        SCOPED_TRACE(std::string(colour) + " " + std::to_string(w) + "x" + std::to_string(h) + " mask " + std::to_string(mask));
        ScopedCpuMask scoped(mask);
        const test::Y4mSpec spec = movie(w, h, colour, 3);
        const std::vector<uint8_t> bytes = test::build_y4m(spec);
        auto src = Y4mSource::OpenMemory(bytes);
        ASSERT_TRUE(src);
        EXPECT_EQ(src->width(), w);
        EXPECT_EQ(src->height(), h);
        EXPECT_EQ(src->frame_count(), 3u);
        EXPECT_EQ(src->source_bits(), 24u);
        mediaio::Picture pic;
        // Frames are read out of order from memory, then one past the end must fail.
        for (uint32_t i : {1u, 0u, 2u}) {
          ASSERT_TRUE(src->ReadFrame(i, &pic));
          EXPECT_FALSE(pic.indexed);
          EXPECT_EQ(pic.pitch(), 4 * w);
          EXPECT_EQ(pic.pixels, model(spec, spec.frames[i]));
        }
        EXPECT_FALSE(src->ReadFrame(3, &pic));
      }
}

TEST(Y4mSource, HeaderFields) {
  struct Case {
    std::string rate, aspect;
    char interlace;
    std::string extra;
    uint32_t num, den, anum, aden;
  };
  // 50:2 is reduced to 25:1. Rates that are missing, 0:0 or have a zero denominator give 0:0. An
  // interlace value of 0 writes no field and reads back as '?'.
  const Case cases[] = {
      {"30000:1001", "1:1", 'p', "", 30000, 1001, 1, 1},
      {"50:2", "128:117", 't', " XYSCSS=420JPEG XCOLORRANGE=LIMITED", 25, 1, 128, 117},
      {"", "", 0, " Zfuture=1", 0, 0, 0, 0},   // unknown fields are passed over
      {"0:0", "0:0", '?', "", 0, 0, 0, 0},     // no usable rate
      {"25:0", "", 'm', "", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate + c.extra);
    test::Y4mSpec spec = movie(4, 2, "420jpeg", 1);
    spec.rate = c.rate;
    spec.aspect = c.aspect;
    spec.interlace = c.interlace;
    spec.extra = c.extra;
    const std::vector<uint8_t> bytes = test::build_y4m(spec);
    auto src = Y4mSource::OpenMemory(bytes);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->rate().num, c.num);
    EXPECT_EQ(src->rate().den, c.den);
    EXPECT_EQ(src->header().aspect_num, c.anum);
    EXPECT_EQ(src->header().aspect_den, c.aden);
    EXPECT_EQ(src->header().interlace, c.interlace ? c.interlace : '?');
  }
}

TEST(Y4mSource, RefusesStreamsItCannotRead) {
  // A valid 12-byte frame (4 * 2 luma plus two 2-byte 4:2:0 chroma planes) follows each header, so
  // only the header is at fault. It must be refused in both random-access and sequential mode.
  const std::string heads[] = {
      "YUV4MPEG W4 H2\n",             // another magic
      "YUV4MPEG2W4 H2\n",
      "YUV4MPEG2 H2\n",               // no width
      "YUV4MPEG2 W4\n",
      "YUV4MPEG2 W0 H2\n",
      "YUV4MPEG2 W16385 H2\n",
      "YUV4MPEG2 W4 H99999999999\n",
      "YUV4MPEG2 W4x H2\n",
      "YUV4MPEG2 W4 H2 C420p10\n",    // more bits
      "YUV4MPEG2 W4 H2 C444alpha\n",
      "YUV4MPEG2 W4 H2 C411\n",
      "YUV4MPEG2 W4 H2 F30\n",        // malformed ratio
      "YUV4MPEG2 W4 H2",              // no end of line
  };
  for (const std::string& h : heads) {
    SCOPED_TRACE(h);
    std::vector<uint8_t> bytes(h.begin(), h.end());
    const std::string frame = "FRAME\n" + std::string(12, '\x80');
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    EXPECT_FALSE(Y4mSource::OpenMemory(bytes));
    EXPECT_FALSE(Y4mSource::OpenMemory(bytes, true));
  }
  std::vector<uint8_t> long_header = test::build_y4m(movie(4, 2, "420", 0));
  // Inserting kMaxHeaderLine 'x' bytes before the final newline pushes the header line past its
  // limit.
  long_header.insert(long_header.end() - 1, kMaxHeaderLine, 'x');
  EXPECT_FALSE(Y4mSource::OpenMemory(long_header));
}

TEST(Y4mSource, FrameLinesWithFieldsAndDamagedEnds) {
  test::Y4mSpec spec = movie(5, 3, "420mpeg2", 4);
  // Frame lines carry fields; the third has one 3000 bytes long.
  spec.frame_extra = {"", " Ib XA=1", " " + std::string(3000, 'y'), ""};
  std::vector<uint8_t> bytes = test::build_y4m(spec);
  for (bool sequential : {false, true}) {
    SCOPED_TRACE(sequential);
    auto src = Y4mSource::OpenMemory(bytes, sequential);
    ASSERT_TRUE(src);
    mediaio::Picture pic;
    for (uint32_t i = 0; i < 4; ++i) {
      ASSERT_TRUE(src->ReadFrame(i, &pic));
      EXPECT_EQ(pic.pixels, model(spec, spec.frames[i]));
    }
    EXPECT_FALSE(src->ReadFrame(4, &pic));
    EXPECT_EQ(src->frame_count(), 4u);
  }
  // A last frame cut short is not counted; a line that is not a frame's ends the stream there.
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
  EXPECT_EQ(Y4mSource::OpenMemory(cut)->frame_count(), 3u);
  test::Y4mSpec bad = spec;
  // "S" joined to FRAME makes a line that is not a frame line, so only frame 0 counts. The
  // sequential reader treats this as the end of the stream, not as damage.
  bad.frame_extra = {"", "S", "", ""};  // "FRAMES"
  const std::vector<uint8_t> bad_bytes = test::build_y4m(bad);
  EXPECT_EQ(Y4mSource::OpenMemory(bad_bytes)->frame_count(), 1u);
  auto seq = Y4mSource::OpenMemory(bad_bytes, true);
  mediaio::Picture pic;
  EXPECT_TRUE(seq->ReadFrame(0, &pic));
  EXPECT_FALSE(seq->ReadFrame(1, &pic));
  EXPECT_FALSE(seq->damaged());
  EXPECT_EQ(seq->frame_count(), 1u);
}

TEST(Y4mSource, SequentialReadsGoForwardOnly) {
  const test::Y4mSpec spec = movie(9, 4, "422", 5);
  const std::vector<uint8_t> bytes = test::build_y4m(spec);
  auto src = Y4mSource::OpenMemory(bytes, true);
  ASSERT_TRUE(src);
  EXPECT_TRUE(src->sequential());
  // A sequential source reports kUnknownFrameCount until a read past the end shows the count is 5.
  EXPECT_EQ(src->frame_count(), kUnknownFrameCount);
  mediaio::Picture pic;
  ASSERT_TRUE(src->ReadFrame(1, &pic));  // frame 0 is read and dropped
  EXPECT_EQ(pic.pixels, model(spec, spec.frames[1]));
  EXPECT_FALSE(src->ReadFrame(0, &pic));  // behind
  ASSERT_TRUE(src->ReadFrame(4, &pic));
  EXPECT_EQ(pic.pixels, model(spec, spec.frames[4]));
  EXPECT_FALSE(src->ReadFrame(5, &pic));
  EXPECT_EQ(src->frame_count(), 5u);
}

// Writes `bytes` into a pipe from another thread in small pieces; returns the read end.
int feed_pipe(const std::vector<uint8_t>& bytes, std::thread* writer) {
  // The read end is returned and the write end is closed once all bytes are written, so the reader
  // sees end of file. bytes is captured by reference and must outlive the thread, which the caller
  // joins.
  int fds[2];
  if (pipe(fds) != 0) return -1;
  *writer = std::thread([fd = fds[1], &bytes] {
    for (size_t at = 0; at < bytes.size();) {
      // Writes go in pieces of at most 777 bytes, so frames arrive split across reads.
      const ssize_t n = write(fd, bytes.data() + at, std::min<size_t>(777, bytes.size() - at));
      if (n <= 0) break;
      at += size_t(n);
    }
    close(fd);
  });
  return fds[0];
}

TEST(Y4mSource, ReadsFromAPipeAndFromStandardInput) {
  const test::Y4mSpec spec = movie(40, 30, "420jpeg", 3);
  const std::vector<uint8_t> bytes = test::build_y4m(spec);
  for (bool stdin_name : {false, true}) {
    SCOPED_TRACE(stdin_name);
    std::thread writer;
    const int fd = feed_pipe(bytes, &writer);
    ASSERT_GE(fd, 0);
    int saved = -1;
    std::unique_ptr<Y4mSource> src;
    if (stdin_name) {
      // Standard input is pointed at the pipe and "-" opens it. The original descriptor is kept
      // and put back after the reads.
      saved = dup(STDIN_FILENO);
      dup2(fd, STDIN_FILENO);
      src = Y4mSource::Open("-");
    } else {
      src = Y4mSource::OpenFd(fd);
    }
    ASSERT_TRUE(src);
    EXPECT_TRUE(src->sequential());
    mediaio::Picture pic;
    for (uint32_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(src->ReadFrame(i, &pic));
      EXPECT_EQ(pic.pixels, model(spec, spec.frames[i]));
    }
    EXPECT_FALSE(src->ReadFrame(3, &pic));
    // The writer is joined only after every frame and the end of file were read.
    writer.join();
    src.reset();
    if (stdin_name) {
      dup2(saved, STDIN_FILENO);
      close(saved);
    }
    close(fd);
  }
}

TEST(Y4mSource, NamedFilesAreRandomAccess) {
  testing::TempDir dir;
  const test::Y4mSpec spec = movie(17, 6, "444", 3);
  testing::write_bytes(dir.file("a.y4m"), test::build_y4m(spec));
  auto src = Y4mSource::Open(dir.file("a.y4m"));
  ASSERT_TRUE(src);
  EXPECT_FALSE(src->sequential());
  mediaio::Picture pic;
  for (uint32_t i : {2u, 0u, 1u}) {
    ASSERT_TRUE(src->ReadFrame(i, &pic));
    EXPECT_EQ(pic.pixels, model(spec, spec.frames[i]));
  }
  // A named file that does not exist must fail to open.
  EXPECT_FALSE(Y4mSource::Open(dir.file("missing.y4m")));
}

// This test is not disabled but skips itself unless MOX_WRITE_Y4M_CORPUS names a directory. Each
// seed has two frames, one with a field on its frame line, and a header field.
TEST(Y4mCorpus, WritesSeedFilesWhenAsked) {
  const char* env = std::getenv("MOX_WRITE_Y4M_CORPUS");
  if (!env) GTEST_SKIP() << "set MOX_WRITE_Y4M_CORPUS to write the fuzz seeds";
  const std::string dir = env;
  for (const char* colour : {"420jpeg", "422", "444", "mono"}) {
    test::Y4mSpec s = movie(5, 3, colour, 2);
    s.frame_extra = {"", " Ib"};
    s.extra = " XYSCSS=TEST";
    testing::write_bytes(dir + "/" + colour + ".y4m", test::build_y4m(s));
  }
}

}  // namespace
}  // namespace mox::y4m
