/*
 * Tests a stereo equaliser section that clamps its band settings, derives five normalised
 * coefficients from them and filters each channel with its own history. The tests check the
 * clamping first, then the coefficients against known numbers and against gains at DC and Nyquist,
 * and last the sample path, the caching of the band and the silence check. Exact comparisons are
 * used where both sides follow the same arithmetic, and tolerances elsewhere.
 */
#include "filter_core/eq/eq_biquad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace eq_test {

using namespace filter_core::eq;

namespace {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
} // namespace

TEST(EqBiquad, ClampsBandAndRate) {
    // A row pairs a requested rate and band with what the section should store. The rate is
    // settled first, because the upper frequency limit is 0.45 times the admitted rate.
    struct Case {
        float rate;
        EqBand band;
        double expected_rate;
        EqBand expected;
    };
    // Non-finite fields fall back to 1000 Hz, 0 dB and Q 0.707. Finite ones go to the nearest
    // limit: 20 Hz to 0.45 x rate, -24 to 24 dB, and Q 0.1 to 24. Rates are held to 8000..384000,
    // so 1000 Hz becomes 8000 and caps the frequency at 3600, while a non-finite rate becomes
    // 48000.
    const Case cases[] = {
        {48000.0f,
         {NaN, NaN, NaN, EqBandType::Peak},
         48000.0,
         {1000.0, 0.0, 0.707, EqBandType::Peak}},
        {48000.0f,
         {INF, -INF, INF, EqBandType::LowShelf},
         48000.0,
         {1000.0, 0.0, 0.707, EqBandType::LowShelf}},
        {48000.0f,
         {30000.0, 30.0, 0.01, EqBandType::HighShelf},
         48000.0,
         {21600.0, 24.0, 0.1, EqBandType::HighShelf}},
        {48000.0f,
         {5.0, -30.0, 100.0, EqBandType::Lowpass},
         48000.0,
         {20.0, -24.0, 24.0, EqBandType::Lowpass}},
        {1000.0f,
         {5000.0, 3.0, 1.0, EqBandType::Highpass},
         8000.0,
         {3600.0, 3.0, 1.0, EqBandType::Highpass}},
        {500000.0f,
         {1e9, 3.0, 1.0, EqBandType::Peak},
         384000.0,
         {172800.0, 3.0, 1.0, EqBandType::Peak}},
        {std::numeric_limits<float>::infinity(),
         {1e9, 0.0, 1.0, EqBandType::Peak},
         48000.0,
         {21600.0, 0.0, 1.0, EqBandType::Peak}},
        {std::numeric_limits<float>::quiet_NaN(),
         {440.0, 0.0, 1.0, EqBandType::Peak},
         48000.0,
         {440.0, 0.0, 1.0, EqBandType::Peak}},
    };
    for (const Case& c : cases) {
        const EqBiquad biquad = EqBiquad::create(c.rate, c.band);
        EXPECT_EQ(biquad.sample_rate, c.expected_rate) << c.rate;
        EXPECT_EQ(biquad.band, c.expected) << c.band.frequency;
        // The coefficients have to come from the clamped band and rate, not from the requested
        // ones.
        EXPECT_EQ(biquad.coefficients, EqBiquad::compute_coefficients(c.expected, c.expected_rate));
        EXPECT_TRUE(biquad.is_silent());
    }
}

