/*
 * Decides once per process which AVX levels may be used. The processor's features are detected,
 * then optionally lowered by the environment variable named in CPU_LIMIT_VARIABLE, and the result
 * is kept for all later calls.
 */
#include "dsp_core/cpu_features.hpp"

#include <cstdio>
#include <cstdlib>

namespace dsp_core {

namespace {

CpuFeatures detect_processor_features() noexcept {
    // GCC's feature tests include the operating system's register-saving checks (XGETBV)
    // for AVX and AVX-512.
    __builtin_cpu_init();
    return CpuFeatures{
        .avx = __builtin_cpu_supports("avx") != 0,
        .avx2 = __builtin_cpu_supports("avx2") != 0,
        .avx512f = __builtin_cpu_supports("avx512f") != 0,
    };
}

} // namespace

// Matches the exact lower-case names only; "AVX2" gives nullopt.
std::optional<CpuTier> parse_cpu_tier(std::string_view text) noexcept {
    if (text == "portable") {
        return CpuTier::Portable;
    }
    if (text == "avx") {
        return CpuTier::Avx;
    }
    if (text == "avx2") {
        return CpuTier::Avx2;
    }
    if (text == "avx512") {
        return CpuTier::Avx512;
    }
    return std::nullopt;
}

// Can only remove features: a limit of avx512 doesn't turn on avx512f where it wasn't detected.
// The comparisons need CpuTier's values to rise from Portable to Avx512.
CpuFeatures limit_cpu_features(const CpuFeatures& detected, CpuTier highest) noexcept {
    return CpuFeatures{
        .avx = detected.avx && highest >= CpuTier::Avx,
        .avx2 = detected.avx2 && highest >= CpuTier::Avx2,
        .avx512f = detected.avx512f && highest >= CpuTier::Avx512,
    };
}

const CpuFeatures& cpu_features() noexcept {
    // The static is initialised on the first call, thread-safely, so later changes to the variable
    // have no effect. An unset or empty variable sets no limit.
    static const CpuFeatures features = [] {
        const CpuFeatures detected = detect_processor_features();
        const char* limit = std::getenv(CPU_LIMIT_VARIABLE);
        if (limit == nullptr || *limit == '\0') {
            return detected;
        }
        if (const std::optional<CpuTier> tier = parse_cpu_tier(limit)) {
            return limit_cpu_features(detected, *tier);
        }
        std::fprintf(stderr,
                     "%s: \"%s\" names no tier (portable, avx, avx2 or avx512); the processor's "
                     "own features are used\n",
                     CPU_LIMIT_VARIABLE, limit);
        return detected;
    }();
    return features;
}

bool avx2_available() noexcept {
    return cpu_features().avx2;
}

} // namespace dsp_core
