// The Flic writer behind graphics output: 8-bit pictures with their palettes, stored with the width
// rounded up to a multiple of 4 (the added columns hold index 0) at the period of the output's rate.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mediaio/flic_out/flic_writer.hpp"
#include "mediaio/ogfile/output_writers.hpp"

namespace mox::mediaio {
namespace {

class FlicMovieWriter final : public MovieWriter {
 public:
  FlicMovieWriter(std::unique_ptr<flic::FlicWriter> writer, uint32_t width, uint32_t height, uint32_t stored_width)
      : writer_(std::move(writer)), width_(width), height_(height), stored_width_(stored_width) {
    if (stored_width_ != width_) padded_.assign(size_t{stored_width_} * height_, 0);
  }

  bool Put(const Picture& frame) override {
    if (!frame.indexed || frame.width != width_ || frame.height != height_ ||
        frame.pixels.size() < size_t{width_} * height_) {
      return false;
    }
    if (padded_.empty()) return writer_->PutNext(frame.pixels.data(), frame.palette.data());
    for (uint32_t y = 0; y < height_; ++y)
      std::memcpy(&padded_[size_t{y} * stored_width_], &frame.pixels[size_t{y} * width_], width_);
    return writer_->PutNext(padded_.data(), frame.palette.data());
  }

  bool Finish(uint64_t* bytes, std::string* error) override {
    const uint64_t size = writer_->Close();
    if (bytes) *bytes = size;
    if (size == 0 && error) *error = "a write to the disk failed";
    return size != 0;
  }

 private:
  std::unique_ptr<flic::FlicWriter> writer_;
  uint32_t width_, height_, stored_width_;
  std::vector<uint8_t> padded_;
};

}  // namespace

std::unique_ptr<MovieWriter> CreateFlicWriter(const MovieRequest& request, std::string* error) {
  if (!request.eight_bit) {
    if (error) *error = "Flic animations hold 8-bit frames only";
    return nullptr;
  }
  if (!request.rate.usable()) {
    if (error) *error = "no frame rate";
    return nullptr;
  }
  // The period in 1/100000 s, to the nearest unit (15 frames a second: 6667).
  const uint64_t period = (uint64_t{200000} * request.rate.den + request.rate.num) / (uint64_t{2} * request.rate.num);
  if (period == 0 || period > INT32_MAX) {
    if (error) *error = "frame rate out of range";
    return nullptr;
  }
  const uint32_t stored_width = (request.width + 3) & ~3u;
  auto writer = flic::FlicWriter::Create(request.name, stored_width, request.height, -static_cast<int32_t>(period), error);
  if (!writer) return nullptr;
  return std::make_unique<FlicMovieWriter>(std::move(writer), request.width, request.height, stored_width);
}

}  // namespace mox::mediaio
