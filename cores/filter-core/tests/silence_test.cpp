/*
 * Pins the silence rule for binary32 and binary64: zeros and subnormals of either sign count as
 * silent, while normal values, infinities and NaN do not.
 */
#include "filter_core/silence/silence.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace silence_test {

using filter_core::silence::is_silent_value;

TEST(SilenceRule, BelowTheSmallestNormalIsSilent) {
    using F = std::numeric_limits<float>;
    using D = std::numeric_limits<double>;
    EXPECT_TRUE(is_silent_value(0.0f));
    EXPECT_TRUE(is_silent_value(-0.0f));
    EXPECT_TRUE(is_silent_value(F::denorm_min()));
    EXPECT_TRUE(is_silent_value(-1.1754942e-38f)); // the largest subnormal
    // min() is the smallest positive normal, not the most negative value. The threshold itself is
    // therefore not silent, though its neighbour just below, the largest subnormal, is.
    EXPECT_FALSE(is_silent_value(F::min()));
    EXPECT_FALSE(is_silent_value(-F::min()));
    EXPECT_FALSE(is_silent_value(F::quiet_NaN()));
    EXPECT_FALSE(is_silent_value(F::infinity()));

    EXPECT_TRUE(is_silent_value(0.0));
    EXPECT_TRUE(is_silent_value(D::denorm_min()));
    EXPECT_TRUE(is_silent_value(-4.7e-322));
    // The binary64 smallest normal, written out.
    EXPECT_FALSE(is_silent_value(2.2250738585072014e-308));
    EXPECT_FALSE(is_silent_value(D::quiet_NaN()));
    EXPECT_FALSE(is_silent_value(-D::infinity()));
    // A binary32 subnormal is a normal binary64 value: each type keeps its own threshold.
    EXPECT_FALSE(is_silent_value(static_cast<double>(F::denorm_min())));
}

} // namespace silence_test
