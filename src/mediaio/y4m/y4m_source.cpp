/*
 * Turns a YUV4MPEG2 file, descriptor or memory block into a frame source of 32-bit pictures. The
 * open functions pick one of two modes. In the first, a regular file or random-access memory is
 * indexed at open by InitRandom, which records where each frame's planes start. In the second,
 * pipes and sequential memory go through the buffered Stream, and InitStream reads only the
 * header. ReadFrame loads one frame's raw planes into planes_ through ReadRandom or ReadStream,
 * sizes the picture, then Convert runs the row kernels over every row.
 */
#include "mediaio/y4m/y4m_source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <string_view>

#include "mediaio/y4m/dsp/yuv_rows.hpp"

namespace mox::y4m {

// Buffered forward reading from a descriptor or from memory.
class Y4mSource::Stream {
 public:
  explicit Stream(int fd) : fd_(fd) { buf_.resize(1u << 16); }
  explicit Stream(std::span<const uint8_t> mem) : mem_(mem) { buf_.resize(1u << 16); }

  // One line without its '\n' (at most `max` bytes before it); false at the end or when too long.
  bool line(std::string* out, size_t max) {
    out->clear();
    while (true) {
      // Only the unread part pos_..len_ is searched; without a '\n' all of it is appended and the
      // buffer refilled, so one line may span several refills.
      const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(buf_.data() + pos_, '\n', len_ - pos_));
      const size_t take = nl ? size_t(nl - (buf_.data() + pos_)) : len_ - pos_;
      // The check includes what earlier refills already appended, so max limits the whole line.
      if (out->size() + take > max) return false;
      out->append(reinterpret_cast<const char*>(buf_.data() + pos_), take);
      pos_ += take;
      if (nl) {
        // Steps over the '\n' so that the next read starts on the following line.
        ++pos_;
        return true;
      }
      if (!refill()) return false;
    }
  }

  // Exactly `n` bytes (dst may be null to drop them); false when the input ends first.
  bool bytes(uint8_t* dst, uint64_t n) {
    while (n > 0) {
      if (pos_ == len_) {
        // With the buffer empty and at least a buffer's worth wanted, reading straight into dst
        // skips a copy; smaller or dropped reads go through refill.
        if (dst && n >= buf_.size()) {  // large reads go straight to the destination
          const size_t got = raw(dst, static_cast<size_t>(std::min<uint64_t>(n, SIZE_MAX)));
          if (got == 0) return false;
          dst += got;
          n -= got;
          continue;
        }
        if (!refill()) return false;
      }
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, len_ - pos_));
      if (dst) {
        std::memcpy(dst, buf_.data() + pos_, k);
        dst += k;
      }
      pos_ += k;
      n -= k;
    }
    return true;
  }

 private:
  bool refill() {
    // Resetting pos_ loses nothing, because refill is only called once pos_ has reached len_.
    pos_ = 0;
    len_ = raw(buf_.data(), buf_.size());
    return len_ > 0;
  }
  // Up to n bytes, whatever is available; 0 at the end or on an error.
  size_t raw(uint8_t* dst, size_t n) {
    if (fd_ < 0) {
      // At the end of memory k is 0, which every caller takes as the end of input.
      const size_t k = std::min(n, mem_.size() - mem_pos_);
      std::memcpy(dst, mem_.data() + mem_pos_, k);
      mem_pos_ += k;
      return k;
    }
    while (true) {
      const ssize_t r = ::read(fd_, dst, n);
      if (r >= 0) return static_cast<size_t>(r);
      // An interrupted read is retried; any other error is reported like the end of input.
      if (errno != EINTR) return 0;
    }
  }

  int fd_ = -1;
  std::span<const uint8_t> mem_;
  size_t mem_pos_ = 0;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
};

Y4mSource::Y4mSource() = default;
Y4mSource::~Y4mSource() = default;

std::unique_ptr<Y4mSource> Y4mSource::Open(const std::string& name) {
  if (name == "-") return OpenFd(STDIN_FILENO);
  platform::File f(name.c_str(), platform::OpenMode::kRead);
  if (!f.is_open()) return nullptr;
  std::unique_ptr<Y4mSource> s = OpenFd(f.fd());
  // The File is moved into the source so that the descriptor lent to OpenFd stays open as long as
  // the source does.
  if (s) s->owned_ = std::move(f);
  return s;
}

std::unique_ptr<Y4mSource> Y4mSource::OpenFd(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return nullptr;
  std::unique_ptr<Y4mSource> s(new Y4mSource);
  // Only regular files get random access; pipes, terminals and devices are read forward.
  if (S_ISREG(st.st_mode)) {
    if (!s->file_.attach_fd(fd) || !s->InitRandom()) return nullptr;
  } else {
    s->stream_ = std::make_unique<Stream>(fd);
    if (!s->InitStream()) return nullptr;
  }
  return s;
}

std::unique_ptr<Y4mSource> Y4mSource::OpenMemory(std::span<const uint8_t> bytes, bool sequential) {
  std::unique_ptr<Y4mSource> s(new Y4mSource);
  if (sequential) {
    s->stream_ = std::make_unique<Stream>(bytes);
    if (!s->InitStream()) return nullptr;
  } else {
    s->file_.attach_memory(bytes);
    if (!s->InitRandom()) return nullptr;
  }
  return s;
}

