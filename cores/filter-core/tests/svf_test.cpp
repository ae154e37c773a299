/*
 * Checks the binary32 and binary64 state variable filters side by side: admission of sample rates,
 * clamping in the setters, the skipping of needless recalculation, the sample recurrence, the
 * measured frequency response and freedom from allocation. A setter turns cutoff and damping into
 * g and k, from which the step coefficients a1, a2 and a3 follow; process() then combines these
 * with the two stored states. Many comparisons are exact, so the grouping of the arithmetic in the
 * expected values matters as much as the formulas.
 */
#include "filter_core/svf/svf.hpp"

#include "sine_gain.hpp"
#include "svf_bits.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace svf_test {

using namespace filter_core::svf;
using filter_core::testing::same_bits;

namespace {

constexpr float NaN32 = std::numeric_limits<float>::quiet_NaN();
constexpr float INF32 = std::numeric_limits<float>::infinity();

// The step coefficients follow from the stored g and k exactly as the filter derives them.
template <typename Filter> void expect_coefficients_follow_g_and_k(const Filter& f) {
    using T = decltype(f.g);
    // Rounding depends on the grouping, so (g + k) x g + 1 must be evaluated in this order for the
    // bits to match. The casts to T keep each intermediate in the filter's own precision.
    const T a1 = T(1) / ((f.g + f.k) * f.g + T(1));
    EXPECT_TRUE(same_bits(f.a1, a1)) << f.a1 << " vs " << a1;
    EXPECT_TRUE(same_bits(f.a2, T(f.g * a1)));
    EXPECT_TRUE(same_bits(f.a3, T(f.g * T(f.g * a1))));
    // Ties g back to the cutoff, g = tan(pi x cutoff / rate). The tolerance is relative to g
    // because the binary32 filter rounds both pi and the tangent.
    EXPECT_NEAR(static_cast<double>(f.g),
                std::tan(std::numbers::pi * static_cast<double>(f.cutoff) /
                         static_cast<double>(f.sample_rate)),
                2e-6 * static_cast<double>(f.g));
}

// Gain (dB) of one output of a fresh copy of `filter`.
template <typename Filter, typename Pick>
double gain_db_at(Filter filter, double frequency, Pick pick) {
    // The filter was taken by value, so the caller's states stay untouched, while the lambda holds
    // the copy by reference and its states carry on from sample to sample.
    return filter_core::testing::steady_sine_gain_db(
        [&](float x) { return pick(filter.process(x)); }, frequency);
}

constexpr auto LOW = [](const auto& out) { return out.low; };
constexpr auto BAND = [](const auto& out) { return out.band; };

} // namespace

// Finite rates below 8000 Hz are raised to 8000, non-finite ones become 48000, and high ones pass
// unchanged. The filters start with different damping: k is 2 in binary32 (Q 0.5) and 1 in
// binary64 (Q 1).
TEST(Svf, AdmitsRatesAndStartsAtRest) {
    struct Case {
        float rate;
        float expected;
    };
    const Case cases[] = {{-5.0f, 8000.0f},  {0.0f, 8000.0f},     {7999.0f, 8000.0f},
                          {NaN32, 48000.0f}, {INF32, 48000.0f},   {-INF32, 48000.0f},
                          {1e6f, 1e6f},      {44100.0f, 44100.0f}};
    for (const Case& c : cases) {
        const Svf32 f32 = Svf32::create(c.rate);
        EXPECT_EQ(f32.sample_rate, c.expected) << c.rate;
        EXPECT_EQ(f32.cutoff, 1000.0f);
        EXPECT_EQ(f32.k, 2.0f);
        EXPECT_EQ(f32.ic1eq, 0.0f);
        EXPECT_EQ(f32.ic2eq, 0.0f);
        EXPECT_EQ(f32.response, 0);
        expect_coefficients_follow_g_and_k(f32);

        const Svf64 f64 = Svf64::create(c.rate);
        EXPECT_EQ(f64.sample_rate, static_cast<double>(c.expected)) << c.rate;
        EXPECT_EQ(f64.cutoff, 1000.0);
        EXPECT_EQ(f64.k, 1.0);
        EXPECT_EQ(f64.ic1eq, 0.0);
        EXPECT_EQ(f64.ic2eq, 0.0);
        expect_coefficients_follow_g_and_k(f64);
    }

    const Svf32 f32 = Svf32::create(48000.0f);
    // At 1000 Hz and 48000 Hz, g is tan(0.06545) = 0.0655435. With k = 2, a1 is 1 / (2.0655435 x
    // 0.0655435 + 1) = 0.88076; with k = 1 below it is 0.93472.
    EXPECT_NEAR(f32.g, 0.0655435f, 1e-7f);
    EXPECT_NEAR(f32.a1, 0.8807601f, 1e-7f);
    EXPECT_NEAR(f32.a2, 0.0577281f, 1e-7f);
    EXPECT_NEAR(f32.a3, 0.0037837f, 1e-7f);
    const Svf64 f64 = Svf64::create(48000.0f);
    EXPECT_NEAR(f64.g, 0.0655435, 5e-8);
    EXPECT_NEAR(f64.a1, 0.9347197, 5e-8);
    EXPECT_NEAR(f64.a2, 0.0612648, 5e-8);
    EXPECT_NEAR(f64.a3, 0.0040155, 5e-8);
    // The binary32 tangent is taken with pi as 3.1415927f, the binary64 one with pi.
    EXPECT_EQ(f32.g, std::tan(3.1415927f * 1000.0f / 48000.0f));
    EXPECT_EQ(f64.g, std::tan(3.141592653589793 * 1000.0 / 48000.0));
}

