/*
 * Checks a stereo echo by feeding it impulses or silence and comparing its output and public state
 * with values worked out by hand. The tests build an EchoState from a ring length, a rate and
 * settings, then call process, which overwrites the two buffers in place. The order of calls
 * matters: configure moves the delay at once until process has run, and afterwards only sets a
 * target that later frames glide towards. Most expected delays are counted in samples at 48 kHz,
 * so settings in milliseconds are often derived from sample counts.
 */
#include "fx_core/delay/echo.hpp"
#include "fx_core/history/line_sizes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace delay_test {

using fx_core::delay::EchoSettings;
using fx_core::delay::EchoState;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr float RATE = 48000.0f;

// The ring length the storage plan gives an echo of `maximum_delay_ms`.
uint64_t ring_for(float maximum_delay_ms, float rate = RATE) {
    // The padding is part of the length handed to create, and the longest usable delay is two
    // short of that total, so a test that asks for the full maximum still fits.
    return fx_core::history::echo_line_capacity(maximum_delay_ms, rate) +
           fx_core::history::ECHO_RING_PADDING;
}

double ms_for_samples(double samples) {
    // The rate is fixed at 48000 here, so the result is only right for echoes created with RATE:
    // 500.01 samples give 10.416875 ms.
    return samples * 1000.0 / 48000.0;
}

struct Stereo {
    std::vector<float> left, right;
};

// Runs `frames` frames through the echo, a unit impulse on the left (and the right unless
// `left_only`) at frame 0.
Stereo impulse_response(EchoState& echo, size_t frames, bool left_only = false) {
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    // Writes frame 0 without a check, so `frames` must be at least 1.
    out.left[0] = 1.0f;
    out.right[0] = left_only ? 0.0f : 1.0f;
    echo.process(out.left, out.right);
    return out;
}

double energy(const std::vector<float>& samples, size_t from, size_t to) {
    // Covers the half-open range [from, to), which lets neighbouring windows share a bound without
    // counting a frame twice; `to` must not pass the end of the vector.
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return sum;
}

} // namespace

TEST(Echo, ImpulseComesBackAfterTheDelay) {
    struct Case {
        double delay_ms;
        size_t frame; // where the impulse (or its larger part) comes out
        float at_frame, at_next;
    };
    const Case cases[] = {
        {0.0, 1, 1.0f, 0.0f},                        // under one sample: taken as one
        {350.0, 16800, 1.0f, 0.0f},                  // 350 ms at 48 kHz
        {ms_for_samples(500.01), 500, 0.99f, 0.01f}, // split between two frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay_ms);
        // Feedback 0 and mix 1 leave a single repeat and no dry signal, so every other frame,
        // frame 0 included, has to be silent. The 4500 Hz damping does not lower this first
        // repeat, as the expected 1.0 shows.
        EchoState echo = EchoState::create(ring_for(1000.0f), RATE,
                                           EchoSettings{c.delay_ms, 0.0, 1.0, 4500.0, 80.0, false});
        const Stereo out = impulse_response(echo, c.frame + 4);
        for (size_t i = 0; i < out.left.size(); ++i) {
            const float expected = i == c.frame ? c.at_frame : i == c.frame + 1 ? c.at_next : 0.0f;
            EXPECT_NEAR(out.left[i], expected, 1e-5f) << "frame " << i;
            EXPECT_EQ(out.left[i], out.right[i]);
        }
    }
}

TEST(Echo, DelayHeldWithinTheRing) {
    const uint64_t n = ring_for(10.0f); // 480 + 4
    EchoState echo = EchoState::create(n, RATE, EchoSettings{5000.0, 0.0, 1.0, 4500.0, 0.0, false});
    // A request of 5000 ms would be 240000 samples; with a ring of 484 it is held to 482.
    EXPECT_EQ(echo.target_delay, static_cast<double>(n - 2));
    EXPECT_EQ(echo.current_delay, static_cast<double>(n - 2));
}