TEST(EqBiquad, CookbookCoefficients) {
    const EqCoefficients peak =
        EqBiquad::compute_coefficients({1000.0, 6.0, 1.0, EqBandType::Peak}, 48000.0);
    EXPECT_NEAR(peak.b0, 1.0439531, 5e-8);
    EXPECT_NEAR(peak.b1, -1.8953207, 5e-8);
    // Both are -2 cos(w) over the same divisor in a peak filter, so they match exactly and not
    // just closely.
    EXPECT_EQ(peak.b1, peak.a1);
    EXPECT_NEAR(peak.b2, 0.8677223, 5e-8);
    EXPECT_NEAR(peak.a2, 0.9116754, 5e-8);

    const EqCoefficients lowpass =
        EqBiquad::compute_coefficients({1000.0, 0.0, 0.707, EqBandType::Lowpass}, 48000.0);
    EXPECT_NEAR(lowpass.b0, 0.0039161, 5e-8);
    EXPECT_EQ(lowpass.b0, lowpass.b2);
    // The lowpass numerator has the shape 1, 2, 1, so b1 is twice b0.
    EXPECT_NEAR(lowpass.b1, 0.0078322, 5e-8);
    EXPECT_NEAR(lowpass.a1, -1.8153179, 5e-8);
    EXPECT_NEAR(lowpass.a2, 0.8309822, 5e-8);

    // The highpass mirrors the lowpass: same poles, numerator (1 + c) instead of (1 - c).
    const EqCoefficients highpass =
        EqBiquad::compute_coefficients({1000.0, 0.0, 0.707, EqBandType::Highpass}, 48000.0);
    EXPECT_EQ(highpass.a1, lowpass.a1);
    EXPECT_EQ(highpass.a2, lowpass.a2);
    EXPECT_NEAR(highpass.b0 + highpass.b1 + highpass.b2, 0.0, 1e-15); // zero at DC
    EXPECT_NEAR(highpass.b0, 0.9115750, 5e-8);
}

TEST(EqBiquad, ShelvesReachTheirGainAtTheFarEnd) {
    // DC gain of the low shelf and Nyquist gain of the high shelf are A^2 = 10^(gain/20).
    for (const double gain : {-12.0, 6.0, 24.0}) {
        const EqCoefficients low =
            EqBiquad::compute_coefficients({200.0, gain, 0.707, EqBandType::LowShelf}, 48000.0);
        // At DC z is 1, so the response is the plain sum of each side. A gain of 6 dB gives a
        // ratio of about 1.995.
        const double dc = (low.b0 + low.b1 + low.b2) / (1.0 + low.a1 + low.a2);
        EXPECT_NEAR(20.0 * std::log10(dc), gain, 1e-9);
        const EqCoefficients high =
            EqBiquad::compute_coefficients({5000.0, gain, 0.707, EqBandType::HighShelf}, 48000.0);
        // At Nyquist z is -1, which flips the sign of the odd coefficients b1 and a1.
        const double nyquist = (high.b0 - high.b1 + high.b2) / (1.0 - high.a1 + high.a2);
        EXPECT_NEAR(20.0 * std::log10(nyquist), gain, 1e-9);
    }
}

TEST(EqBiquad, ZeroDecibelsPassesThrough) {
    for (const EqBandType type : {EqBandType::Peak, EqBandType::LowShelf, EqBandType::HighShelf}) {
        const EqCoefficients c = EqBiquad::compute_coefficients({2500.0, 0.0, 3.0, type}, 44100.0);
        // At 0 dB the numerator equals the denominator, so the filter cancels to unity. Rounding
        // may still differ slightly, hence the tolerant comparisons here and on the samples.
        EXPECT_DOUBLE_EQ(c.b0, 1.0);
        EXPECT_DOUBLE_EQ(c.b1, c.a1);
        EXPECT_DOUBLE_EQ(c.b2, c.a2);
        EqBiquad biquad = EqBiquad::create(44100.0f, {2500.0, 0.0, 3.0, type});
        for (int i = 0; i < 256; ++i) {
            const float x = static_cast<float>(std::sin(i * 0.37)) * 0.8f;
            const auto [l, r] = biquad.process(x, -x);
            EXPECT_NEAR(l, x, 1e-6f);
            EXPECT_NEAR(r, -x, 1e-6f);
        }
    }
}

