/*
 * Gives every still writer one output path: Create opens the file with a member buffer, Write and
 * the Put helpers go through fwrite, and Fail or LibraryFailed keep the first problem, which
 * Finish reports after flushing and closing. The free helpers check a picture before any file is
 * made and expand rows to 24-bit colour.
 */
#include "mediaio/stills_out/still_sink.hpp"

#include <cerrno>
#include <cstring>

namespace mox::mediaio::stills_out {
namespace {

// Appends the system's text for `err` in parentheses; an err of 0 leaves `what` bare, which is why
// callers clear errno before the call they report.
std::string WithReason(const char* what, int err) {
  std::string text = what;
  if (err != 0) {
    text += " (";
    text += std::strerror(err);
    text += ")";
  }
  return text;
}

}  // namespace

StillSink::~StillSink() {
  if (file_) std::fclose(file_);
}

bool StillSink::Create(const std::string& name, bool readable, std::string* error) {
  name_ = name;
  errno = 0;
  file_ = std::fopen(name.c_str(), readable ? "w+b" : "wb");
  if (!file_) return SaveFailed(error, name, WithReason("cannot create the file", errno));
  // setvbuf has to come before any I/O on the stream; the 64 KiB member buffer lives as long as
  // the sink, which closes the file before it goes.
  std::setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
  return true;
}

bool StillSink::Write(const void* data, size_t n) {
  if (failed_) return false;
  errno = 0;
  // A short count is a failure even when fwrite left errno at 0, and the text then carries no
  // reason.
  if (std::fwrite(data, 1, n, file_) != n) Fail(WithReason("cannot write the file", errno));
  return !failed_;
}

bool StillSink::PutLe16(uint32_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  return Write(b, 2);
}

bool StillSink::PutLe32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  return Write(b, 4);
}

void StillSink::Fail(const std::string& problem) {
  if (failed_) return;
  failed_ = true;
  problem_ = problem;
}

void StillSink::LibraryFailed(const std::string& problem) {
  const int err = errno;
  if (file_ && std::ferror(file_)) {
    Fail(WithReason("cannot write the file", err));
  } else {
    Fail(problem);
  }
}

bool StillSink::Finish(std::string* error) {
  if (file_) {
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) Fail(WithReason("cannot write the file", errno));
    errno = 0;
    // The file is closed even after a failure, and file_ is cleared so the destructor does not
    // close it a second time.
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) Fail(WithReason("cannot close the file", errno));
  }
  if (failed_) return SaveFailed(error, name_, problem_);
  return true;
}

bool SaveFailed(std::string* error, const std::string& name, const std::string& problem) {
  if (error) *error = name + ": " + problem;
  return false;
}

bool PictureUsable(const Picture& p) {
  if (p.width == 0 || p.height == 0 || p.width > kMaxPictureSide || p.height > kMaxPictureSide) return false;
  // With this size check, every row y below height starts inside pixels at y * pitch, which the
  // row helpers rely on.
  return p.pixels.size() == size_t{p.pitch()} * p.height;
}

bool CheckPicture(const Picture& p, const std::string& name, std::string* error) {
  if (!PictureUsable(p)) return SaveFailed(error, name, "the picture has no valid size or pixels");
  return true;
}

// `out` needs width * 3 bytes; for 32-bit pictures the first three bytes of each 4-byte pixel are
// copied in order, for 8-bit ones the palette triple is reversed.
void RowAsBgr(const Picture& p, uint32_t y, uint8_t* out) {
  const uint8_t* src = p.pixels.data() + size_t{y} * p.pitch();
  if (p.indexed) {
    for (uint32_t x = 0; x < p.width; ++x, out += 3) {
      const uint8_t* c = &p.palette[size_t{src[x]} * 3];
      out[0] = c[2];
      out[1] = c[1];
      out[2] = c[0];
    }
  } else {
    for (uint32_t x = 0; x < p.width; ++x, out += 3, src += 4) {
      out[0] = src[0];
      out[1] = src[1];
      out[2] = src[2];
    }
  }
}

void RowAsRgb(const Picture& p, uint32_t y, uint8_t* out) {
  const uint8_t* src = p.pixels.data() + size_t{y} * p.pitch();
  if (p.indexed) {
    for (uint32_t x = 0; x < p.width; ++x, out += 3) {
      const uint8_t* c = &p.palette[size_t{src[x]} * 3];
      out[0] = c[0];
      out[1] = c[1];
      out[2] = c[2];
    }
  } else {
    for (uint32_t x = 0; x < p.width; ++x, out += 3, src += 4) {
      out[0] = src[2];
      out[1] = src[1];
      out[2] = src[0];
    }
  }
}

}  // namespace mox::mediaio::stills_out
