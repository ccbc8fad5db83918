#include "platform/debug.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/profile.hpp"

namespace mox::platform {
namespace {

std::atomic<int> g_state{-1};  // -1 not read yet, 0 off, 1 on
std::once_flag g_once;

}  // namespace

bool debug_enabled() {
  std::call_once(g_once, [] {
    const int32_t v = profile_get_int("Kivo", "Debug", 0);
    int expected = -1;
    g_state.compare_exchange_strong(expected, (v & 0xFF) == 1 ? 1 : 0);
  });
  return g_state.load(std::memory_order_relaxed) == 1;
}

void debug_output(std::string_view text) {
  if (!debug_enabled() || text.empty()) return;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void debug_set_enabled(bool on) {
  std::call_once(g_once, [] {});
  g_state.store(on ? 1 : 0, std::memory_order_relaxed);
}

}  // namespace mox::platform
