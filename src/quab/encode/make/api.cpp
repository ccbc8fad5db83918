// The exported compression functions. A handle is the caller-visible status followed by the
// compression it belongs to.
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "moxtools/quabmake.h"
#include "quab/encode/make/quab_compression.hpp"
#include "quab/encode/stages/quab_stages.hpp"

// The status comes first so that C callers can read it straight through the handle pointer, as the
// static_assert below requires. The compression is owned by the handle.
struct QuabMakeHandle {
  QuabMakeStatus status;
  std::unique_ptr<mox::quab::QuabCompression> compression;
};
static_assert(std::is_standard_layout_v<QuabMakeHandle> && offsetof(QuabMakeHandle, status) == 0,
              "QuabMakeGetStatus reads the status at the start of the handle");

using mox::quab::QuabReporter;

MOX_API QuabMakeHandle* QuabMake(const char* output, int32_t pitch, int32_t width, int32_t height,
                                 int32_t planned_frames, int32_t key_interval, int32_t options,
                                 uint32_t rate_numerator, uint32_t rate_divisor, int32_t track_count,
                                 const QuabTrack* tracks, int32_t lookahead, QuabMessageFn callback) {
  mox::QuabWorkerCount();  // the first use fixes the worker count
  std::unique_ptr<QuabMakeHandle> handle;
  // Any bad_alloc below is reported through the callback with code 2. The handle passed may be
  // null if allocating the handle itself failed.
  try {
    handle = std::make_unique<QuabMakeHandle>();
    QuabReporter reporter{callback, handle.get()};
    mox::quab::QuabMakeRequest request;
    const std::string problem = request.Take(output, pitch, width, height, planned_frames, key_interval, options,
                                             rate_numerator, rate_divisor, track_count, tracks, lookahead);
    if (!problem.empty()) {
      reporter.Error(problem.c_str());
      // The unique_ptr frees the handle on every early return.
      return nullptr;
    }
    handle->compression = std::make_unique<mox::quab::QuabCompression>(request, &handle->status, reporter);
    // Start reports its own errors before it returns false.
    if (!handle->compression->Start()) return nullptr;
  } catch (const std::bad_alloc&) {
    if (callback) callback(2, handle.get(), "Out of memory!");
    return nullptr;
  }
  // Ownership passes to the caller until QuabMakeClose takes it back.
  return handle.release();
}

MOX_API void QuabMakePutVideo(QuabMakeHandle* handle, int32_t target_bytes, int32_t max_bytes, int32_t key_frame,
                              const void* pixels) {
  if (!handle) return;
  try {
    handle->compression->PutVideo(target_bytes, max_bytes, key_frame != 0, pixels);
  } catch (const std::bad_alloc&) {
    // An allocation failure only sets the error flag. Close later turns that flag into an abort.
    handle->status.error = 1;
  }
}

// Returns 1 only when the writer's flush completed.
MOX_API int32_t QuabMakeFlush(QuabMakeHandle* handle) { return handle && handle->compression->Flush() ? 1 : 0; }

MOX_API uint64_t QuabMakeClose(QuabMakeHandle* handle, int32_t abort) {
  if (!handle) return 0;
  // The handle is deleted on every exit from this function, exceptions included.
  std::unique_ptr<QuabMakeHandle> owned(handle);
  try {
    return owned->compression->Close(abort != 0);
  } catch (const std::bad_alloc&) {
    owned->status.error = 1;
    // After an allocation failure, the file is aborted instead of completed.
    return owned->compression->Close(true);
  }
}

MOX_API int32_t QuabMakeSetMaxCPUs(int32_t count) { return mox::QuabSetWorkerCount(count); }
