#include "dsp_core/cpu_features.hpp"

namespace dsp_core {

const CpuFeatures& cpu_features() noexcept {
    // GCC's feature tests include the operating system's register-saving checks (XGETBV)
    // for AVX and AVX-512.
    static const CpuFeatures features = [] {
        __builtin_cpu_init();
        return CpuFeatures{
            .avx = __builtin_cpu_supports("avx") != 0,
            .avx2 = __builtin_cpu_supports("avx2") != 0,
            .avx512f = __builtin_cpu_supports("avx512f") != 0,
        };
    }();
    return features;
}

bool avx2_available() noexcept {
    return cpu_features().avx2;
}

} // namespace dsp_core
