// Library-wide settings of the Kivo library (set before opening; read by KivoOpen).
#pragma once

#include <cstdint>
#include <string>

namespace mox::kivo {

struct LibrarySettings {
  uint32_t read_speed = 0;     // simulated bytes per second
  int32_t rate_override = 0;   // a frame_rate value
};

LibrarySettings& settings();

// Debug traces (only when the "Debug" value of profile section "Kivo" is 1).
void debug(const std::string& text);

}  // namespace mox::kivo
