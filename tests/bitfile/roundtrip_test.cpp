// Random mixes of bit and byte reads and writes, seeks, alignment and flushes on real files with
// several buffer sizes, each checked step by step against a plain in-memory model of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "moxtools/bitfile.h"
#include "support/temp_dir.hpp"

namespace {

// The file as a byte array and a cursor. Reading: `next` is the next unread byte; while k bits of the
// byte before it are consumed, acc holds that byte. Writing: `pos` is where the next whole byte goes
// and the low k bits of acc are waiting.
struct Model {
  // The model's file contents. They grow only through raw_write, and any gap left by a seek past
  // the end is filled with zero bytes.
  std::vector<uint8_t> data;
  // The model starts in write mode. Mode changes only when a transfer of the other kind calls
  // to_read or to_write.
  bool writing = true;
  uint64_t next = 0, pos = 0;
  uint32_t k = 0, acc = 0;

  // In read mode a partly consumed byte has not been passed yet, so next=5 with k=3 gives position
  // 4. In write mode the waiting bits are not counted, so the position is pos.
  uint64_t get_pos() const { return writing ? pos : next - (k ? 1 : 0); }
  // A seek past the end counts toward the size even before any byte is written there. For example,
  // data of 6 bytes with pos=9 gives size 9.
  uint64_t size() const { return std::max<uint64_t>(data.size(), get_pos()); }
  // A partly read last byte is not the end. With 5 bytes, next=5 and k=3, the position is 4, so
  // at_end is false.
  bool at_end() const { return get_pos() >= data.size(); }

