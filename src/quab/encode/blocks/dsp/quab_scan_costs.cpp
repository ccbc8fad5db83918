/*
 * Weighs each of the sixteen scans by how much successive samples along it change, and picks the
 * SSSE3 kernel when the processor reports it.
 */
#include "quab/encode/blocks/dsp/quab_scan_costs.hpp"

#include <cstdlib>

#include "foundation/cpu/cpu.hpp"
#include "quab/common/quab_tables.hpp"

namespace mox {

void QuabScanCostsScalar(const uint8_t* samples, uint32_t* costs) {
  for (int s = 0; s < 16; ++s) {
    const uint8_t* scan = kQuabScan[s];
    uint32_t cost = 0;
    for (int i = 1; i < 64; ++i) {
      const int d = std::abs(samples[scan[i]] - samples[scan[i - 1]]);
      // For example, a scan whose steps differ by 0 and 3 adds 0 and 4.
      cost += static_cast<uint32_t>(d + (d != 0));
    }
    costs[s] = cost;
  }
}

QuabScanCostsFn QuabSelectScanCosts() {
#if defined(MOX_X86)
  if (cpu_flags() & kCpuSsse3) return QuabScanCostsSsse3;
#endif
  return QuabScanCostsScalar;
}

}  // namespace mox
