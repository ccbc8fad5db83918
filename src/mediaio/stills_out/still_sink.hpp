// What every still writer shares: the output file with its write checks, the error text, the check
// of the picture handed in, and rows turned into 24-bit colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio::stills_out {

// A file being written. Failures are sticky: after the first one every write is skipped, and
// Finish() reports it. The file is closed by Finish() or, after a failure elsewhere, by the
// destructor; nothing is removed, since callers write under a temporary name.
class StillSink {
 public:
  StillSink() = default;
  ~StillSink();
  StillSink(const StillSink&) = delete;
  StillSink& operator=(const StillSink&) = delete;

  // Creates (or empties) `name`; `readable` also opens it for reading back (libraries that seek
  // over what they wrote). False with "<name>: cannot create the file (...)" in `error`.
  bool Create(const std::string& name, bool readable, std::string* error);

  std::FILE* file() const { return file_; }
  bool failed() const { return failed_; }

  bool Write(const void* data, size_t n);
  bool Put8(uint8_t v) { return Write(&v, 1); }
  bool PutLe16(uint32_t v);
  bool PutLe32(uint32_t v);

  // Records a failure (the first one counts).
  void Fail(const std::string& problem);
  // Records a failure reported by a library writing to file(): a write error of the file when the
  // file has one (the library's own text for it is vaguer), else the library's `problem`.
  void LibraryFailed(const std::string& problem);

  // Flushes and closes the file. False with "<name>: <problem>" in `error` when anything failed.
  bool Finish(std::string* error);

 private:
  std::FILE* file_ = nullptr;
  std::string name_;
  std::string problem_;
  bool failed_ = false;
  char buffer_[1 << 16];
};

// Sets `*error` (may be null) to "<name>: <problem>" and returns false.
bool SaveFailed(std::string* error, const std::string& name, const std::string& problem);

// True when the picture's size is within the limits and its pixels fill its layout exactly.
bool PictureUsable(const Picture& p);

// Checks the picture; false with the reason in `error` when it cannot be written.
bool CheckPicture(const Picture& p, const std::string& name, std::string* error);

// Row `y` as width triples of blue, green, red (8-bit pictures through their palette).
void RowAsBgr(const Picture& p, uint32_t y, uint8_t* out);
// Row `y` as width triples of red, green, blue (8-bit pictures through their palette).
void RowAsRgb(const Picture& p, uint32_t y, uint8_t* out);

}  // namespace mox::mediaio::stills_out
