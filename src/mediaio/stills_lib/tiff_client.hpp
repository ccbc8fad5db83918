// libtiff on a stdio FILE: the client procedures, the first error text kept (errors and warnings
// never reach stderr), and an allocation cap. Shared by the TIFF reader and writer.
#pragma once

#include <tiffio.h>

#include <cstdio>
#include <memory>
#include <string>

namespace mox::mediaio {

struct TiffClient {
  std::FILE* file = nullptr;
  bool writable = false;  // writes are refused unless set
  std::string error;      // the first error libtiff reported
};

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Opens libtiff on client->file in `mode` ("rm" to read without mapping, "w" to write), with at most
// `max_allocation` bytes at once (0: libtiff's own limit). Null with client->error set on failure.
TiffHandle OpenTiffClient(TiffClient* client, const char* mode, tmsize_t max_allocation);

}  // namespace mox::mediaio
