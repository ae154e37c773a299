/*
 * Narrows ten doubles to floats so that each result is finite.
 */
#include "synth_core/modular/comb_memory/comb_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace synth_core::modular::comb_memory {

std::array<float, 10> CombState::narrow(const std::array<double, 10>& values) noexcept {
    constexpr double LIMIT = std::numeric_limits<float>::max();
    std::array<float, 10> narrowed{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // Clamping precedes the cast because converting an out-of-range double is undefined: 1e39
        // becomes the largest float, while infinity and NaN become 0.
        narrowed[i] = std::isfinite(v) ? static_cast<float>(std::clamp(v, -LIMIT, LIMIT)) : 0.0f;
    }
    return narrowed;
}

} // namespace synth_core::modular::comb_memory