TEST(Svf, SettersClampCutoffAndDamping) {
    struct Case {
        float cutoff;
        float damping; // resonance for set_cutoff_resonance, Q for the Q setters
        float expected_cutoff;
        float expected_resonance_k;
        double expected_q_k;
    };
    // Cutoff is held to 20 Hz..0.45 x rate, here 21600, and a non-finite one becomes 1000.
    // Resonance is held to 0..1 and falls back to 0; Q is held to 0.25..32 and falls back to 1. So
    // damping 100 gives k = 0.1 as a resonance, but 1 / 32 = 0.03125 as a Q.
    const Case cases[] = {
        {NaN32, 0.5f, 1000.0f, 1.05f, 2.0},     {INF32, 0.0f, 1000.0f, 2.0f, 4.0},
        {-INF32, 1.0f, 1000.0f, 0.1f, 1.0},     {5.0f, 2.0f, 20.0f, 0.1f, 0.5},
        {30000.0f, NaN32, 21600.0f, 2.0f, 1.0}, {440.0f, -1.0f, 440.0f, 2.0f, 4.0},
        {440.0f, 0.1f, 440.0f, 1.81f, 4.0},     {440.0f, 100.0f, 440.0f, 0.1f, 0.03125},
        {440.0f, INF32, 440.0f, 2.0f, 1.0},     {21600.0f, 0.25f, 21600.0f, 1.525f, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cutoff << " " << c.damping);
        Svf32 resonant = Svf32::create(48000.0f);
        resonant.set_cutoff_resonance(c.cutoff, c.damping);
        EXPECT_EQ(resonant.cutoff, c.expected_cutoff);
        EXPECT_NEAR(resonant.k, c.expected_resonance_k, 1e-6f);
        expect_coefficients_follow_g_and_k(resonant);

        Svf32 q32 = Svf32::create(48000.0f);
        q32.set_cutoff_q(c.cutoff, c.damping);
        EXPECT_EQ(q32.cutoff, c.expected_cutoff);
        // The expected Q dampings are powers of two, so one column serves both precisions exactly.
        EXPECT_EQ(q32.k, static_cast<float>(c.expected_q_k));
        expect_coefficients_follow_g_and_k(q32);

        Svf64 q64 = Svf64::create(48000.0f);
        q64.set_cutoff_q(static_cast<double>(c.cutoff), static_cast<double>(c.damping));
        EXPECT_EQ(q64.cutoff, static_cast<double>(c.expected_cutoff));
        EXPECT_EQ(q64.k, c.expected_q_k);
        expect_coefficients_follow_g_and_k(q64);

        Svf64 narrow = Svf64::create(48000.0f);
        narrow.set_cutoff_q_f32(c.cutoff, c.damping);
        EXPECT_TRUE(same_bits(narrow, q64));
    }
    // The resonance law is (-1.9 x resonance) + 2 in binary32.
    Svf32 full = Svf32::create(48000.0f);
    full.set_cutoff_resonance(1000.0f, 1.0f);
    // The sum is spelled out because in binary32 it is not the same value as 0.1f.
    EXPECT_EQ(full.k, -1.9f + 2.0f);

    // The binary32 Q setter of the binary64 filter clamps Q in binary32 and inverts it in
    // binary64; its cutoff clamp is the binary64 one (0.45 x 8001 rounds differently in
    // binary32).
    Svf64 narrow = Svf64::create(8001.0f);
    narrow.set_cutoff_q_f32(30000.0f, 3.0f);
    EXPECT_EQ(narrow.k, 1.0 / 3.0);
    EXPECT_EQ(narrow.cutoff, 0.45 * 8001.0);
    EXPECT_NE(narrow.cutoff, static_cast<double>(0.45f * 8001.0f));
    narrow.set_cutoff_q_f32(1000.0f, 0.3f);
    EXPECT_EQ(narrow.k, 1.0 / static_cast<double>(0.3f));
}

