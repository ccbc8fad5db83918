// The movie a remix reads: opened, then checked whole before anything is written. The file is
// outside input: the header, the track table, every index entry and every frame's chain of audio
// packets are checked against the bytes the file really holds, and nothing is allocated that the
// file could not back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "quab/decode/format/quab_format.hpp"

namespace mox::quab {

class QuabMixInput {
 public:
  enum class Status { kOk, kCannotOpen, kNotQuab, kDamaged };

  // Opens `name` with the Quab data starting `offset` bytes in. On kDamaged, problem() says what.
  Status Open(const char* name, int64_t offset);
  const std::string& problem() const { return problem_; }

  const Header& header() const { return header_; }
  uint32_t largest_packet(uint32_t t) const { return largest_[t]; }
  uint32_t format(uint32_t t) const { return format_[t]; }
  uint32_t id(uint32_t t) const { return id_[t]; }
  bool key(uint32_t frame) const { return is_key_frame(index_[frame]); }

  // Reads frame `frame` (0-based) whole and walks its packets: `packets` receives the offset of
  // each track's packet (its length field) and the return value is the offset of the video data.
  // A negative result means the file changed or could not be read (problem() says what).
  int64_t ReadFrame(uint32_t frame, std::vector<uint8_t>& bytes, std::vector<size_t>& packets);

  void Close() { file_.reset(); }

 private:
  bool Read(uint64_t at, std::span<uint8_t> out);  // at counts from the start of the Quab data
  Status Damaged(std::string what);

  platform::File file_;
  uint64_t base_ = 0, size_ = 0;  // where the Quab data start and how many bytes follow
  Header header_;
  std::vector<uint32_t> largest_, format_, id_, index_;
  std::string problem_;
};

}  // namespace mox::quab