TEST(Echo, DelayGlidesByAtMostHalfASamplePerFrame) {
    const EchoSettings start{ms_for_samples(1000.0), 0.35, 0.25, 4500.0, 80.0, false};
    EchoState echo = EchoState::create(ring_for(1000.0f), RATE, start);
    EXPECT_EQ(echo.current_delay, 1000.0);
    // 80 ms at 48 kHz is 3840 samples, the time constant of the glide.
    EXPECT_DOUBLE_EQ(echo.delay_coefficient, 1.0 - std::exp(-1.0 / 3840.0));
    std::vector<float> left(1), right(1);
    // One call is enough to prime the echo. Without it the configure below would jump straight to
    // 48000 and there would be no glide to measure.
    echo.process(left, right);

    EchoSettings far = start;
    far.delay_ms = 1000.0; // 48000 samples
    echo.configure(far);
    EXPECT_EQ(echo.target_delay, 48000.0);
    EXPECT_EQ(echo.current_delay, 1000.0); // primed: it glides
    for (int i = 1; i <= 100; ++i) {
        echo.process(left, right);
        // The distance of 47000 samples over 3840 would make a first step of about 12, so the cap
        // of 0.5 decides each of these steps. Multiples of 0.5 are exact in a double, hence the
        // exact comparison: 1050 after 100 frames.
        ASSERT_EQ(echo.current_delay, 1000.0 + 0.5 * i);
    }

    EchoState near = EchoState::create(ring_for(1000.0f), RATE, start);
    near.process(left, right);
    EchoSettings small = start;
    // A change of 0.2 samples starts with steps near 0.00005, far below the cap, so this part
    // exercises the exponential approach instead.
    small.delay_ms = ms_for_samples(1000.2);
    near.configure(small);
    double previous = near.current_delay;
    for (int i = 0; i < 48000; ++i) {
        near.process(left, right);
        ASSERT_LE(near.current_delay - previous, 0.5);
        ASSERT_GE(near.current_delay, previous);
        previous = near.current_delay;
    }
    // 48000 frames are 12.5 time constants, which leaves 0.2 x e^-12.5, about 7.5e-7. Fewer frames
    // or a longer glide would miss the tolerance.
    EXPECT_NEAR(near.current_delay, near.target_delay, 1e-6);
}

TEST(Echo, DelaySetBeforeTheFirstCallAppliesAtOnce) {
    EchoState echo = EchoState::create(ring_for(1000.0f), RATE, EchoSettings{});
    EXPECT_EQ(echo.current_delay, 16800.0);
    // The echo is still unprimed, so the current delay follows the target immediately: 100 ms is
    // 4800 samples.
    echo.configure(EchoSettings{100.0, 0.35, 0.25, 4500.0, 80.0, false});
    EXPECT_EQ(echo.current_delay, 4800.0);
    std::vector<float> left(1), right(1);
    echo.process(left, right);
    echo.configure(EchoSettings{200.0, 0.35, 0.25, 4500.0, 80.0, false});
    EXPECT_EQ(echo.target_delay, 9600.0);
    EXPECT_EQ(echo.current_delay, 4800.0);
    echo.reset(); // a reset puts the delay at its target and the echo back before its first call
    EXPECT_EQ(echo.current_delay, 9600.0);
    EXPECT_FALSE(echo.primed);
}

