/*
 * Tests the POSIX file layer: File share rules per OpenMode, refusals by file_open, positional
 * transfers with size, sync and I/O counts, times in 100-ns units, erase and rename result codes,
 * append, and descriptor ownership. Each test works in its own TempDir, using write_text and
 * read_text to set up and inspect contents.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file.hpp"
#include "support/temp_dir.hpp"

namespace {

using mox::platform::File;
using mox::platform::OpenMode;
using mox::testing::read_text;
using mox::testing::TempDir;
using mox::testing::write_text;

// The second open is tried while the first File is still open. Reads coexist with reads and
// read-write, an exclusive create blocks everything, and a shared create admits only readers.
TEST(PlatformFile, ShareRulesFollowTheOpenModes) {
  TempDir dir;
  const std::string name = dir.file("a");
  write_text(name, "keep");
  struct Case {
    OpenMode first, second;
    bool second_opens;
  } cases[] = {
      {OpenMode::kRead, OpenMode::kRead, true},
      {OpenMode::kRead, OpenMode::kReadWrite, true},
      {OpenMode::kRead, OpenMode::kCreateExclusive, false},
      {OpenMode::kRead, OpenMode::kCreateShared, false},
      {OpenMode::kCreateExclusive, OpenMode::kRead, false},
      {OpenMode::kCreateExclusive, OpenMode::kCreateShared, false},
      {OpenMode::kCreateShared, OpenMode::kRead, true},
      {OpenMode::kCreateShared, OpenMode::kCreateExclusive, false},
  };
  for (const Case& c : cases) {
    // The first File of the previous case has closed by now, so each case starts from a closed
    // file holding "keep".
    write_text(name, "keep");
    File first(name.c_str(), c.first);
    ASSERT_TRUE(first.is_open());
    File second(name.c_str(), c.second);
    EXPECT_EQ(second.is_open(), c.second_opens) << static_cast<int>(c.first) << " " << static_cast<int>(c.second);
    const bool created = c.first == OpenMode::kCreateExclusive || c.first == OpenMode::kCreateShared;
    // A refused create never empties the file.
    if (!second.is_open()) {
      // If the first open was itself a create, it emptied the file, so only a further change by
      // the refused second open would fail here.
      EXPECT_EQ(read_text(name), created ? "" : "keep");
    }
  }
}

// A missing file, a directory, a null path and an empty name all give -1.
TEST(PlatformFile, OpenRefusesMissingFilesAndDirectories) {
  TempDir dir;
  EXPECT_EQ(mox::platform::file_open(dir.file("missing").c_str(), OpenMode::kRead), -1);
  EXPECT_EQ(mox::platform::file_open(dir.path().c_str(), OpenMode::kRead), -1);
  EXPECT_EQ(mox::platform::file_open(nullptr, OpenMode::kRead), -1);
  EXPECT_EQ(mox::platform::file_open("", OpenMode::kCreateExclusive), -1);
}

// Writing at offset 10 leaves a 10-byte hole and makes the size 15. Reading 20 bytes from offset 8
// returns only bytes 8..14, so "hello" lands at buf+2 after two hole bytes. An offset of 2^63
// returns 0 bytes.
TEST(PlatformFile, PositionalTransfersAndSize) {
  TempDir dir;
  File f(dir.file("b").c_str(), OpenMode::kCreateExclusive);
  ASSERT_TRUE(f.is_open());
  EXPECT_EQ(mox::platform::file_write_at(f.fd(), "hello", 5, 10), 5u);
  uint64_t size = 0;
  ASSERT_TRUE(mox::platform::file_size(f.fd(), &size));
  EXPECT_EQ(size, 15u);
  char buf[20] = {};
  EXPECT_EQ(mox::platform::file_read_at(f.fd(), buf, 20, 8), 7u);  // short at the end
  EXPECT_EQ(std::string(buf + 2, 5), "hello");
  EXPECT_EQ(buf[0], 0);  // the hole reads as zeros
  EXPECT_EQ(mox::platform::file_read_at(f.fd(), buf, 4, 1ull << 63), 0u);  // unaddressable
  EXPECT_TRUE(mox::platform::file_sync(f.fd()));
  const auto before = mox::platform::io_counts();
  mox::platform::file_read_at(f.fd(), buf, 1, 0);
  EXPECT_EQ(mox::platform::io_counts().reads, before.reads + 1);
}

TEST(PlatformFile, TimesRoundTripInHundredNanosecondUnits) {
  TempDir dir;
  File f(dir.file("c").c_str(), OpenMode::kCreateExclusive);
  // 2001-09-09 01:46:40 UTC in 100-ns units since 1601.
  const uint64_t units = (1000000000ull + 11644473600ull) * 10000000ull + 1234500;
  // The expected stat seconds show the conversion removes the 11644473600 s between the epochs and
  // divides by 10^7. The 1234500 extra units still round-trip, so sub-second precision is kept,
  // and both mtime and atime are set.
  ASSERT_TRUE(mox::platform::file_set_time(f.fd(), units));
  uint64_t back = 0;
  ASSERT_TRUE(mox::platform::file_get_time(f.fd(), &back));
  EXPECT_EQ(back, units);
  struct stat st {};
  ASSERT_EQ(fstat(f.fd(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

// The destination comes first: file_rename(new, old). Erasing a missing file gives 1 and success
// gives 0. An existing target or a missing target directory gives 2. A missing source gives 1.
TEST(PlatformFile, EraseAndRenameResults) {
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  EXPECT_EQ(mox::platform::file_erase(a.c_str()), 1);
  write_text(a, "1");
  write_text(b, "2");
  EXPECT_EQ(mox::platform::file_rename(b.c_str(), a.c_str()), 2);
  EXPECT_EQ(mox::platform::file_rename(dir.file("x/y").c_str(), a.c_str()), 2);  // no such directory
  EXPECT_EQ(mox::platform::file_rename(dir.file("c").c_str(), dir.file("none").c_str()), 1);
  EXPECT_EQ(mox::platform::file_erase(b.c_str()), 0);
  EXPECT_EQ(mox::platform::file_rename(b.c_str(), a.c_str()), 0);
  EXPECT_EQ(read_text(b), "1");
  EXPECT_EQ(access(a.c_str(), F_OK), -1);
}

// Append creates the file on first use. It fails while an exclusive File holds the log, and when
// the path is a directory.
TEST(PlatformFile, AppendCreatesThenAppends) {
  TempDir dir;
  const std::string log = dir.file("log");
  EXPECT_TRUE(mox::platform::file_append(log.c_str(), "ab", 2));
  EXPECT_TRUE(mox::platform::file_append(log.c_str(), "cd", 2));
  EXPECT_EQ(read_text(log), "abcd");
  File exclusive(log.c_str(), OpenMode::kCreateExclusive);
  EXPECT_FALSE(mox::platform::file_append(log.c_str(), "x", 1));
  EXPECT_FALSE(mox::platform::file_append(dir.path().c_str(), "x", 1));
}

// The move leaves the source closed and transfers the same descriptor. After reset, F_GETFD
// failing on it proves it was closed.
TEST(PlatformFile, FileOwnsItsDescriptor) {
  TempDir dir;
  File f(dir.file("d").c_str(), OpenMode::kCreateExclusive);
  const int fd = f.fd();
  File moved(std::move(f));
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(moved.fd(), fd);
  moved.reset();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
}

}  // namespace
