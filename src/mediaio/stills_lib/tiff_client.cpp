/*
 * Runs libtiff on a stdio FILE. The TiffClient is both the client handle passed to every I/O
 * procedure and the user data of the error handler. OpenTiffClient builds open options with an
 * optional allocation cap and both handlers, then opens through TIFFClientOpenExt. Mapping is
 * declined, so libtiff reads through ClientRead, and only the first error text is kept.
 */
#include "mediaio/stills_lib/tiff_client.hpp"

#include <sys/types.h>

#include <cstdarg>
#include <cstdint>

namespace mox::mediaio {
namespace {

tmsize_t ClientRead(thandle_t h, void* buf, tmsize_t size) {
  auto* c = static_cast<TiffClient*>(h);
  // A non-positive size is answered with 0 rather than passed to fread as a huge size_t.
  if (size <= 0) return 0;
  return static_cast<tmsize_t>(std::fread(buf, 1, static_cast<size_t>(size), c->file));
}
tmsize_t ClientWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* c = static_cast<TiffClient*>(h);
  // -1 is libtiff's failure value; a client not marked writable refuses every write.
  if (!c->writable) return -1;
  if (size <= 0) return 0;
  return static_cast<tmsize_t>(std::fwrite(buf, 1, static_cast<size_t>(size), c->file));
}
toff_t ClientSeek(thandle_t h, toff_t offset, int whence) {
  auto* c = static_cast<TiffClient*>(h);
  // Offsets above INT64_MAX cannot be an off_t and are reported as failure.
  if (offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  if (fseeko(c->file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  const off_t at = ftello(c->file);
  return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}
int ClientClose(thandle_t) { return 0; }  // the file is its owner's to close
toff_t ClientSize(thandle_t h) {
  auto* c = static_cast<TiffClient*>(h);
  // Seeks to the end to measure and back to where it was; 0 when either position cannot be read.
  const off_t here = ftello(c->file);
  if (here < 0 || fseeko(c->file, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(c->file);
  fseeko(c->file, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<toff_t>(end);
}
// Returning 0 declines mapping.
int ClientMap(thandle_t, void**, toff_t*) { return 0; }
void ClientUnmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* c = static_cast<TiffClient*>(user);
  // Only the first error is kept, and vsnprintf truncates it to 255 characters.
  if (c->error.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    c->error = text;
  }
  // Returning 1 marks it handled, so libtiff's global handlers are not also called.
  return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TiffHandle OpenTiffClient(TiffClient* client, const char* mode, tmsize_t max_allocation) {
  // Freed when the function returns, on every path.
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
  if (!opts) {
    client->error = "out of memory";
    return nullptr;
  }
  // A cap of 0 or less leaves libtiff's own limit.
  if (max_allocation > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), max_allocation);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), &OnError, client);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), &OnWarning, client);
  return TiffHandle(TIFFClientOpenExt("still", mode, client, &ClientRead, &ClientWrite, &ClientSeek, &ClientClose,
                                      &ClientSize, &ClientMap, &ClientUnmap, opts.get()));
}

}  // namespace mox::mediaio
