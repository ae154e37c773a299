/*
 * Tells tests whether a kernel of a given tier may run in this process and, if not, which message
 * to print. Availability comes from `cpu_features()` alone; the environment limit is read here
 * only to choose the wording.
 */
#include "dsp_core/testing/cpu_tier.hpp"

#include <cstdlib>

namespace dsp_core::testing {

namespace {

bool has_tier(const CpuFeatures& features, CpuTier tier) noexcept {
    switch (tier) {
    case CpuTier::Portable:
        return true;
    case CpuTier::Avx:
        return features.avx;
    case CpuTier::Avx2:
        return features.avx2;
    case CpuTier::Avx512:
        return features.avx512f;
    }
    return false;
}

const char* tier_label(CpuTier tier) noexcept {
    switch (tier) {
    case CpuTier::Portable:
        return "the portable kernels";
    case CpuTier::Avx:
        return "AVX";
    case CpuTier::Avx2:
        return "AVX2";
    case CpuTier::Avx512:
        return "AVX-512";
    }
    return "?";
}

} // namespace

bool cpu_tier_available(CpuTier tier) noexcept {
    return has_tier(cpu_features(), tier);
}

std::string cpu_tier_missing(CpuTier tier) {
    const char* limit = std::getenv(CPU_LIMIT_VARIABLE);
    // A limit that is unset, empty, unparsable or not below the tier falls through to the
    // processor message. The `has_value` test has to come before the dereference.
    if (limit != nullptr && *limit != '\0' && parse_cpu_tier(limit).has_value() &&
        *parse_cpu_tier(limit) < tier) {
        return std::string(tier_label(tier)) + " is above " + CPU_LIMIT_VARIABLE + "=" + limit;
    }
    return std::string("no ") + tier_label(tier) + " on this processor";
}

CpuTier highest_cpu_tier(const CpuFeatures& features) noexcept {
    // Tested from the top down, because features claiming AVX-512 normally claim the lower tiers
    // too.
    if (features.avx512f) {
        return CpuTier::Avx512;
    }
    if (features.avx2) {
        return CpuTier::Avx2;
    }
    if (features.avx) {
        return CpuTier::Avx;
    }
    return CpuTier::Portable;
}

} // namespace dsp_core::testing
