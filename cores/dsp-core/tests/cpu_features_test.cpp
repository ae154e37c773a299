#include "dsp_core/cpu_features.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using dsp_core::CpuFeatures;
using dsp_core::CpuTier;

TEST(CpuFeatures, ALimitKeepsOnlyTheTiersAtOrBelowItThatTheProcessorHas) {
    const CpuFeatures all{true, true, true};
    const CpuFeatures avx2_machine{true, true, false};
    const CpuFeatures avx_machine{true, false, false};
    const CpuFeatures none{};
    struct Case {
        CpuFeatures detected;
        CpuTier limit;
        CpuFeatures expected;
    };
    const Case cases[] = {
        {all, CpuTier::Avx512, all},
        {all, CpuTier::Avx2, avx2_machine},
        {all, CpuTier::Avx, avx_machine},
        {all, CpuTier::Portable, none},
        // A limit above the processor claims nothing it lacks.
        {avx2_machine, CpuTier::Avx512, avx2_machine},
        {avx_machine, CpuTier::Avx2, avx_machine},
        {none, CpuTier::Avx512, none},
        // AVX-512 without AVX2 (as a system may report it) stays below an AVX2 limit.
        {CpuFeatures{true, false, true}, CpuTier::Avx2, avx_machine},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dsp_core::limit_cpu_features(c.detected, c.limit), c.expected)
            << static_cast<int>(c.limit);
    }
}

TEST(CpuFeatures, LimitTextsNameTheTiers) {
    EXPECT_EQ(dsp_core::parse_cpu_tier("portable"), CpuTier::Portable);
    EXPECT_EQ(dsp_core::parse_cpu_tier("avx"), CpuTier::Avx);
    EXPECT_EQ(dsp_core::parse_cpu_tier("avx2"), CpuTier::Avx2);
    EXPECT_EQ(dsp_core::parse_cpu_tier("avx512"), CpuTier::Avx512);
    for (const char* other : {"", "AVX2", "avx-512", "sse2", "avx2 ", "fma"}) {
        EXPECT_EQ(dsp_core::parse_cpu_tier(other), std::nullopt) << other;
    }
}

// Under a limit (the CI runs these suites once with TAVRIN_CPU_LIMIT=avx2 and once with
// portable), the features every kernel choice reads claim nothing above it.
TEST(CpuFeatures, TheProcessFeaturesStayWithinTheLimit) {
    const CpuFeatures& features = dsp_core::cpu_features();
    EXPECT_TRUE(!features.avx2 || features.avx);
    const char* limit = std::getenv(dsp_core::CPU_LIMIT_VARIABLE);
    const auto tier = limit == nullptr ? std::nullopt : dsp_core::parse_cpu_tier(limit);
    if (!tier.has_value()) {
        return; // the processor's own features, checked by the kernels' own tests
    }
    EXPECT_EQ(dsp_core::limit_cpu_features(features, *tier), features);
    EXPECT_EQ(dsp_core::avx2_available(), features.avx2);
}

} // namespace