TEST(EqBiquad, ProcessesEachChannelInDirectFormOne) {
    EqBiquad biquad = EqBiquad::create(48000.0f, {1000.0, 6.0, 1.0, EqBandType::Peak});
    const EqCoefficients c = biquad.coefficients;
    // An impulse goes to the left channel while the right one gets silence, so any mixing between
    // the channels would show in r0.
    const auto [l0, r0] = biquad.process(1.0f, 0.0f);
    EXPECT_EQ(l0, static_cast<float>(c.b0));
    EXPECT_EQ(r0, 0.0f);
    const auto [l1, r1] = biquad.process(0.0f, 0.5f);
    // Built up in the filter's own order and narrowed to float only at the end, so rounding
    // agrees. The zero inputs stay in as terms, and y1 comes to b1 - a1 x b0.
    double y1 = c.b0 * 0.0 + c.b1 * 1.0;
    y1 = y1 + c.b2 * 0.0;
    y1 = y1 - c.a1 * c.b0;
    EXPECT_EQ(l1, static_cast<float>(y1));
    EXPECT_EQ(r1, static_cast<float>(c.b0 * 0.5));
    EXPECT_EQ(biquad.left.x2, 1.0);
    // The history keeps the output in double, before it is narrowed to float for the caller.
    EXPECT_EQ(biquad.left.y2, c.b0);
    EXPECT_EQ(biquad.right.x1, 0.5);
}

TEST(EqBiquad, RecomputesOnlyWhenTheClampedBandChanges) {
    // 30000 Hz is stored as 21600, and the later calls are compared with that clamped value.
    EqBiquad biquad = EqBiquad::create(48000.0f, {30000.0, 3.0, 2.0, EqBandType::Peak});
    biquad.process(0.5f, 0.5f);
    // Taken after a nonzero sample, so the last check can tell a kept state from a cleared one.
    const EqChannelState left = biquad.left;
    // Mark the coefficients: an equal clamped band must leave them untouched.
    biquad.coefficients.b0 = 42.0;
    biquad.set_band({40000.0, 3.0, 2.0, EqBandType::Peak}); // clamps to the same 21600 Hz
    biquad.set_band({21600.0, 3.0, 2.0, EqBandType::Peak});
    EXPECT_EQ(biquad.coefficients.b0, 42.0);
    biquad.set_band({21600.0, 3.0, 2.0, EqBandType::LowShelf}); // only the type differs
    EXPECT_EQ(biquad.coefficients,
              EqBiquad::compute_coefficients({21600.0, 3.0, 2.0, EqBandType::LowShelf}, 48000.0));
    EXPECT_EQ(biquad.band.band_type, EqBandType::LowShelf);
    biquad.set_band({500.0, 3.0, 2.0, EqBandType::LowShelf});
    EXPECT_EQ(biquad.band.frequency, 500.0);
    EXPECT_EQ(biquad.left, left); // the state carries over
}

TEST(EqBiquad, SilenceAndReset) {
    EqBiquad biquad = EqBiquad::create(48000.0f, {});
    EXPECT_TRUE(biquad.is_silent());
    // Only the right channel gets sound; one active channel is enough to end silence.
    biquad.process(0.0f, 0.25f);
    EXPECT_FALSE(biquad.is_silent());
    const EqCoefficients c = biquad.coefficients;
    biquad.reset();
    EXPECT_TRUE(biquad.is_silent());
    EXPECT_EQ(biquad.coefficients, c);
    biquad.right.y2 = -0.0;
    EXPECT_TRUE(biquad.is_silent());
    // Values below the smallest normal double, about 2.225e-308, count as silence. So 2.0e-308
    // still passes, while 2.3e-308 does not.
    biquad.left.y1 = -4.7e-322; // where a 28 Hz highpass stalls after sound
    biquad.right.x2 = 2.0e-308;
    EXPECT_TRUE(biquad.is_silent());
    biquad.right.x2 = 2.3e-308;
    EXPECT_FALSE(biquad.is_silent());
    // Clear the value that broke silence, so the next result depends on the NaN alone.
    biquad.right.x2 = 0.0;
    biquad.left.x1 = NaN;
    // A NaN in the history must count as activity; reporting it as silence would hide a broken
    // state.
    EXPECT_FALSE(biquad.is_silent());
}

} // namespace eq_test
