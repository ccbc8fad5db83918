// What a run block's scan choice weighs: for each of the sixteen scans, the sum over successive
// samples along the scan of their absolute difference plus one for every difference that is not
// zero. A scalar kernel and a SIMD twin that gives identical results.
#pragma once

#include <cstdint>

namespace mox {

using QuabScanCostsFn = void (*)(const uint8_t* samples, uint32_t* costs);

void QuabScanCostsScalar(const uint8_t* samples, uint32_t* costs);
#if defined(MOX_X86)
void QuabScanCostsSsse3(const uint8_t* samples, uint32_t* costs);
#endif

// The kernel for the current processor features and SIMD mask.
QuabScanCostsFn QuabSelectScanCosts();

}  // namespace mox
