/*
 * Decides whether debug text goes to stderr. The profile setting is read lazily on first use, or
 * again after debug_reload, and cached in g_state; debug_set_enabled can overwrite the cached
 * value.
 */
#include "platform/debug.hpp"

#include <unistd.h>

#include <atomic>

#include "platform/profile.hpp"

namespace mox::platform {
namespace {

std::atomic<int> g_state{-1};  // -1 not read yet, 0 off, 1 on

}  // namespace

bool debug_enabled() {
  int state = g_state.load(std::memory_order_relaxed);
  if (state < 0) {
    const int32_t v = profile_get_int("Kivo", "Debug", 0);
    const int fresh = (v & 0xFF) == 1 ? 1 : 0;
    // The exchange keeps any value another thread stored meanwhile, for example through
    // debug_set_enabled. The reload returns whichever value won.
    g_state.compare_exchange_strong(state, fresh, std::memory_order_relaxed);
    state = g_state.load(std::memory_order_relaxed);
  }
  return state == 1;
}

void debug_output(std::string_view text) {
  if (!debug_enabled() || text.empty()) return;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    // A failed or empty write drops the rest of the text instead of retrying.
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void debug_set_enabled(bool on) { g_state.store(on ? 1 : 0, std::memory_order_relaxed); }

void debug_reload() { g_state.store(-1, std::memory_order_relaxed); }

}  // namespace mox::platform
