// The reading layer of the Quab reader: a file (by name or a caller's descriptor at a base offset)
// with a ring buffer that read-ahead steps fill in 16384-byte pieces, and frame reads that take
// what the ring holds and read the rest straight from the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mox::quab {

class QuabFileSource {
 public:
  static constexpr uint32_t kStep = 16384;

  QuabFileSource() = default;
  ~QuabFileSource();
  QuabFileSource(const QuabFileSource&) = delete;
  QuabFileSource& operator=(const QuabFileSource&) = delete;

  // Opens a named file for reading; false when it cannot be opened.
  bool open_name(const char* name);
  // Uses a caller's descriptor (not closed here); its current position becomes offset 0.
  bool open_fd(int fd);

  // Bytes of Quab data available in the file (from the base offset to the end).
  uint64_t data_size() const { return data_size_; }

  // Reads `length` bytes at `offset` (from the base) without the ring; false on a short read.
  bool read_direct(uint64_t offset, uint8_t* dst, size_t length);

  // Sets up the ring (`bytes` rounded down to a multiple of kStep; 0: no ring) and the offset where
  // read-ahead stops (the end of the last frame).
  void set_ring(size_t bytes, uint64_t end_of_data);
  size_t ring_size() const { return ring_.size(); }
  size_t buffered() const { return count_; }

  // Frame read: copies [offset, offset + length) to dst; sets the end/error flag on a short read.
  void read_frame(uint64_t offset, uint8_t* dst, size_t length);

  // One read-ahead step of exactly kStep bytes, when the ring has room and the data has that many
  // bytes left beyond what was read. Returns the bytes read.
  size_t read_ahead();

  bool failed() const { return failed_; }

 private:
  void reset_ring(uint64_t offset);

  int fd_ = -1;
  bool owns_fd_ = false;
  uint64_t base_ = 0;
  uint64_t data_size_ = 0;
  uint64_t end_of_data_ = 0;

  std::vector<uint8_t> ring_;
  size_t read_pos_ = 0;   // ring index of the first buffered byte
  size_t write_pos_ = 0;  // ring index where the next step lands (a multiple of kStep)
  size_t count_ = 0;      // bytes buffered
  uint64_t buffered_from_ = 0;  // file offset of the first buffered byte
  uint64_t read_to_ = 0;        // file offset up to which the file has been read
  bool failed_ = false;
};

}  // namespace mox::quab
