// The buffered bit file (see bitfile.hpp for the state of a handle).
//
// Transfers use positional reads and writes at the handle's own offset, so a seek never costs a
// system call: a seek inside the read buffer just moves the index, any other seek drops the buffer and
// the next read refills it from the new place. Runs at least as long as the buffer bypass it.
#include "foundation/bitfile/bitfile.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "moxtools/memory.h"
#include "platform/file.hpp"

namespace mox::bitfile {
namespace {

// Means "size not yet learned" in the size field, and is also the stored offset for a position the
// operating system cannot reach.
constexpr uint64_t kUnknown = ~uint64_t{0};

// close_descriptor leaves fd at -1, and every entry point tests this before touching the handle.
bool is_open(const MOXFILE* f) { return f != nullptr && f->fd >= 0; }

// Byte position the caller sees. When writing, it is the file offset of buf[0] plus the bytes
// waiting, and waiting bits are not counted. When reading, offset lies just past the buffered
// bytes, so the unread ones are subtracted, plus one more when a byte is partly consumed, because
// that byte has already left the buffer. Example: offset 4096, fill 4096, index 10, bits 3 gives
// 9.
uint64_t logical_pos(const MOXFILE* f) {
  if (f->mode == kWriting) return f->offset + f->index;
  return f->offset - (f->fill - f->index) - (f->bits != 0 ? 1 : 0);
}

// Offsets beyond what the operating system can address behave like a refused seek.
uint64_t checked_offset(uint64_t p) { return p > static_cast<uint64_t>(INT64_MAX) ? kUnknown : p; }

// The buffer is allocated on the first transfer, and cap 0 means unbuffered from the start. In
// writing mode, fill is kept equal to cap, as to_writing also does.
void ensure_buffer(MOXFILE* f) {
  if (f->cap == 0 || f->buf) return;
  f->buf = static_cast<uint8_t*>(moxmalloc(f->cap));
  if (!f->buf) {
    f->cap = f->fill = f->index = 0;  // work unbuffered from now on
    return;
  }
  if (f->mode == kWriting) f->fill = f->cap;
}

// Only grows a size already learned. An unknown size stays unknown, so learn_size will still ask
// the file system.
void note_written(MOXFILE* f, uint64_t end) {
  if (f->size != kUnknown && end > f->size) f->size = end;
}

// Writing: sends the waiting buffer bytes to the file.
void write_out(MOXFILE* f) {
  // With nothing waiting, no system call is made.
  if (f->index == 0) return;
  const size_t put = platform::file_write_at(f->fd, f->buf, f->index, f->offset);
  if (put < f->index) f->write_error = 1;
  note_written(f, f->offset + put);
  f->offset += f->index;  // positions stay as the caller computed them, even after an error
  f->index = 0;
}

// pad needs put_nb, which is defined further down.
uint32_t put_nb(MOXFILE* f, const uint8_t* src, uint32_t n);

// Writing: completes waiting bits with zero bits and writes that byte.
void pad(MOXFILE* f) {
  // The bits of acc above the waiting ones are zero, because put and put_bits_slow mask them. The
  // byte written is therefore the waiting bits followed by zero bits.
  if (f->bits == 0) return;
  const uint8_t b = static_cast<uint8_t>(f->acc);
  f->bits = 0;
  f->acc = 0;
  put_nb(f, &b, 1);
}

// Writing to reading: the waiting bits are padded and everything is written out, then reading starts
// at the position the writer had, which is the padded byte when there were waiting bits.
void to_reading(MOXFILE* f) {
  if (f->mode == kReading) return;
  // This position is taken before pad, so a padded byte is read back from its own position.
  const uint64_t c = logical_pos(f);
  pad(f);
  write_out(f);
  f->mode = kReading;
  f->offset = c;
  // The empty buffer forces the first read to refill from c, so bytes just written are read back
  // from the file.
  f->fill = f->index = 0;
  f->bits = 0;
  f->acc = 0;
}

// Reading to writing: the read buffer is dropped and writing starts at the reader's logical
// position. A partly read byte is therefore the next byte overwritten, and its bit offset is lost.
void to_writing(MOXFILE* f) {
  if (f->mode == kWriting) return;
  const uint64_t c = logical_pos(f);
  f->mode = kWriting;
  f->index = 0;
  f->fill = f->buf ? f->cap : 0;
  f->offset = c;
  f->bits = 0;
  f->acc = 0;
}

// Copies into the buffer while it has room. A run at least as long as the buffer, arriving when
// the buffer is empty, goes straight to the file. Bytes put into the buffer count as taken even if
// their later write fails.
uint32_t put_nb(MOXFILE* f, const uint8_t* src, uint32_t n) {
  if (!is_open(f) || n == 0) return 0;
  to_writing(f);
  ensure_buffer(f);
  uint32_t taken = 0;
  for (;;) {
    // Data is buffered only when the buffer already holds some or the whole run fits. With cap 0
    // this never holds, so every call writes directly.
    if (f->index < f->cap && (f->index > 0 || n <= f->cap)) {
      const uint32_t c = std::min(f->cap - f->index, n);
      std::memcpy(f->buf + f->index, src, c);
      f->index += c;
      src += c;
      n -= c;
      taken += c;
    }
    if (n == 0) return taken;
    write_out(f);
    // After a flush, a rest smaller than the buffer goes round again into the emptied buffer.
    // Example with cap 4096, index 4000 and n 200: 96 bytes fill the buffer, it is flushed, and
    // the other 104 bytes are buffered.
    if (n < f->cap) continue;
    const size_t put = platform::file_write_at(f->fd, src, n, f->offset);
    if (put < n) f->write_error = 1;
    note_written(f, f->offset + put);
    // The offset moves by the full n even after a short write, matching write_out.
    f->offset += n;
    return taken + static_cast<uint32_t>(put);
  }
}

// Reads ignoring the bit cursor; bytes that could not be read are delivered as zeros.
uint32_t get_nb(MOXFILE* f, uint8_t* dst, uint32_t n) {
  // Serves bytes from the buffer and refills it while the rest is smaller than the buffer. A
  // larger rest is read straight into dst, leaving the buffer empty. With cap 0, every read is
  // direct.
  if (!is_open(f) || n == 0) return 0;
  to_reading(f);
  ensure_buffer(f);
  uint32_t got = 0;
  for (;;) {
    const uint32_t c = std::min(n, f->fill - f->index);
    if (c) std::memcpy(dst, f->buf + f->index, c);
    f->index += c;
    dst += c;
    n -= c;
    got += c;
    if (n == 0) break;
    if (n < f->cap) {
      const size_t r = platform::file_read_at(f->fd, f->buf, f->cap, f->offset);
      f->fill = static_cast<uint32_t>(r);
      f->index = 0;
      f->offset += r;
      if (r == 0) break;  // end of the file
      // When a short refill cannot cover the rest, it is copied whole. index is set to r so that
      // logical_pos stays at the end of what was delivered.
      if (r < f->cap && n > r) {
        std::memcpy(dst, f->buf, r);
        f->index = static_cast<uint32_t>(r);
        dst += r;
        n -= static_cast<uint32_t>(r);
        got += static_cast<uint32_t>(r);
        break;  // a short refill means the end of the file
      }
      continue;
    }
    const size_t r = platform::file_read_at(f->fd, dst, n, f->offset);
    f->offset += r;
    f->fill = f->index = 0;
    dst += r;
    n -= static_cast<uint32_t>(r);
    got += static_cast<uint32_t>(r);
    break;
  }
  if (n) std::memset(dst, 0, n);
  return got;
}

// Reads through the bit cursor: with k bits of the current byte consumed, every byte delivered is
// made of the remaining 8 - k bits of one file byte and the low k bits of the next.
uint32_t get(MOXFILE* f, uint8_t* dst, uint32_t n) {
  if (!is_open(f) || n == 0) return 0;
  to_reading(f);
  // k is read before get_nb, which never touches bits or acc.
  const uint32_t k = f->bits;
  const uint32_t got = get_nb(f, dst, n);
  if (k != 0) {
    uint32_t a = f->acc >> k;
    uint32_t last = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t b = dst[i];
      // Example with k = 3 and acc = 0xA8: the first byte gets 0xA8 >> 3 = 0x15 as its low 5 bits
      // and the low 3 bits of the next file byte as its top 3. acc then holds the last file byte,
      // so 3 of its bits stay consumed.
      dst[i] = static_cast<uint8_t>((b << (8 - k)) | a);
      a = b >> k;
      last = b;
    }
    f->acc = last;
    // At the end of the file the partly read byte is used up: the cursor must not stay before the end.
    if (got < n) f->bits = f->acc = 0;
  }
  return got;
}

// Writes through the bit cursor.
uint32_t put(MOXFILE* f, const uint8_t* src, uint32_t n) {
  // Shifts every byte left by k and fills its low k bits with the waiting bits. The top k bits of
  // each source byte become the waiting bits for the next byte.
  if (!is_open(f) || n == 0) return 0;
  to_writing(f);
  const uint32_t k = f->bits;
  if (k == 0) return put_nb(f, src, n);
  // Shifted bytes go out in 256-byte chunks, so any count needs only this stack array.
  uint8_t chunk[256];
  uint32_t acc = f->acc, taken = 0;
  while (n > 0) {
    const uint32_t c = std::min<uint32_t>(n, sizeof chunk);
    for (uint32_t i = 0; i < c; ++i) {
      const uint32_t v = (static_cast<uint32_t>(src[i]) << k) | acc;
      chunk[i] = static_cast<uint8_t>(v);
      acc = (v >> 8) & 0xFF;
    }
    f->acc = acc;
    taken += put_nb(f, chunk, c);
    src += c;
    n -= c;
  }
  return taken;
}

// Maps any nonzero count into 1..32 modulo 32, with 32 for multiples of 32. For example, 33
// becomes 1 and 64 becomes 32.
uint32_t reduce_bits(uint32_t n) { return ((n - 1) & 31) + 1; }

// Reads n bits (1..32), lowest first. Whole bytes go through get, then the remaining r bits come
// from the partly read byte and, if it has too few left, from one more file byte.
uint32_t get_bits_slow(MOXFILE* f, uint32_t n) {
  uint8_t t[4] = {0, 0, 0, 0};
  // Multiples of 8 are plain little-endian byte reads through the bit cursor.
  if (n == 32 || n == 24 || n == 16 || n == 8) {
    get(f, t, n / 8);
    return load_le32(t);
  }
  const uint32_t whole_bytes = n > 24 ? 3 : n > 16 ? 2 : n > 8 ? 1 : 0;
  uint32_t whole = 0;
  if (whole_bytes) {
    get(f, t, whole_bytes);
    whole = load_le32(t);
  }
  const uint32_t s = whole_bytes * 8, r = n - s;
  const uint32_t k = f->bits;
  uint32_t a = k ? f->acc >> k : 0;
  const uint32_t m = k ? 8 - k : 0;
  // m is the number of unread bits left in the current byte. Example with k = 5 and r = 6: m is 3,
  // so a holds 3 bits, the new byte supplies 3 more, and bits becomes (5 + 6) & 7 = 3.
  if (m < r) {
    uint8_t b = 0;
    if (get_nb(f, &b, 1) == 1) {
      a |= static_cast<uint32_t>(b) << m;
      f->acc = b;
      f->bits = (k + r) & 7;
    } else {
      f->bits = f->acc = 0;  // end of the file: no partly read byte remains
    }
  } else {
    // This branch runs only with k > 0, because k = 0 gives m = 0 < r. Using exactly the remaining
    // bits finishes the byte.
    f->bits = k + r;
    if (f->bits == 8) {
      f->bits = 0;
      f->acc = 0;
    }
  }
  // The whole bytes fill the low s bits of the result, and the r new bits sit above them.
  return whole | ((a & ((1u << r) - 1)) << s);
}

// Writes n bits, lowest first. Whole bytes go through put, then the remaining r bits join the
// waiting ones. A completed byte is written out and any overflow stays waiting.
void put_bits_slow(MOXFILE* f, uint32_t value, uint32_t n) {
  uint8_t t[4];
  mox::store_le32(t, value);
  if (n == 32 || n == 24 || n == 16 || n == 8) {
    put(f, t, n / 8);
    return;
  }
  const uint32_t whole_bytes = n > 24 ? 3 : n > 16 ? 2 : n > 8 ? 1 : 0;
  if (whole_bytes) put(f, t, whole_bytes);
  const uint32_t r = n - whole_bytes * 8;
  const uint32_t k = f->bits;
  const uint32_t v = (((value >> (whole_bytes * 8)) & ((1u << r) - 1)) << k) | f->acc;
  // Example with k = 6 and r = 5: of the 11 bits, the low 8 go out as a byte and 3 stay in acc,
  // leaving bits at 3.
  if (k + r >= 8) {
    const uint8_t b = static_cast<uint8_t>(v);
    f->bits = (k + r) & 7;
    f->acc = (v >> 8) & 0xFF;
    put_nb(f, &b, 1);
  } else {
    f->acc = v;
    f->bits = k + r;
  }
}

// Asks the file system once and caches the answer. On failure the size stays kUnknown, the largest
// uint64_t value.
uint64_t learn_size(MOXFILE* f) {
  if (f->size == kUnknown) {
    uint64_t s;
    if (platform::file_size(f->fd, &s)) f->size = s;
  }
  return f->size;
}

// Moves the logical position and returns the old one. In writing mode, waiting bits and bytes are
// flushed first. In reading mode, the buffer is kept when p lies inside it.
uint64_t set_pos(MOXFILE* f, uint64_t p) {
  if (!is_open(f)) return 0;
  const uint64_t c = logical_pos(f);
  if (p == c) return c;
  if (f->mode == kWriting) {
    pad(f);
    write_out(f);
    f->offset = checked_offset(p);
  } else {
    // Needs unread bytes left in the buffer. Bytes before index still count, so a short backward
    // seek stays in the buffer.
    if (f->index < f->fill && f->offset - f->fill <= p && p < f->offset) {
      f->index = static_cast<uint32_t>(p - (f->offset - f->fill));
      f->bits = 0;
      return c;
    }
    f->fill = f->index = 0;
    f->offset = checked_offset(p);
  }
  f->bits = 0;
  f->acc = 0;
  return c;
}

uint64_t size(MOXFILE* f) {
  if (!is_open(f)) return 0;
  // Bytes still waiting in the buffer are not yet in the file-system size, so the larger of that
  // size and the logical position is returned.
  return std::max(learn_size(f), logical_pos(f));
}

// In writing mode, the waiting bits are padded into a byte. In reading mode, the rest of a partly
// read byte is skipped, so the position moves one byte on.
void byte_align(MOXFILE* f) {
  if (!is_open(f)) return;
  if (f->mode == kWriting) pad(f);
  f->bits = 0;
  f->acc = 0;
}

// Allocates the handle with the name copied right after it, so one free releases both. The buffer
// waits for the first transfer, and a negative buffer_size counts by its magnitude. Created files
// start in writing mode, opened ones in reading mode.
MOXFILE* open_handle(int32_t buffer_size, const char* name, platform::OpenMode mode) {
  if (!name) return nullptr;
  const size_t len = std::strlen(name);
  // Names over 1 MiB are refused, which keeps the allocation size within 32 bits.
  if (len > 1u << 20) return nullptr;
  MOXFILE* f = static_cast<MOXFILE*>(moxmalloc(static_cast<uint32_t>(sizeof(MOXFILE) + len + 1)));
  if (!f) return nullptr;
  std::memset(f, 0, sizeof(MOXFILE));
  f->name = reinterpret_cast<char*>(f + 1);
  std::memcpy(f->name, name, len + 1);
  f->fd = platform::file_open(name, mode);
  if (f->fd < 0) {
    moxfree(f);
    return nullptr;
  }
  // The negation is done in 64 bits, so INT32_MIN does not overflow.
  const int64_t magnitude = buffer_size < 0 ? -static_cast<int64_t>(buffer_size) : buffer_size;
  f->cap = static_cast<uint32_t>(magnitude);
  f->size = kUnknown;
  const bool creating = (mode == platform::OpenMode::kCreateExclusive || mode == platform::OpenMode::kCreateShared);
  f->mode = creating ? kWriting : kReading;
  return f;
}

}  // namespace

