/*
 * Exercises the MOXFILE buffered bit and byte file routines against real files in a per-test
 * temporary directory, most tests repeating with several buffer capacities so that tiny, odd and
 * large buffers all take part. Bits are packed lowest bit first into bytes, and byte positions
 * count only whole bytes. The tests cover mixing writes, bit writes, seeks and reads on one
 * handle, reads past the end, lines, logging, share rules between handles, long names, handles
 * without a descriptor, write errors, time stamps, erase and rename, the inline fast paths, and
 * reading from a pipe.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bitfile/bitfile.hpp"
#include "moxtools/bitfile.h"
#include "moxtools/memory.h"
#include "platform/file.hpp"
#include "support/temp_dir.hpp"

namespace {

using mox::testing::read_bytes;
using mox::testing::read_text;
using mox::testing::TempDir;
using mox::testing::write_bytes;
using mox::testing::write_text;

// Deterministic bytes; the (i >> 8) x 13 term makes every 256-byte block differ, so a read from a
// wrong offset shows up. For example, i = 0 gives 1 and i = 1 gives 8.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + 1);
  return v;
}

// Capacities 0 and 1 up to 4096, so each test runs with and without a useful buffer.
constexpr int32_t kCapacities[] = {0, 1, 3, 16, 4096};

class BitFile : public ::testing::Test {
 protected:
  TempDir dir_;
  // Initialised after `dir_` because members are built in declaration order.
  std::string name_ = dir_.file("f.bin");
};

// Bits are filled from the lowest end: 1 at bit 0, 0 at bit 1, and 101 at bits 2 to 4, which gives
// 10101 = 0x15.
TEST_F(BitFile, BitsOneZeroFiveThenAlignGiveTheByte0x15) {
  for (int32_t cap : kCapacities) {
    MOXFILE* f = MOXFileCreate(cap, name_.c_str());
    ASSERT_NE(f, nullptr);
    MOXFilePutBits(f, 1, 1);
    MOXFilePutBits(f, 0, 1);
    MOXFilePutBits(f, 5, 3);
    EXPECT_EQ(MOXFileGetPos(f), 0u);  // waiting bits are not counted
    EXPECT_EQ(MOXFileBitPos(f), 5u);
    MOXFileByteAlign(f);
    EXPECT_EQ(MOXFileGetPos(f), 1u);
    MOXFileClose(f);
    EXPECT_EQ(read_bytes(name_), std::vector<uint8_t>{0x15}) << cap;
  }
}

// 0xB5 is 10110101, so the first 3 bits read are 101 = 5. The next byte takes bits 3 to 10: 0xB5
// >> 3 = 0x16, and the low 3 bits of 0x6C shifted up by 5 give 0x80, so the result is 0x96. The
// bit offset stays at 3.
TEST_F(BitFile, ByteReadAfterThreeBitsIsShiftedAndKeepsTheBitCount) {
  write_bytes(name_, {0xB5, 0x6C, 0x11});
  for (int32_t cap : kCapacities) {
    MOXFILE* f = MOXFileOpen(cap, name_.c_str(), MOXFILE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MOXFileGetBits(f, 3), 0xB5u & 7);
    EXPECT_EQ(MOXFileGet8(f), ((0xB5u >> 3) | (0x6Cu << 5)) & 0xFF);
    EXPECT_EQ(MOXFileBitPos(f), 3u);
    EXPECT_EQ(MOXFileGetPos(f), 1u);
    MOXFileClose(f);
  }
}

// A count of 33 reads one bit and 64 reads a full 32 bits, while 0 reads nothing. After one bit of
// 0xFF, the next 32 bits are the little-endian word 0x55AA00FF shifted right by one, with bit 0 of
// 0x12 (zero) on top: 0x2AD5007F.
TEST_F(BitFile, GetBitsCountsModulo32AndZeroReadsNothing) {
  write_bytes(name_, {0xFF, 0x00, 0xAA, 0x55, 0x12, 0x34});
  MOXFILE* f = MOXFileOpen(16, name_.c_str(), MOXFILE_READ);
  EXPECT_EQ(MOXFileGetBits(f, 0), 0u);
  EXPECT_EQ(MOXFileBitPos(f), 0u);
  EXPECT_EQ(MOXFileGetPos(f), 0u);
  EXPECT_EQ(MOXFileGetBits(f, 33), 1u);  // one bit
  EXPECT_EQ(MOXFileBitPos(f), 1u);
  EXPECT_EQ(MOXFileGetBits(f, 64), 0x2AD5007Fu);  // 32 bits straddling five bytes
  MOXFileClose(f);
}

// After 3 bits the position still names byte 10; the position moves to 11 only once all 8 bits
// have been consumed.
TEST_F(BitFile, PositionCountsAPartlyReadByteAsNotPassed) {
  write_bytes(name_, pattern(20));
  for (int32_t cap : kCapacities) {
    MOXFILE* f = MOXFileOpen(cap, name_.c_str(), MOXFILE_READ);
    MOXFileSetPos(f, 10);
    MOXFileGetBits(f, 3);
    EXPECT_EQ(MOXFileGetPos(f), 10u);
    MOXFileGetBits(f, 5);
    EXPECT_EQ(MOXFileGetPos(f), 11u);
    EXPECT_EQ(MOXFileBitPos(f), 0u);
    MOXFileClose(f);
  }
}

// A size of -4096 gives the same 4096-byte buffer: after one byte, offset 4095 is buffered and
// 4096 is not.
TEST_F(BitFile, NegativeBufferSizeGivesTheSameBuffer) {
  write_bytes(name_, pattern(10000));
  for (int32_t size : {4096, -4096}) {
    MOXFILE* f = MOXFileOpen(size, name_.c_str(), MOXFILE_READ);
    EXPECT_EQ(MOXFileGet8(f), pattern(1)[0]);
    EXPECT_EQ(MOXFileIsInBuffer(f, 4095), 1u);
    EXPECT_EQ(MOXFileIsInBuffer(f, 4096), 0u);
    MOXFileClose(f);
  }
}

// 12 bytes still sit in the 16-byte buffer; the other 488 come in one direct read, so the read
// count rises by exactly one.
TEST_F(BitFile, LongReadsBypassTheBuffer) {
  const std::vector<uint8_t> data = pattern(1000);
  write_bytes(name_, data);
  MOXFILE* f = MOXFileOpen(16, name_.c_str(), MOXFILE_READ);
  EXPECT_EQ(MOXFileGet32(f), mox::load_le32(data.data()));  // fills the 16-byte buffer
  const uint64_t reads = mox::platform::io_counts().reads;
  std::vector<uint8_t> out(500);
  EXPECT_EQ(MOXFileGetNB(f, out.data(), 500), 500u);
  EXPECT_EQ(mox::platform::io_counts().reads, reads + 1);  // 12 from the buffer, 488 straight
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 4));
  EXPECT_EQ(MOXFileGetPos(f), 504u);
  MOXFileClose(f);
}

// The first byte loads 4096 bytes, so seeking to 100 needs no file read.
TEST_F(BitFile, SeekInsideTheReadBufferDoesNotTouchTheFile) {
  const std::vector<uint8_t> data = pattern(10000);
  write_bytes(name_, data);
  MOXFILE* f = MOXFileOpen(4096, name_.c_str(), MOXFILE_READ);
  MOXFileGet8(f);
  uint64_t reads = mox::platform::io_counts().reads;
  EXPECT_EQ(MOXFileSetPos(f, 100), 1u);
  EXPECT_EQ(MOXFileGet8(f), data[100]);
  EXPECT_EQ(mox::platform::io_counts().reads, reads);

  // Once byte 4095 has been read, the buffer no longer holds earlier offsets, and going back to
  // 100 costs one read.
  MOXFileSetPos(f, 4095);
  EXPECT_EQ(MOXFileGet8(f), data[4095]);  // buffer now fully consumed
  EXPECT_EQ(MOXFileIsInBuffer(f, 100), 0u);
  reads = mox::platform::io_counts().reads;
  MOXFileSetPos(f, 100);
  EXPECT_EQ(MOXFileGet8(f), data[100]);
  EXPECT_EQ(mox::platform::io_counts().reads, reads + 1);
  MOXFileClose(f);
}

TEST_F(BitFile, SizeCountsUnflushedBytes) {
  for (int32_t cap : kCapacities) {
    MOXFILE* f = MOXFileCreate(cap, name_.c_str());
    // A newly created file is empty, so it is at its end.
    EXPECT_EQ(MOXFileAtEnd(f), 1u);  // a fresh file
    const std::vector<uint8_t> data = pattern(10);
    MOXFilePutNB(f, data.data(), 10);
    // The returned 10 is the position before the seek (the seek test above got 1 the same way),
    // and the size includes bytes not yet flushed.
    EXPECT_EQ(MOXFileSetPos(f, 0), 10u);
    EXPECT_EQ(MOXFileSize(f), 10u);
    EXPECT_EQ(MOXFileAtEnd(f), 0u);
    MOXFileClose(f);
  }
}

// The 3 waiting bits become byte 0x05 when the seek happens, so reading from 1 yields 02 03 and
// then 04 05.
TEST_F(BitFile, ReadingBackWhatWasJustWrittenSwitchesModes) {
  for (int32_t cap : kCapacities) {
    MOXFILE* f = MOXFileCreate(cap, name_.c_str());
    MOXFilePut32(f, 0x04030201);
    MOXFilePutBits(f, 0x5, 3);
    MOXFileSetPos(f, 1);
    EXPECT_EQ(MOXFileGet16(f), 0x0302u);
    EXPECT_EQ(MOXFileGet16(f), 0x0504u);  // the waiting bits were padded and written
    EXPECT_EQ(MOXFileAtEnd(f), 1u);
    MOXFilePut8(f, 0xEE);  // a reader at the end switches back to writing
    MOXFileClose(f);
    EXPECT_EQ(read_bytes(name_), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xEE})) << cap;
  }
}

// Waiting bits written at `start` (inside the file or at its end), then one read without aligning
// first: the read starts with the byte the waiting bits complete, where the position said it was.
TEST_F(BitFile, ReadRightAfterBitsStartsWithTheCompletedByte) {
  using Read = uint32_t (*)(MOXFILE*);
  struct Case {
    uint64_t start;
    Read read;
    uint32_t value;
    uint64_t pos;  // after the read
    uint32_t bit_pos;
  };
  const Read get8 = [](MOXFILE* f) { return MOXFileGet8(f); };
  const Read get16 = [](MOXFILE* f) { return MOXFileGet16(f); };
  const Read get32 = [](MOXFILE* f) { return MOXFileGet32(f); };
  const Read bits3 = [](MOXFILE* f) { return MOXFileGetBits(f, 3); };
  const Read bits12 = [](MOXFILE* f) { return MOXFileGetBits(f, 12); };
  const Read nb2 = [](MOXFILE* f) {
    uint8_t t[2] = {0, 0};
    MOXFileGetNB(f, t, 2);
    return mox::load_le16(t);
  };
  const Case cases[] = {
      {1, get8, 0x05, 2, 0},   {1, get16, 0xEF05, 3, 0}, {1, get32, 0x0012EF05, 4, 0}, {1, bits3, 5, 1, 3},
      {1, bits12, 0xF05, 2, 4}, {1, nb2, 0xEF05, 3, 0},  {4, get8, 0x05, 5, 0},         {4, get16, 0x05, 5, 0},
      {4, bits3, 5, 4, 3},      {4, bits12, 0x005, 5, 0}, {4, nb2, 0x05, 5, 0},
  };
  const std::vector<uint8_t> data = {0xAB, 0xCD, 0xEF, 0x12};
  // Odd and negative capacities make the buffer edges fall at many points of the four-byte file.
  for (int32_t cap : {0, 1, 2, 3, 5, -7, 16, 4096}) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE("buffer " + std::to_string(cap) + " case " + std::to_string(i));
      MOXFILE* f = MOXFileCreate(cap, name_.c_str());
      ASSERT_NE(f, nullptr);
      // The first byte goes through the bit path and the rest through the block write, so both
      // paths must leave the same bytes.
      MOXFilePut8(f, data[0]);  // a byte through the bit cursor, the rest around it
      MOXFilePutNB(f, data.data() + 1, 3);
      MOXFileSetPos(f, c.start);
      MOXFilePutBits(f, 5, 3);
      EXPECT_EQ(MOXFileGetPos(f), c.start);
      EXPECT_EQ(MOXFileBitPos(f), 3u);
      EXPECT_EQ(c.read(f), c.value);
      EXPECT_EQ(MOXFileGetPos(f), c.pos);
      EXPECT_EQ(MOXFileBitPos(f), c.bit_pos);
      MOXFileClose(f);
      std::vector<uint8_t> expect = data;
      // Expected file: the data with byte `start` replaced by 0x05, grown by one when `start` is
      // its end.
      expect.resize(std::max<size_t>(expect.size(), c.start + 1));
      expect[c.start] = 0x05;
      EXPECT_EQ(read_bytes(name_), expect);
      // Each case then starts without an existing file.
      MOXFileErase(name_.c_str());
    }
  }
}

// Only 3 bytes exist: the count is 3, the remaining bytes of `out` are zeroed over the 0xCC fill,
// and later reads return 0 without moving past 3.
TEST_F(BitFile, ReadsPastTheEndDeliverZerosAndAShortCount) {
  write_bytes(name_, {1, 2, 3});
  for (int32_t cap : kCapacities) {
    MOXFILE* f = MOXFileOpen(cap, name_.c_str(), MOXFILE_READ);
    uint8_t out[8];
    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(MOXFileGetNB(f, out, 8), 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(MOXFileGet32(f), 0u);
    EXPECT_EQ(MOXFileGetBits(f, 13), 0u);
    EXPECT_EQ(MOXFileAtEnd(f), 1u);
    EXPECT_EQ(MOXFileGetPos(f), 3u);
    MOXFileClose(f);
  }
}

// A 7-byte buffer is smaller than the long line, and the CR before the LF is dropped. With max 6,
// five bytes are returned and the rest of that line comes on the next call.
TEST_F(BitFile, GetLine) {
  write_text(name_, "first\r\n\nthird line is long\nlast");
  MOXFILE* f = MOXFileOpen(7, name_.c_str(), MOXFILE_READ);
  char line[64];
  EXPECT_STREQ(MOXFileGetLine(f, line, 64), "first");
  EXPECT_STREQ(MOXFileGetLine(f, line, 64), "");
  EXPECT_STREQ(MOXFileGetLine(f, line, 6), "third");  // at most max - 1 bytes
  const uint64_t pos = MOXFileGetPos(f);
  line[0] = 'x';
  EXPECT_STREQ(MOXFileGetLine(f, line, 1), "");
  EXPECT_EQ(MOXFileGetPos(f), pos);  // nothing read
  line[0] = 'x';
  MOXFileGetLine(f, line, 0);  // no room at all: untouched
  EXPECT_EQ(line[0], 'x');
  EXPECT_STREQ(MOXFileGetLine(f, line, 64), " line is long");
  EXPECT_STREQ(MOXFileGetLine(f, line, 64), "last");
  EXPECT_STREQ(MOXFileGetLine(f, line, 64), "");  // end of the file
  MOXFileClose(f);
}

// Each call appends; an empty or null string, or a null name, leaves the log as it was.
TEST_F(BitFile, LogStringCreatesAndAppends) {
  const std::string log = dir_.file("log.txt");
  LogString(log.c_str(), "a");
  LogString(log.c_str(), "b");
  EXPECT_EQ(read_text(log), "ab");
  LogString(log.c_str(), "");
  LogString(log.c_str(), nullptr);
  LogString(nullptr, "x");
  EXPECT_EQ(read_text(log), "ab");
}

// While the file is held open by MOXFileCreate, LogString does not write to it.
TEST_F(BitFile, LogStringLeavesAnExclusivelyCreatedFileAlone) {
  MOXFILE* f = MOXFileCreate(16, name_.c_str());
  MOXFilePut8(f, 'x');
  LogString(name_.c_str(), "log");
  MOXFileClose(f);
  EXPECT_EQ(read_text(name_), "x");
}

// The waiting bit 1 becomes byte 0x01 at offset 5. Aligning to 16 then writes zeros up to 16, so
// the file grows to 16. Within the file, aligning only seeks: from 3 to the next multiple of 8. A
// multiple of 0 does nothing, and an already aligned position stays put.
TEST_F(BitFile, AlignPadsWithZerosOrSeeksInside) {
  MOXFILE* f = MOXFileCreate(4, name_.c_str());
  MOXFilePutNB(f, "abcde", 5);
  MOXFilePutBits(f, 1, 1);
  MOXFileAlign(f, 16);
  EXPECT_EQ(MOXFileGetPos(f), 16u);
  EXPECT_EQ(MOXFileSize(f), 16u);
  MOXFileSetPos(f, 3);
  MOXFileAlign(f, 8);  // inside the file: just a seek
  EXPECT_EQ(MOXFileGetPos(f), 8u);
  MOXFileAlign(f, 0);  // no multiple: nothing happens
  MOXFileAlign(f, 8);
  EXPECT_EQ(MOXFileGetPos(f), 8u);
  MOXFileClose(f);
  std::vector<uint8_t> expect = {'a', 'b', 'c', 'd', 'e', 1};
  expect.resize(16, 0);
  EXPECT_EQ(read_bytes(name_), expect);
}

// Modes 249 and 252 and directories are refused. Create fails while a reader is open and keeps the
// file; a READWRITE open may sit beside a reader. A file from Create blocks readers, while
// CreateWithRead lets readers in but still blocks another Create.
TEST_F(BitFile, OpenArgumentsAndShareRules) {
  EXPECT_EQ(MOXFileOpen(0, nullptr, MOXFILE_READ), nullptr);
  EXPECT_EQ(MOXFileOpen(0, dir_.file("missing").c_str(), MOXFILE_READ), nullptr);
  write_text(name_, "data");
  EXPECT_EQ(MOXFileOpen(0, name_.c_str(), 249), nullptr);
  EXPECT_EQ(MOXFileOpen(0, name_.c_str(), 252), nullptr);
  EXPECT_EQ(MOXFileOpen(0, dir_.path().c_str(), MOXFILE_READ), nullptr);  // a directory
  EXPECT_EQ(MOXFileCreate(0, nullptr), nullptr);

  MOXFILE* reader = MOXFileOpen(0, name_.c_str(), MOXFILE_READ);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(MOXFileCreate(0, name_.c_str()), nullptr);  // refused, and the file is not emptied
  EXPECT_EQ(read_text(name_), "data");
  MOXFILE* second = MOXFileOpen(0, name_.c_str(), MOXFILE_READWRITE);
  EXPECT_NE(second, nullptr);
  MOXFileClose(second);
  MOXFileClose(reader);

  MOXFILE* exclusive = MOXFileCreate(0, name_.c_str());
  ASSERT_NE(exclusive, nullptr);
  EXPECT_EQ(MOXFileSize(exclusive), 0u);  // replaced by an empty file
  EXPECT_EQ(MOXFileOpen(0, name_.c_str(), MOXFILE_READ), nullptr);
  MOXFileClose(exclusive);

  MOXFILE* shared = MOXFileCreateWithRead(0, name_.c_str());
  ASSERT_NE(shared, nullptr);
  MOXFILE* peek = MOXFileOpen(0, name_.c_str(), MOXFILE_READ);
  EXPECT_NE(peek, nullptr);
  MOXFileClose(peek);
  EXPECT_EQ(MOXFileCreate(0, name_.c_str()), nullptr);
  MOXFileClose(shared);
}

// Three nested 100-character directories make a path of over 300 characters. With a field, only
// MOXFILE_NAME_FIELD - 1 characters and a terminator are copied, yet the full name is still
// returned.
TEST_F(BitFile, LongNamesAreKeptInFull) {
  std::string name = dir_.path();
  for (int i = 0; i < 3; ++i) {
    name += "/" + std::string(100, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
  }
  name += "/file.bin";
  ASSERT_GT(name.size(), 300u);
  MOXFILE* f = MOXFileCreate(0, name.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(MOXFileGetName(f, nullptr)), name);
  char field[MOXFILE_NAME_FIELD + 16];
  std::memset(field, 'z', sizeof field);
  EXPECT_EQ(std::string(MOXFileGetName(f, field)), name);
  EXPECT_EQ(std::string(field), name.substr(0, MOXFILE_NAME_FIELD - 1));
  EXPECT_EQ(field[MOXFILE_NAME_FIELD], 'z');  // nothing written past the field
  MOXFileClose(f);
}

TEST_F(BitFile, ClosedAndNullHandlesAreHarmless) {
  MOXFILE* f = MOXFileCreate(16, name_.c_str());
  MOXFilePutNB(f, "abc", 3);
  // With its descriptor gone, the handle is then expected to act like null in every call below:
  // getters return 0, an empty name or line, and AtEnd 1.
  mox::bitfile::close_descriptor(f);
  for (MOXFILE* h : {f, static_cast<MOXFILE*>(nullptr)}) {
    uint8_t buf[4] = {9, 9, 9, 9};
    EXPECT_EQ(MOXFileGetPos(h), 0u);
    EXPECT_EQ(MOXFileSetPos(h, 5), 0u);
    EXPECT_EQ(MOXFileSize(h), 0u);
    EXPECT_EQ(MOXFileAtEnd(h), 1u);
    EXPECT_EQ(MOXFileBitPos(h), 0u);
    EXPECT_EQ(MOXFileIsInBuffer(h, 0), 0u);
    EXPECT_EQ(MOXFileGetNB(h, buf, 4), 0u);
    EXPECT_EQ(MOXFileGet(h, buf, 4), 0u);
    EXPECT_EQ(MOXFileGet8(h), 0u);
    EXPECT_EQ(MOXFileGet16(h), 0u);
    EXPECT_EQ(MOXFileGet32(h), 0u);
    EXPECT_EQ(MOXFileGetBits(h, 5), 0u);
    EXPECT_EQ(MOXFilePutNB(h, buf, 4), 0u);
    EXPECT_EQ(MOXFilePut(h, buf, 4), 0u);
    // Put32 returns the value passed in even when nothing can be written.
    EXPECT_EQ(MOXFilePut32(h, 7), 7u);
    MOXFilePutBits(h, 1, 3);
    MOXFileByteAlign(h);
    MOXFileAlign(h, 16);
    MOXFileFlush(h, 1);
    EXPECT_EQ(MOXFileGetName(h, nullptr), nullptr);
    EXPECT_EQ(MOXFileGetTime(h), 0u);
    MOXFileSetTime(h, 5);
    char line[8] = "x";
    EXPECT_STREQ(MOXFileGetLine(h, line, 8), "");
  }
  MOXFileClose(f);
  MOXFileClose(nullptr);
}

// On a read-only handle, writes are accepted into the buffer and counted; the failure shows only
// at flush, which sets the error flag while the position stays 2 and the file keeps its text.
TEST_F(BitFile, ShortWritesSetTheErrorFlag) {
  write_text(name_, "data");
  MOXFILE* f = MOXFileOpen(16, name_.c_str(), MOXFILE_READ);  // read only
  EXPECT_EQ(MOXFilePutNB(f, "xy", 2), 2u);  // buffered
  EXPECT_EQ(MOXFileWriteError(f), 0u);
  MOXFileFlush(f, 0);
  EXPECT_EQ(MOXFileWriteError(f), 1u);
  EXPECT_EQ(MOXFileGetPos(f), 2u);
  MOXFileClose(f);
  EXPECT_EQ(read_text(name_), "data");
}

TEST_F(BitFile, TimeStampsCarryOverBetweenFiles) {
  const std::string other = dir_.file("other.bin");
  write_text(name_, "a");
  write_text(other, "b");
  MOXFILE* a = MOXFileOpen(0, name_.c_str(), MOXFILE_READWRITE);
  MOXFILE* b = MOXFileOpen(0, other.c_str(), MOXFILE_READWRITE);
  const uint32_t now = MOXFileGetTime(a);
  // 100-ns units since 1601: the present is around 0x01DC_xxxx_xxxx_xxxx.
  const uint64_t expected = (static_cast<uint64_t>(time(nullptr)) + 11644473600ull) * 10000000ull;
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(expected >> 32), 2.0);
  const uint32_t stamp = now - 1000;
  MOXFileSetTime(a, stamp);
  EXPECT_EQ(MOXFileGetTime(a), stamp);
  MOXFileSetTime(b, MOXFileGetTime(a));
  EXPECT_EQ(MOXFileGetTime(b), stamp);
  MOXFileClose(a);
  MOXFileClose(b);
}

// Erase returns 0 when it removes a file, 1 when the file is missing, and 2 for a directory or
// null. Rename takes the new name first and the existing one second: it returns 1 when the source
// is missing and 2 when the target exists.
TEST_F(BitFile, EraseAndRename) {
  const std::string other = dir_.file("other.bin");
  const std::string third = dir_.file("third.bin");
  EXPECT_EQ(MOXFileErase(name_.c_str()), 1u);
  EXPECT_EQ(MOXFileErase(dir_.path().c_str()), 2u);  // not a file
  EXPECT_EQ(MOXFileErase(nullptr), 2u);
  write_text(name_, "one");
  write_text(other, "two");
  EXPECT_EQ(MOXFileRename(third.c_str(), dir_.file("missing").c_str()), 1u);
  EXPECT_EQ(MOXFileRename(other.c_str(), name_.c_str()), 2u);  // never replaces
  EXPECT_EQ(read_text(other), "two");
  EXPECT_EQ(MOXFileRename(third.c_str(), name_.c_str()), 0u);
  EXPECT_EQ(read_text(third), "one");
  EXPECT_EQ(MOXFileErase(third.c_str()), 0u);
  EXPECT_EQ(MOXFileErase(third.c_str()), 1u);
}

TEST_F(BitFile, MoxFileSize) {
  write_bytes(name_, pattern(12345));
  EXPECT_EQ(moxfilesize(name_.c_str()), 12345u);
  EXPECT_EQ(moxfilesize(dir_.file("missing").c_str()), 0u);
  // A missing file and a null name both give 0.
  EXPECT_EQ(moxfilesize(nullptr), 0u);
}

// The multiplier spreads the bits of i, and i % 33 covers every width from 0 to 32. The mask
// special-cases 32 because 1u << 32 is undefined.
TEST_F(BitFile, InlineFastPathsMatchTheExportedRoutines) {
  MOXFILE* f = MOXFileCreate(64, name_.c_str());
  for (uint32_t i = 0; i < 200; ++i) {
    mox::bitfile::put_bits(f, i * 2654435761u, i % 33);
    mox::bitfile::put8(f, i);
    mox::bitfile::put16(f, i * 3);
    mox::bitfile::put32(f, i * 5);
  }
  MOXFileSetPos(f, 0);
  for (uint32_t i = 0; i < 200; ++i) {
    const uint32_t n = i % 33;
    const uint32_t mask = n == 32 ? ~0u : (1u << n) - 1;
    ASSERT_EQ(mox::bitfile::get_bits(f, n), (i * 2654435761u) & mask) << i;
    ASSERT_EQ(mox::bitfile::get8(f), i & 0xFF);
    ASSERT_EQ(mox::bitfile::get16(f), (i * 3) & 0xFFFF);
    ASSERT_EQ(mox::bitfile::get32(f), i * 5);
  }
  MOXFileClose(f);
}

TEST_F(BitFile, ReadsFromAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "hello world", 11), 11);
  close(fds[1]);
  // The pipe is opened by path through /proc, so the source cannot seek.
  const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
  MOXFILE* f = MOXFileOpen(4, path.c_str(), MOXFILE_READ);
  ASSERT_NE(f, nullptr);
  uint8_t got[12] = {};
  EXPECT_EQ(MOXFileGet8(f), static_cast<uint32_t>('h'));
  // 12 bytes are asked for, but only the 10 left in the pipe come back.
  EXPECT_EQ(MOXFileGetNB(f, got, 12), 10u);
  EXPECT_EQ(std::memcmp(got, "ello world", 10), 0);
  MOXFileClose(f);
  close(fds[0]);
}

}  // namespace
