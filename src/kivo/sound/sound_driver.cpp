/*
 * Keeps one driver table behind a mutex. install copies the given table, and the first
 * sound_driver() call made without an install copies in the null driver. A second install is
 * refused while tracks are open.
 */
#include "kivo/sound/sound_driver.hpp"

#include <mutex>

namespace mox::kivo {
namespace {

std::mutex g_mutex;
SoundDriver g_driver{};
bool g_installed = false;

}  // namespace

bool install_sound_driver(const SoundDriver& driver) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_installed && open_track_count() > 0) return false;
  g_driver = driver;
  g_installed = true;
  return true;
}

const SoundDriver& sound_driver() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_installed) {
    g_driver = null_sound_driver();
    g_installed = true;
  }
  return g_driver;
}

bool sound_driver_installed() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_installed;
}

int& open_track_count() {
  static int count = 0;
  return count;
}

}  // namespace mox::kivo