// Closes the file and frees the buffer but keeps the handle. Unlike MOXFileClose, it writes out no
// waiting bits or bytes.
void close_descriptor(MOXFILE* f) {
  if (!is_open(f)) return;
  platform::file_close(f->fd);
  f->fd = -1;
  moxfree(f->buf);
  f->buf = nullptr;
  f->cap = f->fill = f->index = 0;
  f->bits = f->acc = 0;
}

}  // namespace mox::bitfile

using namespace mox::bitfile;

extern "C" {

// Access values other than the two read modes give null.
MOX_API MOXFILE* MOXFileOpen(int32_t buffer_size, const char* name, int32_t access) {
  if (access == MOXFILE_READ) return open_handle(buffer_size, name, mox::platform::OpenMode::kRead);
  if (access == MOXFILE_READWRITE) return open_handle(buffer_size, name, mox::platform::OpenMode::kReadWrite);
  return nullptr;
}

MOX_API MOXFILE* MOXFileCreate(int32_t buffer_size, const char* name) {
  return open_handle(buffer_size, name, mox::platform::OpenMode::kCreateExclusive);
}

MOX_API MOXFILE* MOXFileCreateWithRead(int32_t buffer_size, const char* name) {
  return open_handle(buffer_size, name, mox::platform::OpenMode::kCreateShared);
}

// Waiting bits and bytes are written before closing. A handle already closed by close_descriptor
// is only freed.
MOX_API void MOXFileClose(MOXFILE* f) {
  if (!f) return;
  if (is_open(f)) {
    if (f->mode == kWriting) {
      pad(f);
      write_out(f);
    }
    mox::platform::file_close(f->fd);
    f->fd = -1;
  }
  moxfree(f->buf);
  moxfree(f);
}

MOX_API uint64_t MOXFileGetPos(MOXFILE* f) { return is_open(f) ? logical_pos(f) : 0; }

MOX_API uint64_t MOXFileSetPos(MOXFILE* f, uint64_t pos) { return set_pos(f, pos); }

MOX_API uint64_t MOXFileSize(MOXFILE* f) { return size(f); }

// A closed handle counts as at the end. With an unknown size, no position reaches kUnknown, so the
// answer is 0.
MOX_API uint32_t MOXFileAtEnd(MOXFILE* f) {
  if (!is_open(f)) return 1;
  return logical_pos(f) >= learn_size(f) ? 1 : 0;
}

// Same test set_pos uses for a buffered seek: reading mode, unread bytes left, and pos within the
// buffered span.
MOX_API uint32_t MOXFileIsInBuffer(MOXFILE* f, uint64_t pos) {
  if (!is_open(f) || f->mode != kReading || f->index >= f->fill) return 0;
  return (f->offset - f->fill <= pos && pos < f->offset) ? 1 : 0;
}

// In reading mode, this is the number of bits consumed of the current byte; in writing mode, the
// number of bits waiting.
MOX_API uint32_t MOXFileBitPos(MOXFILE* f) { return is_open(f) ? f->bits : 0; }

MOX_API uint32_t MOXFileGetNB(MOXFILE* f, void* dst, uint32_t count) {
  if (!dst) return 0;
  return get_nb(f, static_cast<uint8_t*>(dst), count);
}

MOX_API uint32_t MOXFileGet(MOXFILE* f, void* dst, uint32_t count) {
  if (!dst) return 0;
  return get(f, static_cast<uint8_t*>(dst), count);
}

// Past the end, get delivers a zero byte, so the result is 0.
MOX_API uint32_t MOXFileGet8(MOXFILE* f) {
  uint32_t v;
  if (!f) return 0;
  if (try_get8(f, &v)) return v;
  uint8_t b = 0;
  get(f, &b, 1);
  return b;
}

MOX_API uint32_t MOXFileGet16(MOXFILE* f) {
  uint32_t v;
  if (!f) return 0;
  if (try_get16(f, &v)) return v;
  uint8_t t[2] = {0, 0};
  get(f, t, 2);
  return mox::load_le16(t);
}

MOX_API uint32_t MOXFileGet32(MOXFILE* f) {
  uint32_t v;
  if (!f) return 0;
  if (try_get32(f, &v)) return v;
  uint8_t t[4] = {0, 0, 0, 0};
  get(f, t, 4);
  return mox::load_le32(t);
}

// n - 1 < 32 is an unsigned test, so only 1..32 reach the first fast path. Otherwise the count is
// reduced modulo 32 and the handle is switched to reading, then the fast path is retried before
// the slow path.
MOX_API uint32_t MOXFileGetBits(MOXFILE* f, uint32_t n) {
  uint32_t v;
  if (f && n - 1 < 32 && try_get_bits(f, n, &v)) return v;  // closed handles never pass this
  if (!is_open(f) || n == 0) return 0;
  n = reduce_bits(n);
  to_reading(f);
  if (try_get_bits(f, n, &v)) return v;
  return get_bits_slow(f, n);
}

MOX_API char* MOXFileGetLine(MOXFILE* f, char* dst, int32_t max) {
  if (!dst || max <= 0) return dst;
  dst[0] = '\0';
  if (max == 1 || !is_open(f)) return dst;
  to_reading(f);
  const uint64_t end = learn_size(f);
  int32_t stored = 0;
  // The loop stops at the size learned by learn_size, at max - 1 stored bytes, or after a newline.
  while (stored < max - 1 && is_open(f) && logical_pos(f) < end) {
    uint32_t b;
    if (!try_get8(f, &b)) b = MOXFileGet8(f);
    dst[stored++] = static_cast<char>(b);
    if (b == '\n') break;
  }
  while (stored > 0 && (dst[stored - 1] == '\n' || dst[stored - 1] == '\r')) --stored;
  dst[stored] = '\0';
  return dst;
}

MOX_API uint32_t MOXFilePutNB(MOXFILE* f, const void* src, uint32_t count) {
  if (!src) return 0;
  return put_nb(f, static_cast<const uint8_t*>(src), count);
}

MOX_API uint32_t MOXFilePut(MOXFILE* f, const void* src, uint32_t count) {
  if (!src) return 0;
  return put(f, static_cast<const uint8_t*>(src), count);
}

// Returns value unchanged in every case, even for a null handle.
MOX_API uint32_t MOXFilePut8(MOXFILE* f, uint32_t value) {
  if (!f) return value;
  if (try_put8(f, value)) return value;
  const uint8_t b = static_cast<uint8_t>(value);
  put(f, &b, 1);
  return value;
}

MOX_API uint32_t MOXFilePut16(MOXFILE* f, uint32_t value) {
  if (!f) return value;
  if (try_put16(f, value)) return value;
  const uint8_t t[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  put(f, t, 2);
  return value;
}

MOX_API uint32_t MOXFilePut32(MOXFILE* f, uint32_t value) {
  if (!f) return value;
  if (try_put32(f, value)) return value;
  uint8_t t[4];
  mox::store_le32(t, value);
  put(f, t, 4);
  return value;
}

MOX_API void MOXFilePutBits(MOXFILE* f, uint32_t value, uint32_t n) {
  // The mask is built from a 64-bit one, so n = 32 keeps all 32 bits without an undefined 32-bit
  // shift.
  if (f && n - 1 < 32 && try_put_bits(f, static_cast<uint32_t>(value & ((uint64_t{1} << n) - 1)), n)) return;
  if (!is_open(f) || n == 0) return;
  n = reduce_bits(n);
  value = static_cast<uint32_t>(value & ((uint64_t{1} << n) - 1));
  to_writing(f);
  // Writing mode and the buffer are set up before the fast path is retried.
  ensure_buffer(f);
  if (try_put_bits(f, value, n)) return;
  put_bits_slow(f, value, n);
}

// The flag is sticky: any short write sets it, and nothing shown clears it.
MOX_API uint32_t MOXFileWriteError(MOXFILE* f) { return f ? f->write_error : 0; }

MOX_API void MOXFileByteAlign(MOXFILE* f) { byte_align(f); }

// Byte-aligns, then moves to the next multiple of multiple. It seeks when the target lies inside
// the file, and otherwise seeks to the end and appends zeros. Example: multiple 16, position 37,
// 40-byte file gives target 48, so 8 zero bytes are written.
MOX_API void MOXFileAlign(MOXFILE* f, uint32_t multiple) {
  if (!is_open(f)) return;
  byte_align(f);
  if (multiple <= 1) return;
  const uint64_t p = logical_pos(f);
  const uint64_t r = p % multiple;
  if (r == 0) return;
  const uint64_t target = p + multiple - r;
  const uint64_t s = size(f);
  if (target <= s) {
    set_pos(f, target);
    return;
  }
  set_pos(f, s);
  static const uint8_t zeros[4096] = {};
  for (uint64_t left = target - s; left > 0 && is_open(f);) {
    const uint32_t c = static_cast<uint32_t>(std::min<uint64_t>(left, sizeof zeros));
    put_nb(f, zeros, c);
    left -= c;
  }
}

// In writing mode, waiting bits are padded and written, and hard also syncs to storage. In reading
// mode, only the partly read byte is dropped.
MOX_API void MOXFileFlush(MOXFILE* f, uint32_t hard) {
  if (!is_open(f)) return;
  if (f->mode == kWriting) {
    pad(f);
    write_out(f);
    if (hard) mox::platform::file_sync(f->fd);
  }
  f->bits = 0;
  f->acc = 0;
}

// Copies at most MOXFILE_NAME_FIELD - 1 characters into dst and terminates them. The full stored
// name is returned either way.
MOX_API const char* MOXFileGetName(MOXFILE* f, char* dst) {
  if (!is_open(f)) return nullptr;
  if (dst) {
    const size_t n = std::min<size_t>(std::strlen(f->name), MOXFILE_NAME_FIELD - 1);
    std::memcpy(dst, f->name, n);
    dst[n] = '\0';
  }
  return f->name;
}

// Returns the upper 32 bits of the platform's 64-bit time. MOXFileSetTime writes a stamp back into
// those bits with the low bits zero, so times round-trip at that granularity.
MOX_API uint32_t MOXFileGetTime(MOXFILE* f) {
  uint64_t units;
  if (!is_open(f) || !mox::platform::file_get_time(f->fd, &units)) return 0;
  return static_cast<uint32_t>(units >> 32);
}

MOX_API void MOXFileSetTime(MOXFILE* f, uint32_t stamp) {
  if (!is_open(f)) return;
  // Buffered bytes are written before the time is set, so no later flush of them follows the
  // change.
  MOXFileFlush(f, 0);
  mox::platform::file_set_time(f->fd, static_cast<uint64_t>(stamp) << 32);
}

MOX_API uint32_t MOXFileErase(const char* name) { return static_cast<uint32_t>(mox::platform::file_erase(name)); }

MOX_API uint32_t MOXFileRename(const char* new_name, const char* existing_name) {
  return static_cast<uint32_t>(mox::platform::file_rename(new_name, existing_name));
}

// Appends the text to the named file without opening a handle.
MOX_API void LogString(const char* name, const char* text) {
  if (!name || !text) return;
  mox::platform::file_append(name, text, std::strlen(text));
}

// Opens unbuffered only to ask the size. A failed open also gives 0.
MOX_API uint64_t moxfilesize(const char* name) {
  MOXFILE* f = MOXFileOpen(0, name, MOXFILE_READ);
  if (!f) return 0;
  const uint64_t s = MOXFileSize(f);
  MOXFileClose(f);
  return s;
}

}  // extern "C"
