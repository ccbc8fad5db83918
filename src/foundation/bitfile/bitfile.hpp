// The buffered bit file: record layout and inline fast paths for code inside the library.
//
// State of a handle (mode 0 = reading, 1 = writing):
//   reading: buf[0, fill) holds the file bytes [offset - fill, offset); buf[index] is the next byte to
//            hand out. While bits (k) is not 0, acc holds the byte at position pos, of which the low k
//            bits have been consumed; the byte after it is buf[index].
//            pos = offset - (fill - index) - (k != 0)
//   writing: buf[0, index) are bytes waiting to be written at offset; fill is the capacity once the
//            buffer exists (0 before, so that fill - index is always the room left). The low k bits of
//            acc are waiting bits not yet part of any byte (acc is 0 whenever k is 0).
//            pos = offset + index
// Bits run least significant first. Every read switches a writer to reading at pos (waiting bits are
// padded with zeros and written out first, so the read starts with the byte they completed); every
// write switches a reader to writing at pos, on a byte boundary (the rest of a partly read byte is
// overwritten from its first bit). Either switch leaves pos where it was.
//
// A handle whose descriptor is -1 is closed: every operation on it does nothing and reports the
// closed results; its buffer fields are all 0, so no fast path applies.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/endian.hpp"

#include "moxtools/bitfile.h"

struct MOXFILE {
  int fd;                // operating-system descriptor; -1 once closed
  uint32_t write_error;  // 1 once a write came up short; never cleared
  char* name;            // the full name as given (stored right after the record)
  uint8_t* buf;          // null until first needed; null throughout when cap is 0
  uint32_t cap;          // buffer capacity in bytes
  uint32_t fill;
  uint32_t index;
  uint64_t offset;
  uint64_t size;         // file size as last learned; all ones = not known
  uint32_t bits;         // 0..7
  uint32_t acc;
  uint32_t mode;         // 0 reading, 1 writing
};

namespace mox::bitfile {

constexpr uint32_t kReading = 0;
constexpr uint32_t kWriting = 1;

// Fast paths: byte-aligned access entirely inside the buffer. They return false when the general
// routine must run instead. The handle must not be null.
inline bool try_get8(MOXFILE* f, uint32_t* v) {
  if (f->mode != kReading || f->bits != 0 || f->index >= f->fill) return false;
  *v = f->buf[f->index++];
  return true;
}
inline bool try_get16(MOXFILE* f, uint32_t* v) {
  if (f->mode != kReading || f->bits != 0 || f->fill - f->index < 2) return false;
  *v = load_le16(f->buf + f->index);
  f->index += 2;
  return true;
}
inline bool try_get32(MOXFILE* f, uint32_t* v) {
  if (f->mode != kReading || f->bits != 0 || f->fill - f->index < 4) return false;
  *v = load_le32(f->buf + f->index);
  f->index += 4;
  return true;
}
inline bool try_put8(MOXFILE* f, uint32_t v) {
  if (f->mode != kWriting || f->bits != 0 || f->index >= f->fill) return false;
  f->buf[f->index++] = static_cast<uint8_t>(v);
  return true;
}
inline bool try_put16(MOXFILE* f, uint32_t v) {
  if (f->mode != kWriting || f->bits != 0 || f->fill - f->index < 2) return false;
  f->buf[f->index] = static_cast<uint8_t>(v);
  f->buf[f->index + 1] = static_cast<uint8_t>(v >> 8);
  f->index += 2;
  return true;
}
inline bool try_put32(MOXFILE* f, uint32_t v) {
  if (f->mode != kWriting || f->bits != 0 || f->fill - f->index < 4) return false;
  store_le32(f->buf + f->index, v);
  f->index += 4;
  return true;
}

// n in 1..32. Reads n bits when at least 4 buffered bytes follow the cursor, without data-dependent
// branches: the window holds the partly read byte (acc) below the next four buffered bytes, and a
// cursor with no partly read byte is treated as standing at the end of that byte (shift 8).
inline bool try_get_bits(MOXFILE* f, uint32_t n, uint32_t* out) {
  if (f->mode != kReading || f->fill - f->index < 4) return false;
  const uint64_t window = (static_cast<uint64_t>(load_le32(f->buf + f->index)) << 8) | (f->acc & 0xFF);
  const uint32_t shift = ((f->bits - 1) & 7) + 1;  // 1..8
  *out = static_cast<uint32_t>((window >> shift) & ((uint64_t{1} << n) - 1));
  const uint32_t end = shift + n;  // bits from the start of the window
  const uint32_t whole = end >> 3, rest = end & 7;
  f->index += whole - (rest == 0 ? 1 : 0);
  f->acc = static_cast<uint32_t>(window >> (8 * whole)) & 0xFF;
  f->bits = rest;
  return true;
}

// n in 1..32, value already masked to n bits. Writes when 4 bytes of room are left.
inline bool try_put_bits(MOXFILE* f, uint32_t value, uint32_t n) {
  if (f->mode != kWriting || f->fill - f->index < 4) return false;
  const uint64_t w = (static_cast<uint64_t>(value) << f->bits) | f->acc;
  const uint32_t total = f->bits + n, whole = total >> 3;
  store_le32(f->buf + f->index, static_cast<uint32_t>(w));  // bytes past `whole` are scratch
  f->index += whole;
  f->acc = static_cast<uint32_t>(w >> (8 * whole)) & 0xFF;
  f->bits = total & 7;
  return true;
}

// Byte values through the fast path, else through the exported routine.
inline uint32_t get8(MOXFILE* f) {
  uint32_t v;
  return try_get8(f, &v) ? v : MOXFileGet8(f);
}
inline uint32_t get16(MOXFILE* f) {
  uint32_t v;
  return try_get16(f, &v) ? v : MOXFileGet16(f);
}
inline uint32_t get32(MOXFILE* f) {
  uint32_t v;
  return try_get32(f, &v) ? v : MOXFileGet32(f);
}
inline uint32_t get_bits(MOXFILE* f, uint32_t n) {
  uint32_t v;
  if (n - 1 < 32 && try_get_bits(f, n, &v)) return v;
  return MOXFileGetBits(f, n);
}
inline void put8(MOXFILE* f, uint32_t v) {
  if (!try_put8(f, v)) MOXFilePut8(f, v);
}
inline void put16(MOXFILE* f, uint32_t v) {
  if (!try_put16(f, v)) MOXFilePut16(f, v);
}
inline void put32(MOXFILE* f, uint32_t v) {
  if (!try_put32(f, v)) MOXFilePut32(f, v);
}
inline void put_bits(MOXFILE* f, uint32_t value, uint32_t n) {
  if (n - 1 < 32 && try_put_bits(f, static_cast<uint32_t>(value & ((uint64_t{1} << n) - 1)), n)) return;
  MOXFilePutBits(f, value, n);
}

// Closes the descriptor but keeps the record, as if the file had gone away; for tests of the closed
// state. Pending data are dropped.
void close_descriptor(MOXFILE* f);

}  // namespace mox::bitfile

namespace mox {

struct MoxFileCloser {
  void operator()(MOXFILE* f) const { MOXFileClose(f); }
};
// Owning handle for C++ callers.
using MoxFilePtr = std::unique_ptr<MOXFILE, MoxFileCloser>;

}  // namespace mox
