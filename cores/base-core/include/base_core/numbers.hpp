#pragma once

#include <numbers>

// π and 2π as the nearest binary64 and binary32 values: the constants the signal code shares.
namespace base_core {

inline constexpr double PI = std::numbers::pi;
inline constexpr double TWO_PI = 2.0 * std::numbers::pi;
inline constexpr float PI_F = std::numbers::pi_v<float>;
inline constexpr float TWO_PI_F = 2.0f * std::numbers::pi_v<float>;

static_assert(PI == 3.141592653589793 && TWO_PI == 6.283185307179586);
static_assert(PI_F == 3.1415927f && TWO_PI_F == 6.2831855f);

} // namespace base_core
