/*
 * Checks that a zero CPU mask hides all flags and that leaving the mask's scope restores the
 * previous mask.
 */
#include "foundation/cpu/cpu.hpp"

#include <gtest/gtest.h>

TEST(Cpu, MaskFiltersDetectedFeaturesAndScopeRestoresIt) {
  const uint32_t before = mox::cpu_mask();
  {
    mox::ScopedCpuMask scalar(0);
    EXPECT_EQ(mox::cpu_flags(), 0u);
  }
  EXPECT_EQ(mox::cpu_mask(), before);
  EXPECT_EQ(mox::cpu_flags(), mox::cpu_detected_flags() & before);
#ifdef MOX_X86
  EXPECT_TRUE(mox::cpu_detected_flags() & mox::kCpuSse2);
#endif
}
