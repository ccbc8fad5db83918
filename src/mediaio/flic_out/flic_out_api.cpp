#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "mediaio/flic_out/flic_writer.hpp"
#include "moxtools/flic_out.h"

// The exported handle: the writer works on "<name>.tmp", which takes the name when it is complete.
struct MOXOFlic {
  std::string name, temp;
  std::unique_ptr<mox::flic::FlicWriter> writer;
};

MOXOFlic* MOXOFlicCreate(const char* name, int32_t width, int32_t height, int32_t period) {
  if (!name || !*name || width <= 0 || height <= 0) return nullptr;
  try {
    auto out = std::make_unique<MOXOFlic>();
    out->name = mox::flic::FlicOutputName(name);
    out->temp = out->name + ".tmp";
    out->writer = mox::flic::FlicWriter::Create(out->temp, static_cast<uint32_t>(width),
                                                static_cast<uint32_t>(height), period);
    if (!out->writer) return nullptr;
    return out.release();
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
  uint64_t size = 0;
  try {
    size = owned->writer->Close();
  } catch (const std::bad_alloc&) {
    return 0;  // the writer's destructor removes the unfinished file
  }
  // rename(2) replaces an old file in one step: until then it stays as it was. When the rename
  // fails the finished animation keeps the temporary name.
  if (size != 0) std::rename(owned->temp.c_str(), owned->name.c_str());
  return size;
}
