#include "base_core/arith.hpp"

namespace base_core {
namespace {

template <typename T> T round_into(double value) noexcept {
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(value); // halves go away from zero
    // The bounds as doubles: the lower one is exact, the upper one is 2^bits which
    // lies just above the largest value, so compare with >=.
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
    if (rounded <= low) {
        return std::numeric_limits<T>::min();
    }
    if (rounded >= high) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(rounded);
}

} // namespace

int64_t round_to_i64(double value) noexcept {
    return round_into<int64_t>(value);
}
uint64_t round_to_u64(double value) noexcept {
    return round_into<uint64_t>(value);
}
uint32_t round_to_u32(double value) noexcept {
    return round_into<uint32_t>(value);
}
int32_t round_to_i32(double value) noexcept {
    return round_into<int32_t>(value);
}

} // namespace base_core
