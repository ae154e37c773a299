#include "dsp_core/cpu_features.hpp"

namespace dsp_core {

bool avx2_available() noexcept {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

} // namespace dsp_core