TEST(Svf, SettersComputeOnlyWhatChanged) {
    Svf32 f32 = Svf32::create(48000.0f);
    for (int n = 0; n < 100; ++n) {
        f32.process(std::sin(0.1f * static_cast<float>(n)));
    }
    f32.set_cutoff_q(2500.0f, 3.0f);
    // Taken after the first setter call, so the comparisons below see only the effect of later
    // calls.
    Svf32 before = f32;
    f32.set_cutoff_q(2500.0f, 3.0f);
    EXPECT_TRUE(same_bits(f32, before)) << "a repeated setter changes nothing";
    f32.set_cutoff_q(2500.0f, 5.0f);
    EXPECT_TRUE(same_bits(f32.g, before.g)) << "a damping-only change keeps g";
    // Going back to the earlier Q must restore the very same bits, which shows that coefficients
    // depend on the current settings and not on the path taken to them.
    f32.set_cutoff_q(2500.0f, 3.0f);
    EXPECT_TRUE(same_bits(f32, before));
    EXPECT_EQ(f32.ic1eq, before.ic1eq) << "states survive setters";
    EXPECT_EQ(f32.ic2eq, before.ic2eq);

    // A planted g shows that a damping-only change evaluates no tangent, and planted
    // coefficients that an unchanged setter does no arithmetic.
    f32.g = 0.5f;
    f32.set_cutoff_q(2500.0f, 8.0f);
    EXPECT_EQ(f32.g, 0.5f);
    // Q 8 means k = 0.125, so a1 has to be built from the planted g: 1 / (0.625 x 0.5 + 1) = 1 /
    // 1.3125.
    EXPECT_EQ(f32.a1, 1.0f / ((0.5f + 0.125f) * 0.5f + 1.0f));
    f32.a1 = 7.0f;
    f32.set_cutoff_q(2500.0f, 8.0f);
    EXPECT_EQ(f32.a1, 7.0f);
    // This call changes k from 0.125 to 1.05 and so overwrites the planted a1. It has to be
    // planted again before the repeated call can show that nothing was computed.
    f32.set_cutoff_resonance(2500.0f, 0.5f);
    f32.a1 = 7.0f;
    f32.set_cutoff_resonance(2500.0f, 0.5f);
    EXPECT_EQ(f32.a1, 7.0f);
    // A new cutoff evaluates the tangent again and replaces the planted g, so the usual relation
    // between cutoff and g holds once more.
    f32.set_cutoff_q(2600.0f, 8.0f);
    expect_coefficients_follow_g_and_k(f32);

    Svf64 f64 = Svf64::create(48000.0f);
    f64.process(0.75);
    f64.set_cutoff_q(300.0, 0.7);
    const Svf64 before64 = f64;
    f64.set_cutoff_q(300.0, 0.7);
    EXPECT_TRUE(same_bits(f64, before64));
    f64.set_cutoff_q(300.0, 5.0);
    EXPECT_TRUE(same_bits(f64.g, before64.g));
    EXPECT_EQ(f64.ic1eq, before64.ic1eq);
    EXPECT_EQ(f64.ic2eq, before64.ic2eq);
    f64.g = 0.25;
    f64.set_cutoff_q(300.0, 2.0);
    EXPECT_EQ(f64.g, 0.25);
    f64.a1 = 7.0;
    f64.set_cutoff_q(300.0, 2.0);
    // 300 and 2 are exact in binary32, so after widening this setter sees the same cutoff and
    // damping as the binary64 one and must also leave the planted a1 alone.
    f64.set_cutoff_q_f32(300.0f, 2.0f);
    EXPECT_EQ(f64.a1, 7.0);
}

TEST(Svf, StepFollowsTheTrapezoidalRecurrence) {
    Svf32 f = Svf32::create(48000.0f);
    f.set_cutoff_resonance(3000.0f, 0.6f);
    f.ic1eq = 0.25f;
    f.ic2eq = -0.5f;
    // process() overwrites the states, so the expected values need this copy from before the step.
    const Svf32 s = f;
    const SvfOutputs<float> out = f.process(0.8f);
    const float d = 0.8f - s.ic2eq;
    const float band = s.a2 * d + s.a1 * s.ic1eq;
    const float low = s.a3 * d + (s.ic2eq + s.a2 * s.ic1eq);
    // The highpass is what remains of the input: x - k x band - low.
    EXPECT_EQ(out, (SvfOutputs<float>{low, band, 0.8f - s.k * band - low}));
    // Each state becomes twice the new output minus the old state, the trapezoidal integrator
    // update. Reading the updated ic1eq in the lowpass line above would give another filter.
    EXPECT_EQ(f.ic1eq, 2.0f * band - s.ic1eq);
    EXPECT_EQ(f.ic2eq, 2.0f * low - s.ic2eq);

    // The binary64 filter widens a binary32 sample exactly.
    Svf64 wide = Svf64::create(48000.0f);
    Svf64 same = wide;
    EXPECT_EQ(wide.process(0.1f), same.process(static_cast<double>(0.1f)));
}