namespace {

// The line starting at `offset` (without '\n'), reading a little first and more only for long
// lines; false without a '\n' within `max` bytes.
bool line_at(const riff::RiffReader& r, uint64_t offset, size_t max, std::vector<uint8_t>& buf, std::string_view* out) {
  // A 128-byte read covers typical lines; only when it was full and holds no '\n' are max + 1
  // bytes read.
  for (size_t want : {size_t{128}, max + 1}) {
    buf.resize(want);
    const size_t got = r.read_at(offset, buf.data(), want);
    // Searching max + 1 bytes finds a '\n' at index max, so a line of exactly max bytes is
    // accepted and a longer one refused.
    const void* nl = std::memchr(buf.data(), '\n', std::min(got, max + 1));
    if (nl) {
      *out = std::string_view(reinterpret_cast<const char*>(buf.data()), size_t(static_cast<const uint8_t*>(nl) - buf.data()));
      return true;
    }
    if (got < want) return false;
  }
  return false;
}

}  // namespace

bool Y4mSource::InitRandom() {
  std::vector<uint8_t> buf;
  std::string_view line;
  if (!line_at(file_, 0, kMaxHeaderLine, buf, &line) || !ParseY4mHeader(line, &header_)) return false;
  uint64_t pos = line.size() + 1;
  const uint64_t frame = header_.frame_bytes();
  // Indexing stops at kMaxIndexedFrames, at the first line that is not a frame line, or at a frame
  // cut short.
  while (frame_offsets_.size() < kMaxIndexedFrames) {
    if (!line_at(file_, pos, kMaxHeaderLine, buf, &line) || !IsFrameLine(line)) break;
    const uint64_t data = pos + line.size() + 1;
    // Comparing against the remaining size avoids forming data + frame.
    if (data > file_.size() || file_.size() - data < frame) break;
    frame_offsets_.push_back(data);
    pos = data + frame;
  }
  planes_.resize(static_cast<size_t>(frame));
  return true;
}

bool Y4mSource::InitStream() {
  std::string line;
  if (!stream_->line(&line, kMaxHeaderLine) || !ParseY4mHeader(line, &header_)) return false;
  planes_.resize(static_cast<size_t>(header_.frame_bytes()));
  return true;
}

uint32_t Y4mSource::frame_count() const {
  // A stream's count becomes known only after a read reached the end, and is then the number of
  // complete frames passed.
  if (stream_) return ended_ ? next_ : kUnknownFrameCount;
  return static_cast<uint32_t>(frame_offsets_.size());
}

mediaio::FrameRate Y4mSource::rate() const {
  if (header_.rate_num == 0 || header_.rate_den == 0) return {};
  // Reduced by the gcd: F60000:2000 becomes 30/1.
  const uint32_t g = std::gcd(header_.rate_num, header_.rate_den);
  return {header_.rate_num / g, header_.rate_den / g};
}

bool Y4mSource::ReadRandom(uint32_t index) {
  if (index >= frame_offsets_.size()) return false;
  return file_.read_exact(frame_offsets_[index], planes_.data(), planes_.size());
}

bool Y4mSource::ReadStream(uint32_t index) {
  // A stream cannot go back, and after one failure every later read fails too.
  if (index < next_ || ended_) return false;
  std::string line;
  while (next_ <= index) {
    // Frames before the wanted one are read with a null destination, which drops them; only the
    // last is copied into planes_.
    const bool last = next_ == index;
    if (!stream_->line(&line, kMaxHeaderLine) || !IsFrameLine(line) ||
        !stream_->bytes(last ? planes_.data() : nullptr, planes_.size())) {
      // Any bad frame line or short frame ends the stream, leaving next_ as the count of complete
      // frames.
      ended_ = true;
      return false;
    }
    ++next_;
  }
  return true;
}

void Y4mSource::Convert(mediaio::Picture* out) const {
  const YuvRowKernels k = yuv_row_kernels(yuv_best_level());
  const uint32_t w = header_.width, h = header_.height;
  const uint32_t cw = header_.chroma_width(), ch = header_.chroma_height();
  const uint8_t* y = planes_.data();
  const uint8_t* u = y + size_t{w} * h;
  const uint8_t* v = u + size_t{cw} * ch;
  for (uint32_t row = 0; row < h; ++row) {
    uint8_t* dst = out->pixels.data() + size_t{row} * w * 4;
    const uint8_t* yr = y + size_t{row} * w;
    // In 4:2:0 each chroma row serves two luma rows, so row 5 uses chroma row 2. In mono cw is 0,
    // so crow is 0 and unused.
    const size_t crow = size_t{header_.chroma == Chroma::k420 ? row / 2 : row} * cw;
    switch (header_.chroma) {
      case Chroma::k420:
      case Chroma::k422:
        k.half(yr, u + crow, v + crow, dst, w);
        break;
      case Chroma::k444:
        k.full(yr, u + crow, v + crow, dst, w);
        break;
      case Chroma::kMono:
        k.mono(yr, dst, w);
        break;
    }
  }
}

bool Y4mSource::ReadFrame(uint32_t index, mediaio::Picture* out) {
  if (!(stream_ ? ReadStream(index) : ReadRandom(index))) return false;
  const uint32_t w = header_.width, h = header_.height;
  // An unindexed w x h picture with four bytes per pixel is reused; any other picture is resized,
  // and a failed resize fails the read.
  if (!(out->width == w && out->height == h && !out->indexed && out->pixels.size() == size_t{w} * h * 4) &&
      !out->Resize(w, h, false))
    return false;
  out->source_bits = 24;
  out->has_alpha = false;
  Convert(out);
  return true;
}

}  // namespace mox::y4m
