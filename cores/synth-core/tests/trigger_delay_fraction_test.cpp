// Exact trigger-delay lane times.
#include "synth_core/signal/trigger_delay/clock/fraction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace trigger_delay_fraction_test {

namespace {

using synth_core::trigger_delay::TriggerDelayClock;
using synth_core::trigger_delay::fraction::exact_product_fraction;

TEST(TriggerDelayFraction, RoundsTheExactProductUp) {
    const TriggerDelayClock clock = TriggerDelayClock::create(48000.0f);
    struct Case {
        float position;
        float offset;
        uint64_t expected;
    };
    constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();
    for (const Case c : {Case{0.0f, -5.0f, 0}, Case{1.0f, 0.0f, 48}, Case{1.5f, 0.0f, 72},
                         Case{1.0f, NAN32, 48}, Case{2.0f, -1.0f, 48}, Case{1.0f, -1.0f, 0},
                         Case{0.1f, 0.0f, 5},       // 4.8000001907... samples
                         Case{1.0f, 0x1p-149f, 49}, // a trace above a whole sample
                         Case{1.0f, -0x1p-149f, 48}, Case{100000.0f, 0.0f, 4800000},
                         Case{200000.0f, 0.0f, 5760000}, // the 120 s limit
                         Case{1e30f, 0.0f, 5760000},     // beyond the window: the limit
                         Case{1e30f, -60000.0f, 5760000},
                         Case{0.0f, 1e9f, 2880000}}) { // the offset clamped to 60 s
        EXPECT_EQ(exact_product_fraction(clock, c.position, c.offset), c.expected)
            << c.position << " " << c.offset;
    }
    // A sum whose remainder is a whole multiple of 1000 needs no extra sample.
    EXPECT_EQ(exact_product_fraction(TriggerDelayClock::create(1000.0f), 3.0f, 0.0f), 3u);
    EXPECT_EQ(exact_product_fraction(TriggerDelayClock::create(std::nanf("")), 3.0f, 0.0f), 0u);
}

TEST(TriggerDelayFraction, HugeRatesSaturateInsteadOfLeavingTheWindow) {
    const TriggerDelayClock clock = TriggerDelayClock::create(3e38f);
    const uint64_t all = exact_product_fraction(clock, 3e38f, 60000.0f);
    EXPECT_EQ(all, UINT64_MAX / 1000 + 1);
    EXPECT_EQ(exact_product_fraction(clock, 0.0f, -1.0f), 0u);
}

} // namespace

} // namespace trigger_delay_fraction_test
