/*
 * Scalar reference kernel for converting a packed spectrum to power, magnitude and phase, plus the
 * dispatcher that picks it or the SSE2 twin at run time from the CPU flags.
 */
#include "audio/encode/dsp/bin_polar.hpp"

#include <cmath>

#include "foundation/cpu/cpu.hpp"

namespace mox::audio {

void SpectrumPolarScalar(const float* a, uint32_t half, float* power, float* magnitude, float* phase) {
  for (uint32_t k = 1; k < half; ++k) {
    const float re = a[2 * k], im = a[2 * k + 1];
    float p = re * re + im * im;
    float ph = 0.0f;
    // Bin 0 and bins from half upward are never written. The floor also keeps PolyAtan2 away from
    // (0, 0), where its lo / hi would be 0 / 0.
    if (p <= 0.0005f) {
      p = 0.0005f;
    } else {
      ph = PolyAtan2(0.0f - im, re);
    }
    power[k] = p;
    magnitude[k] = std::sqrt(p);
    phase[k] = ph;
  }
}

SpectrumPolarFn GetSpectrumPolar() {
#if defined(MOX_X86)
  if (cpu_flags() & kCpuSse2) return SpectrumPolarSse2;
#endif
  return SpectrumPolarScalar;
}

}  // namespace mox::audio
