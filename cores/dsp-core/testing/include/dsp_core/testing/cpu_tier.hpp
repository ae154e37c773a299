#pragma once

#include "dsp_core/cpu_features.hpp"

#include <string>

// For tests that run a kernel of one tier: whether this process may run it, and the reason
// printed when it may not, so that such a test skips on a processor without the tier (or under
// `TAVRIN_CPU_LIMIT`) instead of stopping on an illegal instruction. Tests that only check
// which kernel is chosen for given features run everywhere.
namespace dsp_core::testing {

bool cpu_tier_available(CpuTier tier) noexcept;

// "no AVX-512 on this processor" or "AVX-512 is above TAVRIN_CPU_LIMIT=avx2".
std::string cpu_tier_missing(CpuTier tier);

// The tier a kernel of these features needs: the highest one they claim.
CpuTier highest_cpu_tier(const CpuFeatures& features) noexcept;

} // namespace dsp_core::testing
