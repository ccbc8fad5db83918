// How frame data reach memory: a byte source (a file descriptor or a memory image) and the
// read-ahead ring that sits between the file and the frame buffer.
//
// Ring invariants: the ring holds `held` bytes of frame data starting at ring index `rp`, which is
// frame-data offset `pos`; they run up to the logical end `lend` and continue at index 0 when they
// wrap. Every load into the ring is one whole 4096-byte block of the file, aligned to the file's
// 4096-byte boundaries (except the single partial block that brings the stream onto a boundary),
// so loads never straddle two blocks. The ring is `capacity + 4096` bytes so that a block written
// at any index below `capacity` fits; the write index wraps to 0 once it reaches `capacity`.
// An empty ring restarts at index 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kivo/audio/buffer.hpp"

namespace mox::kivo {

inline constexpr uint32_t kRingBlock = 4096;

// Where the Kivo data come from. Offsets are relative to the first byte of the Kivo data.
class ByteSource {
 public:
  ByteSource() = default;
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // A descriptor positioned at the Kivo data; `owned` descriptors are closed by close_file().
  bool open_fd(int fd, bool owned);
  void open_memory(const uint8_t* data, size_t size);

  // Reads up to n bytes at `offset`; returns the bytes read (fewer at the end or on error).
  size_t read_at(uint64_t offset, uint8_t* dst, size_t n) const;
  // Bytes of Kivo data the source holds (from the Kivo data start to the end of the file).
  uint64_t size() const { return size_; }
  // File position of Kivo-data offset `offset` (for block alignment).
  uint64_t file_position(uint64_t offset) const { return start_ + offset; }
  const uint8_t* memory() const { return mem_; }
  int fd() const { return fd_; }
  // Closes a descriptor the library opened; a caller's descriptor is only forgotten.
  void close_file();

 private:
  int fd_ = -1;
  bool owned_ = false;
  uint64_t start_ = 0;
  uint64_t size_ = 0;
  const uint8_t* mem_ = nullptr;
};

// Reading statistics, in milliseconds and bytes.
struct ReadStats {
  uint64_t fg_bytes = 0, bg_bytes = 0;
  uint64_t fg_time = 0, bg_time = 0;
  uint32_t highest_fill = 0;
};

class RingReader {
 public:
  // `data_offset`: where the frame data start in the source; `total`: frame data bytes.
  bool init(ByteSource* src, uint64_t data_offset, uint64_t total, uint32_t capacity,
            MemoryMeter* meter);
  uint32_t capacity() const { return capacity_; }
  uint32_t held() const { return held_; }
  uint64_t position() const { return pos_; }

  // Simulated read speed in bytes per second (0: none).
  void set_speed(uint32_t bytes_per_second) { speed_ = bytes_per_second; }
  // When false, reads are not counted (reads made while opening).
  void set_counting(bool on) { counting_ = on; }

  // Reads n bytes at the current position into dst. False when the source ended first.
  bool read(uint8_t* dst, uint32_t n, ReadStats& stats);
  // Moves to frame-data offset `offset`: inside the ring when it holds it, else the ring is
  // emptied and the rest of the file block at `offset` is loaded.
  void seek(uint64_t offset, ReadStats& stats);
  // Loads up to the next 4096-byte boundary of the file (used once after opening).
  void align(ReadStats& stats);
  // One background step: loads one 4096-byte block when there is room and data left. Returns the
  // bytes loaded.
  uint32_t background_step(ReadStats& stats);

 private:
  size_t physical_read(uint64_t offset, uint8_t* dst, size_t n, ReadStats& stats, bool background);
  void consume(uint32_t n);
  void empty();

  ByteSource* src_ = nullptr;
  uint64_t data_offset_ = 0;
  uint64_t total_ = 0;
  CountedBuffer ring_;
  uint32_t capacity_ = 0;
  uint32_t rp_ = 0, wp_ = 0, held_ = 0, lend_ = 0;
  uint64_t pos_ = 0;
  uint32_t speed_ = 0;
  bool counting_ = true;
};

}  // namespace mox::kivo
