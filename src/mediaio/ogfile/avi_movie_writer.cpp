/*
 * Adapts the AVI writer to the MovieWriter interface that graphics output uses for movies.
 * CreateAviWriter builds an AviMovie and opens its file at once, so any writer it returns is ready
 * for frames. Frames and sound then pass straight to the AviWriter, and Finish closes it and turns
 * its failure state into the caller's error text.
 */
#include "mediaio/avi_out/avi_coding.hpp"
#include "mediaio/avi_out/avi_writer.hpp"
#include "mediaio/ogfile/output_writers.hpp"

namespace mox::mediaio {
namespace {

class AviMovie final : public MovieWriter {
 public:
  explicit AviMovie(uint32_t frame_count) : frame_count_(frame_count) {}
  bool Open(const MovieRequest& request, std::string* error) {
    const uint32_t bits = request.eight_bit ? 8 : 24;
    return writer_.Create(request.name, request.width, request.height, request.rate, bits,
                          AviCodingForDepth(AviCodingFromProfile(), bits), error);
  }
  bool Put(const Picture& frame) override { return writer_.PutFrame(frame); }
  bool StartSound(uint32_t rate, uint32_t bits, uint32_t channels) override {
    return writer_.SetSoundFormat(rate, bits, channels);
  }
  // The total sound the movie should hold comes from the frame count given at creation. The amount
  // owed is clamped to 32 bits because the interface returns uint32_t.
  uint32_t SoundOwed(uint32_t frames_written) override {
    const uint64_t owed = writer_.SoundOwed(frames_written, writer_.SoundBytesForFrames(frame_count_));
    return static_cast<uint32_t>(std::min<uint64_t>(owed, UINT32_MAX));
  }
  bool PutSound(const uint8_t* samples, uint32_t bytes) override { return writer_.PutSound(samples, bytes); }
  bool Finish(uint64_t* bytes, std::string* error) override {
    *bytes = writer_.Close();
    if (writer_.failed()) *error = writer_.error();
    return !writer_.failed();
  }

 private:
  AviWriter writer_;
  uint32_t frame_count_;
};

}  // namespace

std::unique_ptr<MovieWriter> CreateAviWriter(const MovieRequest& request, std::string* error) {
  auto movie = std::make_unique<AviMovie>(request.frame_count);
  if (!movie->Open(request, error)) return nullptr;
  return movie;
}

}  // namespace mox::mediaio