TEST(Svf, Responses) {
    // k = 2 and DC: the lowpass settles to 1, band and high to 0.
    Svf32 f32 = Svf32::create(48000.0f);
    Svf64 f64 = Svf64::create(48000.0f);
    // Q 0.5 gives k = 2, the damping the binary32 filter already starts with, so both are
    // critically damped and settle without ringing.
    f64.set_cutoff_q(1000.0, 0.5);
    SvfOutputs<float> out32;
    SvfOutputs<double> out64;
    for (int n = 0; n < 48000; ++n) {
        out32 = f32.process(1.0f);
        out64 = f64.process(1.0f);
    }
    EXPECT_NEAR(out32.low, 1.0f, 1e-5f);
    EXPECT_NEAR(out32.band, 0.0f, 1e-5f);
    EXPECT_NEAR(out32.high, 0.0f, 1e-5f);
    EXPECT_NEAR(out64.low, 1.0, 1e-9);
    EXPECT_NEAR(out64.band, 0.0, 1e-9);
    EXPECT_NEAR(out64.high, 0.0, 1e-9);

    // Butterworth lowpass: -3.01 dB at its cutoff.
    Svf32 low32 = Svf32::create(48000.0f);
    low32.set_cutoff_q(1000.0f, 0.7071f);
    Svf64 low64 = Svf64::create(48000.0f);
    low64.set_cutoff_q(1000.0, 0.7071);
    // At the cutoff the lowpass gain equals Q, and 20 log10(0.7071) is -3.01 dB. Two octaves
    // higher a second-order slope has fallen by about 24 dB, so the -20 dB bound leaves some room.
    EXPECT_NEAR(gain_db_at(low32, 1000.0, LOW), -3.01, 0.05);
    EXPECT_NEAR(gain_db_at(low64, 1000.0, LOW), -3.01, 0.05);
    EXPECT_LT(gain_db_at(low32, 4000.0, LOW), -20.0);

    // A Q 4 bandpass peaks at gain Q at its cutoff.
    Svf32 band32 = Svf32::create(48000.0f);
    band32.set_cutoff_q(1000.0f, 4.0f);
    Svf64 band64 = Svf64::create(48000.0f);
    band64.set_cutoff_q_f32(1000.0f, 4.0f);
    // The band output is not normalised: its peak gain is 1 / k = Q, about 12.04 dB for Q 4. A
    // tenth to either side of the cutoff the gain is some 2 dB lower, which the 1.5 dB bounds
    // below rely on.
    const double peak_db = 20.0 * std::log10(4.0);
    EXPECT_NEAR(gain_db_at(band32, 1000.0, BAND), peak_db, 0.05);
    EXPECT_NEAR(gain_db_at(band64, 1000.0, BAND), peak_db, 0.05);
    EXPECT_LT(gain_db_at(band32, 900.0, BAND), peak_db - 1.5);
    EXPECT_LT(gain_db_at(band32, 1100.0, BAND), peak_db - 1.5);
}

TEST(Svf, SettersAndStepsAllocateNothing) {
    Svf32 f32 = Svf32::create(48000.0f);
    Svf64 f64 = Svf64::create(48000.0f);
    // Counting starts after both filters exist, so only the setters and steps in the loop are
    // measured.
    base_core::testing::CountAllocations counter;
    float sum = 0.0f;
    for (int n = 0; n < 1000; ++n) {
        // The cutoff moves on every pass, so the setters cannot take their unchanged path and the
        // full coefficient calculation runs each time. The NaN Q also sends the binary64 filter
        // through its fallback to Q 1.
        const float cutoff = 200.0f + static_cast<float>(n);
        f32.set_cutoff_resonance(cutoff, 0.5f);
        f32.set_cutoff_q(cutoff, 2.0f);
        f64.set_cutoff_q(static_cast<double>(cutoff), 2.0);
        f64.set_cutoff_q_f32(cutoff, NaN32);
        sum += f32.process(0.5f).low + static_cast<float>(f64.process(0.5f).band);
    }
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace svf_test
