// The comb resonator's coefficient law, and its loop checked independently in long-double
// complex arithmetic over the range of settings.
#include "synth_core/modular/nodes/laws/comb.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace modular_comb_test {

namespace {

using synth_core::modular::nodes::COMB_FEEDBACK_LIMIT;
using synth_core::modular::nodes::CombCoefficients;
using synth_core::modular::nodes::CombContext;
using synth_core::modular::nodes::CombParameters;
using synth_core::modular::nodes::CombSettings;
using synth_core::modular::patch::CombMode;

using Complex = std::complex<long double>;

CombSettings settings_of(double frequency, double feedback, double damping, double decay_ms) {
    CombSettings s;
    s.frequency = frequency;
    s.feedback = feedback;
    s.damping = damping;
    s.decay_ms = decay_ms;
    return s;
}

// g z^-N ((1 - J) + J z^-1) (1 - d) / (1 - d z^-1) at z = e^(-f + i w): the loop's gain for
// the mode that decays by e^-f per sample at the resonance.
Complex loop_gain(const CombCoefficients& c, CombMode mode) {
    const long double pi = std::numbers::pi_v<long double>;
    const long double w = 2.0L * pi * c.clamped_frequency / c.sample_rate;
    // The amplitude falls by a factor of 1000 (60 dB) over decay_ms. For 50 ms at 48000 Hz that is
    // 2400 samples, so f = 6.908 / 2400 = 0.00288 per sample. Feedback mode has no decay target
    // and is evaluated on the unit circle.
    const long double f = mode == CombMode::Feedback
                              ? 0.0L
                              : std::log(1000.0L) / (c.decay_ms * c.sample_rate / 1000.0L);
    // This is 1 / z, with magnitude e^f, above 1 for a decaying mode. The feedback has to offset
    // that growth over the N samples of delay.
    const Complex z_inverse = std::exp(Complex(f, -w));
    const long double n = static_cast<long double>(c.delay);
    const Complex delay = std::exp(Complex(n * f, -n * w));
    const long double j = c.fraction;
    const long double d = c.damping;
    return static_cast<long double>(c.feedback) * delay * ((1.0L - j) + j * z_inverse) *
           (1.0L - d) / (1.0L - d * z_inverse);
}

TEST(CombLaw, FeedbackModeTunesTheWholeLoop) {
    const CombContext context{48000.0, 20.0};
    // Damping 0: the loop delay is rate / frequency samples.
    const CombCoefficients c =
        CombParameters::coefficients(context, CombMode::Feedback, settings_of(440, 0.8, 0, 1000));
    EXPECT_EQ(c.delay, 109u);
    const double w = 2.0 * std::numbers::pi * 440.0 / 48000.0;
    // 48000 / 440 is 109.09 samples, so 109 whole ones leave 0.09 of a sample, theta radians, to
    // the interpolation. (1 - J) + J e^(-iw) has phase -theta exactly when J is the sine ratio
    // below; J = 0.0909 would only be close.
    const double theta = (48000.0 / 440.0 - 109.0) * w;
    EXPECT_NEAR(c.fraction, std::sin(theta) / (std::sin(theta) + std::sin(w - theta)), 1e-12);
    EXPECT_EQ(c.feedback, 0.8);
    EXPECT_EQ(c.decay_factor, 1.0);
    EXPECT_FALSE(c.saturated);
    // Negative feedback: half a period.
    const CombCoefficients half =
        CombParameters::coefficients(context, CombMode::Feedback, settings_of(440, -0.5, 0, 1000));
    EXPECT_EQ(half.delay, 54u); // 109.09 / 2
    EXPECT_EQ(half.feedback, -0.5);
}

TEST(CombLaw, ClampsAndDefaults) {
    const CombContext context{48000.0, 30.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CombCoefficients high = CombParameters::coefficients(
        context, CombMode::Feedback, settings_of(20000.0, 2.0, 1.0, 10.0));
    EXPECT_EQ(high.frequency, 20000.0);
    EXPECT_EQ(high.clamped_frequency, 6000.0); // rate / 8
    EXPECT_EQ(high.feedback, COMB_FEEDBACK_LIMIT);
    EXPECT_EQ(high.damping, 0.95);
    EXPECT_EQ(high.decay_ms, 50.0);
    // NaN selects each field's default, while the finite values in the next case go to the nearest
    // bound: 1e9 ms becomes 60000.
    const CombSettings defaults =
        CombParameters::clamped({nan, nan, nan, nan, nan, nan, nan}, context);
    EXPECT_EQ(defaults, (CombSettings{440.0, 0.8, 0.25, 1000.0, 1.0, 1.0, 1.0}));
    const CombSettings low =
        CombParameters::clamped({1.0, -3.0, -1.0, 1e9, -1.0, -9.0, 2.0}, context);
    EXPECT_EQ(low, (CombSettings{30.0, -COMB_FEEDBACK_LIMIT, 0.0, 60000.0, 0.0, -4.0, 1.0}));
    // 8000 / 8 = 1000 Hz lies below the 1001 Hz minimum, so no frequency could meet both bounds.
    EXPECT_DEATH((void)CombParameters::clamped({}, {8000.0, 1001.0}), "minimum frequency");
}

TEST(CombLaw, DecayBeyondWhatTheDampingAllowsSaturates) {
    // Heavy damping at the top frequency loses more per pass than a long decay allows (a
    // shorter decay needs less feedback, not more): the feedback is held at the limit and the
    // flag is set.
    for (const CombMode mode : {CombMode::DecayPositive, CombMode::DecayNegative}) {
        // Here w is pi / 4, and damping 0.95 passes only 0.05 / 0.748 = 0.067 of the signal per
        // trip. A 60 s decay would need a feedback of about 15, far beyond the limit.
        const CombCoefficients c = CombParameters::coefficients(
            {48000.0, 20.0}, mode, settings_of(6000.0, 0.0, 0.95, 60000.0));
        EXPECT_TRUE(c.saturated);
        EXPECT_EQ(c.feedback,
                  mode == CombMode::DecayPositive ? COMB_FEEDBACK_LIMIT : -COMB_FEEDBACK_LIMIT);
        EXPECT_GT(std::fabs(c.unclamped_feedback), 1.0);
    }
}

TEST(CombLaw, LoopHasPhaseZeroAndUnitGainAcrossSettings) {
    int checked = 0;
    int unit_gain = 0;
    for (const double rate : {8000.0, 44100.0, 48000.0, 96000.0, 384000.0}) {
        const CombContext context{rate, 20.0};
        // The step is the sixth root of (rate / 8) / 20, giving seven frequencies from 20 Hz to
        // rate / 8. The margin in the bound keeps the last one when rounding lands slightly above
        // it.
        for (double frequency = 20.0; frequency <= rate / 8.0 * 1.0000001;
             frequency *= std::pow(rate / 160.0, 1.0 / 6.0)) {
            for (const double damping : {0.0, 0.3, 0.7, 0.95}) {
                for (const double decay : {50.0, 400.0, 5000.0, 60000.0}) {
                    for (const CombMode mode :
                         {CombMode::Feedback, CombMode::DecayPositive, CombMode::DecayNegative}) {
                        for (const double feedback : {0.7, -0.4}) {
                            const CombCoefficients c = CombParameters::coefficients(
                                context, mode, settings_of(frequency, feedback, damping, decay));
                            const Complex loop = loop_gain(c, mode);
                            // An angle of 0, not pi, shows that the sign of the feedback counts as
                            // part of the loop. Saturation changes only the magnitude, so
                            // saturated settings must pass too.
                            ASSERT_NEAR(static_cast<double>(std::arg(loop)), 0.0, 1e-9)
                                << rate << " " << frequency << " " << damping << " " << decay;
                            // Gain 1 at this z means the mode sustains itself while decaying at
                            // the requested rate. Saturated loops fall short of it because their
                            // feedback was cut to the limit.
                            if (mode != CombMode::Feedback && !c.saturated) {
                                ASSERT_NEAR(static_cast<double>(std::abs(loop)), 1.0, 1e-9)
                                    << rate << " " << frequency << " " << damping << " " << decay;
                                ++unit_gain;
                            }
                            ++checked;
                        }
                    }
                }
            }
        }
    }
    // The sweep makes 5 x 7 x 4 x 4 x 3 x 2 = 3360 checks. These floors fail the test if the loops
    // stop running or nearly every setting is marked saturated.
    EXPECT_GT(checked, 1000);
    EXPECT_GT(unit_gain, 300);
}

} // namespace

} // namespace modular_comb_test