  void raw_write(uint8_t b) {
    // The resize zero-fills the gap. With 3 bytes and pos=6, the data becomes 7 bytes and bytes 3
    // to 5 are 0.
    if (pos >= data.size()) data.resize(pos + 1, 0);
    data[pos++] = b;
  }
  bool raw_read(uint8_t* b) {
    // Past the end the read yields 0, reports false, and next does not advance.
    if (next >= data.size()) {
      *b = 0;
      return false;
    }
    *b = data[next++];
    return true;
  }
  // Waiting bits go out as one byte with zero high bits. With no waiting bits nothing is written.
  void pad() {
    if (k) {
      const uint8_t b = static_cast<uint8_t>(acc);
      k = acc = 0;
      raw_write(b);
    }
  }
  // Reading starts where the writer stood: at the byte the padded waiting bits complete.
  void to_read() {
    // p is taken before pad moves pos on. With pos=4 and k=3, the padded byte lands at 4 and
    // reading starts at 4, so the reader sees that byte again.
    if (!writing) return;
    const uint64_t p = pos;
    pad();
    writing = false;
    next = p;
    k = acc = 0;
  }
  void to_write() {
    if (writing) return;
    // The write position is the read position. A partly read byte (next=5, k=3) will be
    // overwritten at 4, and its consumed bits are dropped with k and acc.
    pos = get_pos();
    writing = true;
    k = acc = 0;
  }
  // Whole bytes are read from next without touching k or acc. The result counts only the bytes
  // that existed, and the rest of d is zero.
  uint32_t get_nb(uint8_t* d, uint32_t n) {
    if (n == 0) return 0;  // an empty transfer changes nothing, not even the mode
    to_read();
    uint32_t got = 0;
    for (uint32_t i = 0; i < n; ++i) got += raw_read(&d[i]);
    return got;
  }
  // Reads bytes at the current bit offset. Each output byte takes the 8-kk unread high bits of the
  // previous byte plus the low kk bits of the next one.
  uint32_t get(uint8_t* d, uint32_t n) {
    if (n == 0) return 0;  // an empty transfer changes nothing, not even the mode
    to_read();
    const uint32_t kk = k;
    const uint32_t got = get_nb(d, n);
    if (kk) {
      uint32_t a = acc >> kk, last = 0;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t b = d[i];
        // Example with kk=3, acc=0xAB and next byte 0xCD: a=0x15, (0xCD<<5)|0x15 has low byte
        // 0xB5. acc then becomes 0xCD, and k stays 3.
        d[i] = static_cast<uint8_t>((b << (8 - kk)) | a);
        a = b >> kk;
        last = b;
      }
      acc = last;
      // On a short read the zeros from raw_read are not a real byte, so the partial state is
      // dropped.
      if (got < n) k = acc = 0;
    }
    return got;
  }
  // Writes whole bytes at pos while any waiting bits stay in acc. The model cannot fail a write,
  // so it always returns n.
  uint32_t put_nb(const uint8_t* s, uint32_t n) {
    if (n == 0) return 0;  // an empty transfer changes nothing, not even the mode
    to_write();
    for (uint32_t i = 0; i < n; ++i) raw_write(s[i]);
    return n;
  }
  // Each input byte is shifted left by k over the waiting bits. The low 8 bits go out, the top k
  // bits wait, and k is unchanged.
  uint32_t put(const uint8_t* s, uint32_t n) {
    if (n == 0) return 0;  // an empty transfer changes nothing, not even the mode
    to_write();
    for (uint32_t i = 0; i < n; ++i) {
      if (k == 0) {
        raw_write(s[i]);
      } else {
        // Example with k=3, acc=0x05 and s=0xFF: v=0x7FD, so 0xFD is written and acc becomes 0x07.
        const uint32_t v = (static_cast<uint32_t>(s[i]) << k) | acc;
        acc = (v >> 8) & 0xFF;
        raw_write(static_cast<uint8_t>(v));
      }
    }
    return n;
  }
  // A bit stream, least significant bit first.
  uint32_t get_bits(uint32_t n) {
    // Zero bits read nothing and leave the mode as it is.
    if (n == 0) return 0;
    // n is folded into 1..32. 32 stays 32, 33 gives 1 and 40 gives 8.
    n = ((n - 1) & 31) + 1;
    to_read();
    uint32_t v = 0;
    bool exhausted = false;
    for (uint32_t i = 0; i < n; ++i) {
      // A new byte is loaded only when none is partly consumed. A failed read loads 0, so the
      // remaining bits come back as zeros.
      if (k == 0) {
        uint8_t b;
        if (!raw_read(&b)) exhausted = true;
        acc = b;
      }
      v |= ((acc >> k) & 1u) << i;
      k = (k + 1) & 7;
    }
    // A finished byte or an exhausted file clears the bit state, so get_pos is next again. After
    // exhaustion next has not moved past the end.
    if (k == 0 || exhausted) k = acc = 0;
    return v;
  }
  void put_bits(uint32_t value, uint32_t n) {
    if (n == 0) return;
    // The same folding as get_bits. Bits fill acc from bit k, and only a full byte reaches data.
    n = ((n - 1) & 31) + 1;
    to_write();
    for (uint32_t i = 0; i < n; ++i) {
      acc |= ((value >> i) & 1u) << k;
      if (++k == 8) {
        const uint8_t b = static_cast<uint8_t>(acc);
        k = acc = 0;
        raw_write(b);
      }
    }
  }
  // Reads through get, so a bit offset is honoured. It takes at most max-1 bytes, stops after a
  // line feed or at the end of data, then strips trailing CR and LF, so "ab\r\n" gives "ab".
  std::string get_line(int32_t max) {
    if (max <= 1) return "";
    to_read();
    std::string line;
    while (static_cast<int32_t>(line.size()) < max - 1 && get_pos() < data.size()) {
      uint8_t b;
      get(&b, 1);
      line.push_back(static_cast<char>(b));
      if (b == '\n') break;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
  // Returns the position from before the move. A seek to the current position changes nothing and
  // keeps a partly used byte.
  uint64_t set_pos(uint64_t p) {
    const uint64_t c = get_pos();
    if (p == c) return c;
    if (writing) {
      // Waiting bits are padded out at the old position before the jump.
      pad();
      pos = p;
    } else {
      next = p;
    }
    k = acc = 0;
    return c;
  }
  // In write mode the waiting bits are padded out. In read mode dropping k moves the position from
  // next-1 to next, past the partly read byte.
  void byte_align() {
    if (writing) pad();
    k = acc = 0;
  }
  // Moves to the next multiple of m after byte alignment. Inside the file it seeks; beyond the end
  // it seeks to the end and writes zeros. Example: p=5, m=4, size 6 gives zeros at 6 and 7, and
  // the model ends in write mode.
  void align(uint32_t m) {
    byte_align();
    if (m <= 1) return;
    const uint64_t p = get_pos(), r = p % m;
    if (r == 0) return;
    const uint64_t target = p + m - r, s = size();
    if (target <= s) {
      set_pos(target);
      return;
    }
    set_pos(s);
    for (uint64_t i = s; i < target; ++i) {
      const uint8_t z = 0;
      put_nb(&z, 1);
    }
  }
};

// Pairs one real file with its model. cap goes to MOXFileCreate unchanged.
class Runner {
 public:
  Runner(int32_t cap, const std::string& name) : f_(MOXFileCreate(cap, name.c_str())), name_(name) {}
  ~Runner() { MOXFileClose(f_); }

  MOXFILE* f_;
  Model m_;
  std::string name_;
};

// Every random value for a step is drawn once, before the runner loop. All files therefore get the
// same operation with the same arguments, and position and bit offset are compared after each one.
void run_sequence(uint32_t seed, const mox::testing::TempDir& dir) {
  // The values include zero, one, tiny sizes and a negative value, besides ordinary buffer sizes.
  const int32_t caps[] = {0, 1, 2, 3, 5, 16, 64, -100, 4096};
  std::vector<std::unique_ptr<Runner>> runners;
  for (size_t i = 0; i < std::size(caps); ++i)
    runners.push_back(std::make_unique<Runner>(caps[i], dir.file("r" + std::to_string(seed) + "_" + std::to_string(i))));
  // ASSERT in a void function leaves only run_sequence. The test checks HasFatalFailure
  // afterwards.
  for (auto& r : runners) ASSERT_NE(r->f_, nullptr);

  std::mt19937 rng(seed);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int step = 0; step < 1500; ++step) {
    // Ops 16 to 20 fall to the default case, runs of bit fields. Odd ops write them and even ops
    // read them.
    const uint32_t op = pick(22);
    const uint32_t n = pick(41);
    const uint32_t value = static_cast<uint32_t>(rng());
    // One time in 8 the length is up to 299, otherwise up to 8.
    const uint32_t len = pick(8) == 0 ? pick(300) : pick(9);
    std::vector<uint8_t> bytes(len);
    // One byte in 16 is a line feed, so get_line finds line ends.
    for (auto& b : bytes) b = pick(16) == 0 ? '\n' : static_cast<uint8_t>(rng());
    // Up to 11 bytes past the end. Runner 0's size stands for all, since every model has had the
    // same operations.
    const uint64_t target = pick(static_cast<uint32_t>(runners[0]->m_.size() + 12));
    const uint32_t multiple = 1 + pick(24);
    // For op 21: bit writes and reads of every kind in turn, never aligned in between.
    struct Mixed {
      // kind 0 and 1 write bits, so writes come twice as often. kind 2 reads bits, 3 reads 8 bits,
      // 4 reads bytes with get, and the rest use get_nb.
      uint32_t kind, n, value;
    };
    std::vector<Mixed> mixed(12);
    for (auto& x : mixed) x = {pick(6), 1 + pick(13), static_cast<uint32_t>(rng())};

    for (auto& r : runners) {
      MOXFILE* f = r->f_;
      Model& m = r->m_;
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(op) + " " +
                   r->name_);
      std::vector<uint8_t> a(len), b(len);
      switch (op) {
        case 0: MOXFilePutBits(f, value, n); m.put_bits(value, n); break;
        case 1: ASSERT_EQ(MOXFileGetBits(f, n), m.get_bits(n)); break;
        case 2: ASSERT_EQ(MOXFilePutNB(f, bytes.data(), len), m.put_nb(bytes.data(), len)); break;
        case 3: ASSERT_EQ(MOXFilePut(f, bytes.data(), len), m.put(bytes.data(), len)); break;
        case 4:
          ASSERT_EQ(MOXFileGetNB(f, a.data(), len), m.get_nb(b.data(), len));
          ASSERT_EQ(a, b);
          break;
        case 5:
          ASSERT_EQ(MOXFileGet(f, a.data(), len), m.get(b.data(), len));
          ASSERT_EQ(a, b);
          break;
        case 6: {
          uint8_t t[4];
          uint32_t expect = 0;
          // The low two bits give the width: 0 gives 1, 1 gives 2, and 2 or 3 give 4.
          const uint32_t width = (value & 3) == 0 ? 1 : (value & 3) == 1 ? 2 : 4;
          std::memset(t, 0, 4);
          m.get(t, width);
          // The model's bytes are assembled little-endian. {0x34, 0x12} with width 2 gives 0x1234.
          for (uint32_t i = 0; i < width; ++i) expect |= static_cast<uint32_t>(t[i]) << (8 * i);
          const uint32_t got = width == 1 ? MOXFileGet8(f) : width == 2 ? MOXFileGet16(f) : MOXFileGet32(f);
          ASSERT_EQ(got, expect);
          break;
        }
        case 7: {
          const uint32_t width = (value & 3) == 0 ? 1 : (value & 3) == 1 ? 2 : 4;
          uint8_t t[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
          m.put(t, width);
          // Each put is expected to return the full value passed in, not just the bytes written.
          ASSERT_EQ(width == 1 ? MOXFilePut8(f, value) : width == 2 ? MOXFilePut16(f, value) : MOXFilePut32(f, value),
                    value);
          break;
        }
        case 8:
        // Two op numbers map to a seek, so seeks come twice as often.
        case 9: ASSERT_EQ(MOXFileSetPos(f, target), m.set_pos(target)); break;
        case 10: MOXFileByteAlign(f); m.byte_align(); break;
        case 11: MOXFileAlign(f, multiple); m.align(multiple); break;
        // The model treats a flush like a byte alignment.
        case 12: MOXFileFlush(f, 0); m.byte_align(); break;
        case 13: ASSERT_EQ(MOXFileSize(f), m.size()); break;
        case 14: ASSERT_EQ(MOXFileAtEnd(f), m.at_end() ? 1u : 0u); break;
        case 15: {
          // Lines: the random bytes hold line feeds now and then; the maximum is often small.
          const int32_t max = static_cast<int32_t>(len % 40);
          std::vector<char> line(std::max(max, 1), '\x7F');
          MOXFileGetLine(f, line.data(), max);
          if (max > 0) {
            ASSERT_EQ(std::string(line.data()), m.get_line(max).c_str());
          }
          break;
        }
        case 21:
          for (const Mixed& x : mixed) {
            uint8_t t[4] = {0, 0, 0, 0}, u[4] = {0, 0, 0, 0};
            const uint32_t width = 1 + x.value % 4;
            switch (x.kind) {
              case 0:
              case 1: MOXFilePutBits(f, x.value, x.n); m.put_bits(x.value, x.n); break;
              case 2: ASSERT_EQ(MOXFileGetBits(f, x.n), m.get_bits(x.n)); break;
              case 3:
                m.get(t, 1);
                ASSERT_EQ(MOXFileGet8(f), uint32_t{t[0]});
                break;
              case 4:
                ASSERT_EQ(MOXFileGet(f, t, width), m.get(u, width));
                ASSERT_EQ(std::memcmp(t, u, 4), 0);
                break;
              default:
                ASSERT_EQ(MOXFileGetNB(f, t, width), m.get_nb(u, width));
                ASSERT_EQ(std::memcmp(t, u, 4), 0);
                break;
            }
            ASSERT_EQ(MOXFileGetPos(f), m.get_pos()) << "mixed kind " << x.kind;
            // The bit offset is compared in both modes, so the model's k must follow MOXFileBitPos
            // for reading and writing alike.
            ASSERT_EQ(MOXFileBitPos(f), m.k) << "mixed kind " << x.kind;
          }
          break;
        default:
          // Runs of small bit fields, as entropy coders use them.
          for (int i = 0; i < 12; ++i) {
            // Widths 1 to 13. For example, value=0 and i=2 gives 1+14%13=2.
            const uint32_t bits = 1 + (value + 7 * i) % 13;
            if (op & 1) {
              // value*(i+1) wraps modulo 2^32, and only the low bits bits are written.
              MOXFilePutBits(f, value * (i + 1), bits);
              m.put_bits(value * (i + 1), bits);
            } else {
              ASSERT_EQ(MOXFileGetBits(f, bits), m.get_bits(bits));
            }
          }
          break;
      }
      ASSERT_EQ(MOXFileGetPos(f), m.get_pos()) << "len " << len << " n " << n << " k " << m.k << " writing " << m.writing << " size " << m.data.size() << " next " << m.next << " pos " << m.pos;
      ASSERT_EQ(MOXFileBitPos(f), m.k);
    }
  }
  for (auto& r : runners) {
    // f_ is cleared after the close, so the Runner destructor gets a null pointer.
    MOXFileClose(r->f_);
    r->f_ = nullptr;
    r->m_.to_read();  // closing pads waiting bits
    ASSERT_EQ(mox::testing::read_bytes(r->name_), r->m_.data) << r->name_;
  }
}

// Seeds 1 to 12 give twelve different sequences. The loop stops at the first fatal failure, since
// an ASSERT only leaves run_sequence.
TEST(BitFileRoundTrip, RandomMixesMatchTheModel) {
  mox::testing::TempDir dir;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    run_sequence(seed, dir);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