// With a left impulse the first repeat is the direct left tap; ping-pong feeds it into the
// right ring, so repeats alternate sides.
TEST(Echo, PingPongAlternatesTheRepeats) {
    const double delay_ms = ms_for_samples(200.0);
    for (const bool ping_pong : {false, true}) {
        SCOPED_TRACE(ping_pong);
        EchoState echo = EchoState::create(
            ring_for(100.0f), RATE, EchoSettings{delay_ms, 0.5, 1.0, 4500.0, 80.0, ping_pong});
        const Stereo out = impulse_response(echo, 800, true);
        // The windows are one delay of 200 samples wide and start where a repeat starts. The
        // lowpass only smears a repeat to later frames, so its bulk stays in its own window.
        const double first_left = energy(out.left, 200, 400);
        const double second_left = energy(out.left, 400, 600);
        const double second_right = energy(out.right, 400, 600);
        const double third_left = energy(out.left, 600, 800);
        EXPECT_GT(first_left, 0.0);
        EXPECT_EQ(energy(out.right, 0, 400), 0.0);
        EXPECT_EQ(energy(out.left, 1, 200), 0.0);
        if (ping_pong) {
            EXPECT_EQ(second_left, 0.0);
            EXPECT_GT(second_right, 0.0);
            EXPECT_GT(third_left, 0.0);
            EXPECT_EQ(energy(out.right, 600, 800), 0.0);
        } else {
            EXPECT_GT(second_left, 0.0);
            EXPECT_GT(third_left, 0.0);
            EXPECT_EQ(energy(out.right, 0, 800), 0.0);
        }
        // Each repeat is scaled by the feedback (and smeared by the lowpass).
        EXPECT_LT(ping_pong ? second_right : second_left, 0.25 * first_left);
    }
}

TEST(Echo, SettingsAreClampedOrDefaulted) {
    const auto damping = [](double hz) {
        // The factor is minus two pi. The results are compared with EXPECT_EQ, so regrouping these
        // operations could fail the test through a different last bit.
        return 1.0 - std::exp(hz * (-6.283185307179586) / 48000.0);
    };
    struct Case {
        EchoSettings settings;
        double target_delay, delay_coefficient, damping_coefficient, feedback, mix;
    };
    const double slew_80 = 1.0 - std::exp(-1.0 / (80.0 / 1000.0 * 48000.0));
    // In turn: values out of range on one side, then on the other, then NaN in each number, which
    // selects the defaults, and last a slew of 9000 ms held to 5000. A cutoff of 30000 Hz comes
    // down to 21600, which is 0.45 x 48000, and a slew of 0 gives a coefficient of 1.
    const Case cases[] = {
        {{350.0, 1.5, -1.0, 100.0, 80.0, false}, 16800.0, slew_80, damping(200.0), 0.98, 0.0},
        {{-5.0, -0.2, 2.0, 30000.0, 0.0, false}, 1.0, 1.0, damping(21600.0), 0.0, 1.0},
        {{NaN, NaN, NaN, NaN, NaN, false}, 16800.0, slew_80, damping(4500.0), 0.35, 0.25},
        {{350.0, 0.35, 0.25, 4500.0, 9000.0, false},
         16800.0,
         1.0 - std::exp(-1.0 / (5000.0 / 1000.0 * 48000.0)),
         damping(4500.0),
         0.35,
         0.25},
    };
    for (const Case& c : cases) {
        const EchoState echo = EchoState::create(ring_for(1000.0f), RATE, c.settings);
        EXPECT_EQ(echo.target_delay, c.target_delay);
        EXPECT_EQ(echo.delay_coefficient, c.delay_coefficient);
        EXPECT_EQ(echo.damping_coefficient, c.damping_coefficient);
        EXPECT_EQ(echo.feedback.target, c.feedback);
        // Right after create the current value equals the target, so a new echo does not fade in
        // from some other setting.
        EXPECT_EQ(echo.feedback.current, c.feedback);
        EXPECT_EQ(echo.mix.target, c.mix);
        EXPECT_EQ(echo.mix.current, c.mix);
    }
}

TEST(Echo, FeedbackAndMixGlideOverFifteenMilliseconds) {
    EchoState echo = EchoState::create(ring_for(1000.0f), RATE, EchoSettings{});
    EXPECT_EQ(echo.feedback.coefficient, -std::expm1(-1.0 / 720.0));
    // Unlike the delay, feedback and mix glide even when configured before the first process call.
    echo.configure(EchoSettings{350.0, 0.9, 1.0, 4500.0, 80.0, false});
    std::vector<float> left(1), right(1);
    echo.process(left, right);
    EXPECT_GT(echo.feedback.current, 0.35);
    // 15 ms is 720 samples, so the first frame covers about 0.55 / 720 and reaches roughly 0.3508.
    EXPECT_LT(echo.feedback.current, 0.36);
    EXPECT_EQ(echo.feedback.target, 0.9);
}

} // namespace delay_test
