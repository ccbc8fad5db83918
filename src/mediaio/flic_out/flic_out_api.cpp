#include <memory>
#include <new>

#include "mediaio/flic_out/flic_writer.hpp"
#include "moxtools/flic_out.h"

// The exported handle owns the writer.
struct MOXOFlic {
  std::unique_ptr<mox::flic::FlicWriter> writer;
};

MOXOFlic* MOXOFlicCreate(const char* name, int32_t width, int32_t height, int32_t period) {
  if (!name || !*name || width <= 0 || height <= 0) return nullptr;
  try {
    auto w = mox::flic::FlicWriter::Create(mox::flic::FlicOutputName(name), static_cast<uint32_t>(width),
                                           static_cast<uint32_t>(height), period);
    if (!w) return nullptr;
    return new MOXOFlic{std::move(w)};
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int32_t MOXOFlicPutNext(MOXOFlic* writer, const uint8_t* frame, const uint8_t* palette) {
  if (!writer) return 0;
  try {
    return writer->writer->PutNext(frame, palette) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

uint64_t MOXOFlicClose(MOXOFlic* writer) {
  if (!writer) return 0;
  const std::unique_ptr<MOXOFlic> owned(writer);
  try {
    return owned->writer->Close();
  } catch (const std::bad_alloc&) {
    return 0;  // the writer's destructor removes the unfinished file
  }
}
