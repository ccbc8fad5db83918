// The library's allocator.
//
// Every block is the tail of a raw allocation of the request plus 64 bytes. The returned pointer is
// 32-byte aligned and the bytes just before it describe where the raw block came from:
//   block[-1]        distance d from the raw start to the block, 33..64
//   block[-2]        origin: 0 = standard heap, 3 = the allocation hook
//   block[-16..-9]   origin 3 only: the release hook installed at allocation time
// moxfree reads the header back, so a block always returns to its own source even when the hooks
// have been replaced since.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/memory/memory.hpp"

namespace mox {
namespace {

constexpr size_t kHeader = 64;
constexpr uint8_t kOriginHeap = 0;
constexpr uint8_t kOriginHook = 3;

std::atomic<MOXAllocHook> g_alloc_hook{nullptr};
std::atomic<MOXFreeHook> g_free_hook{nullptr};

}  // namespace
}  // namespace mox

extern "C" {

MOX_API void MOXSetMemory(MOXAllocHook alloc_hook, MOXFreeHook free_hook) {
  // The release hook goes in first so that an allocation racing with the change never pairs the new
  // allocation hook with no release hook.
  mox::g_free_hook.store(free_hook, std::memory_order_release);
  mox::g_alloc_hook.store(alloc_hook, std::memory_order_release);
}

MOX_API void* moxmalloc(uint32_t bytes) {
  using namespace mox;
  if (bytes == 0 || bytes == 0xFFFFFFFFu) return nullptr;
  const size_t raw_size = static_cast<size_t>(bytes) + kHeader;  // no 32-bit wrap

  uint8_t* raw = nullptr;
  uint8_t origin = kOriginHeap;
  MOXFreeHook release = nullptr;
  if (MOXAllocHook hook = g_alloc_hook.load(std::memory_order_acquire)) {
    release = g_free_hook.load(std::memory_order_acquire);
    void* p = hook(raw_size);
    if (p == MOX_ALLOC_FAIL) return nullptr;
    if (p) {
      raw = static_cast<uint8_t*>(p);
      origin = kOriginHook;
    }
  }
  if (!raw) {
    raw = static_cast<uint8_t*>(std::malloc(raw_size));
    if (!raw) return nullptr;
  }

  const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  const size_t d = 64 - (address % 32);  // 33..64
  uint8_t* block = raw + d;
  block[-1] = static_cast<uint8_t>(d);
  block[-2] = origin;
  if (origin == kOriginHook) std::memcpy(block - 16, &release, sizeof(release));
  return block;
}

MOX_API void moxfree(void* p) {
  if (!p) return;
  uint8_t* block = static_cast<uint8_t*>(p);
  uint8_t* raw = block - block[-1];
  if (block[-2] == mox::kOriginHook) {
    MOXFreeHook release;
    std::memcpy(&release, block - 16, sizeof(release));
    // A block from a host that installed no release hook cannot be given to the standard heap: it is
    // left to the host.
    if (release) release(raw);
    return;
  }
  std::free(raw);
}

}  // extern "C"
