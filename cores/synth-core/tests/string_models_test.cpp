#include "synth_core/signal/generation/string_loop.hpp"
#include "synth_core/voices/instruments/guitar/body.hpp"
#include "synth_core/voices/instruments/guitar/synth.hpp"
#include "synth_core/voices/instruments/models/pluck.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "model_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace string_models_test {

namespace {

using namespace model_test_support;
using synth_core::generation::StringLoop;
using synth_core::instrument::InstrumentKind;
using namespace synth_core::instruments::models;
using namespace synth_core::instruments::guitar;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float RATE = 48000.0f;

std::vector<float> run(StringLoop& loop, std::size_t frames) {
    std::vector<float> out(frames);
    for (float& s : out) {
        s = loop.next_sample();
    }
    return out;
}

// ---- The string loop.

TEST(StringLoop, EdgeCases) {
    StringLoop fresh = StringLoop::create(RATE, 20.0f, 7);
    EXPECT_EQ(fresh.capacity(), 2432u);
    EXPECT_EQ(run(fresh, 64), std::vector<float>(64, 0.0f));
    EXPECT_EQ(fresh.energy(), 0.0f);

    struct Case {
        float frequency, brightness, position;
        float tuned, cutoff;
        bool comb_is_a_period;
    };
    const Case cases[] = {
        {10000.0f, 0.0f, 0.0f, 6000.0f, 200.0f, false}, // above 0.125 x rate, comb 1
        {5.0f, 1.0f, 1.0f, 20.0f, 0.45f * RATE, true},  // below the lowest frequency
        {440.0f, 0.5f, 1.0f, 440.0f, 200.0f * std::pow(0.45f * RATE / 200.0f, 0.5f), true},
    };
    // Position 1 combs by one period (rate / frequency, rounded), at most the burst less one.
    for (const Case& c : cases) {
        StringLoop loop = StringLoop::create(RATE, 20.0f, 7);
        loop.excite(c.frequency, 1.0f, c.brightness, c.position);
        EXPECT_EQ(loop.frequency(), c.tuned) << c.frequency;
        EXPECT_FLOAT_EQ(loop.excitation_cutoff(), c.cutoff) << c.frequency;
        const auto n = static_cast<uint64_t>(loop.read_delay());
        const auto period = static_cast<uint64_t>(std::round(RATE / c.tuned));
        EXPECT_EQ(loop.comb_delay(), c.comb_is_a_period ? std::min(period, n - 1) : 1u)
            << c.frequency;
    }

    // Amplitude 0 leaves the line and energy alone but advances the noise by the burst.
    StringLoop quiet = StringLoop::create(RATE, 20.0f, 7);
    StringLoop loud = StringLoop::create(RATE, 20.0f, 7);
    quiet.excite(440.0f, 0.0f, 0.8f, 0.2f);
    loud.excite(440.0f, 1.0f, 0.8f, 0.2f);
    EXPECT_EQ(quiet.delay_line(), std::vector<float>(2432, 0.0f));
    EXPECT_EQ(quiet.energy(), 0.0f);
    EXPECT_EQ(quiet.noise_state(), loud.noise_state());
    EXPECT_NE(quiet.noise_state(), 7u);

    // Two excitations add: the second burst alone is what `quiet` plays next.
    quiet.excite(330.0f, 0.7f, 0.6f, 0.3f);
    loud.excite(330.0f, 0.7f, 0.6f, 0.3f);
    StringLoop first = StringLoop::create(RATE, 20.0f, 7);
    first.excite(440.0f, 1.0f, 0.8f, 0.2f);
    for (std::size_t i = 0; i < 2432; ++i) {
        ASSERT_EQ(loud.delay_line()[i], first.delay_line()[i] + quiet.delay_line()[i]) << i;
    }

    // Reset repeats the first samples; seed 0 is 795749149.
    StringLoop a = StringLoop::create(RATE, 20.0f, 0);
    StringLoop b = StringLoop::create(RATE, 20.0f, 795749149u);
    a.excite(220.0f, 1.0f, 0.8f, 0.2f);
    b.excite(220.0f, 1.0f, 0.8f, 0.2f);
    const std::vector<float> once = run(a, 500);
    EXPECT_EQ(once, run(b, 500));
    a.reset();
    EXPECT_EQ(a.energy(), 0.0f);
    a.excite(220.0f, 1.0f, 0.8f, 0.2f);
    EXPECT_EQ(run(a, 500), once);

    // No damping: no lowpass delay, peak point at Nyquist.
    StringLoop undamped = StringLoop::create(RATE, 20.0f, 7);
    undamped.set_damping(0.0f);
    undamped.tune();
    EXPECT_EQ(undamped.lowpass_phase_delay(), 0.0f);
    EXPECT_EQ(undamped.peak_point(), 1.0f);
}

TEST(StringLoop, LongDecaysStayBelowUnityGainAboveTheFundamental) {
    for (float damping : {0.0f, 0.21f, 0.6f}) {
        for (float f : {30.0f, 110.0f, 880.0f, 5000.0f}) {
            StringLoop loop = StringLoop::create(RATE, 20.0f, 7);
            loop.set_decay_seconds(20.0f);
            loop.set_damping(damping);
            loop.excite(f, 1.0f, 0.8f, 0.2f);
            const float s = std::sin(6.2831855f * loop.frequency() / RATE / 2.0f);
            for (int k = 0; k <= 1000; ++k) {
                const float x = s * s + (1.0f - s * s) * float(k) / 1000.0f;
                ASSERT_LT(loop.loop_gain() * loop.loop_filter_magnitude(x), 1.0f)
                    << damping << " " << f << " " << x;
            }
        }
    }
}

TEST(StringLoop, PluckedFundamentalIsInTune) {
    for (float rate : {44100.0f, 48000.0f}) {
        for (double f : {110.0, 440.0, 1760.0}) {
            StringLoop loop = StringLoop::create(rate, 20.0f, 7);
            loop.excite(float(f), 1.0f, 0.8f, 0.2f);
            const std::vector<float> out = run(loop, std::size_t(2 * rate));
            const double measured = spectral_peak(out, rate, f);
            EXPECT_LT(std::fabs(cents_between(measured, f)), 5.0)
                << rate << " " << f << " " << measured;
        }
    }
}

// The share of a signal's energy above 16 kHz at 48 kHz, in dB: a 255-tap Blackman-windowed
// sinc high-pass (stop band below 15 kHz under -70 dB).
double top_band_db(const std::vector<float>& x) {
    constexpr int TAPS = 255;
    constexpr double CUTOFF = 16000.0 / 48000.0;
    std::vector<double> h(TAPS);
    for (int n = 0; n < TAPS; ++n) {
        const double m = n - (TAPS - 1) / 2.0;
        const double sinc =
            m == 0.0 ? 2.0 * CUTOFF : std::sin(2.0 * M_PI * CUTOFF * m) / (M_PI * m);
        const double w = 0.42 - 0.5 * std::cos(2.0 * M_PI * n / (TAPS - 1)) +
                         0.08 * std::cos(4.0 * M_PI * n / (TAPS - 1));
        h[n] = (m == 0.0 ? 1.0 : 0.0) - sinc * w;
    }
    double top = 0.0, total = 0.0;
    for (std::size_t i = TAPS; i < x.size(); ++i) {
        double y = 0.0;
        for (int n = 0; n < TAPS; ++n) {
            y += h[n] * x[i - n];
        }
        top += y * y;
        total += double{x[i]} * x[i];
    }
    return 10.0 * std::log10(top / total + 1e-30);
}

// The level of a frequency over 100 ms from `from`, in dB (Goertzel).
double level_db(const std::vector<float>& x, std::size_t from, double hz) {
    const double c = 2.0 * std::cos(2.0 * M_PI * hz / 48000.0);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = from; i < from + 4800; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return 10.0 * std::log10(s1 * s1 + s2 * s2 - c * s1 * s2 + 1e-30);
}

TEST(StringLoop, ABandLimitedLoopKeepsPitchAndDecayAndLeavesTheTopOfTheBandAlone) {
    // The "Plucked" voice's string: nearly undamped (0.6 x 0.12), bright (0.9), plucked near
    // its middle (0.45), ringing for 6 s.
    for (int key : {40, 52, 64, 76, 88, 100}) {
        const double f = pitch_frequency(float(key));
        std::vector<float> plain_out, limited_out;
        for (bool limited : {false, true}) {
            StringLoop loop = StringLoop::create(RATE, 20.0f, 7);
            loop.set_band_limited(limited);
            loop.set_damping(0.072f);
            loop.set_decay_seconds(6.0f);
            loop.tune();
            loop.excite(float(f), 1.0f, 0.9f, 0.45f);
            (limited ? limited_out : plain_out) = run(loop, 72000);
        }
        SCOPED_TRACE(key);
        const double top = top_band_db(limited_out);
        EXPECT_LE(top, -40.0);
        // The same string without the smoother keeps far more up there.
        EXPECT_GT(top_band_db(plain_out), top + 10.0);
        EXPECT_LT(std::fabs(cents_between(spectral_peak(limited_out, RATE, f), f)), 5.0);
        // The fundamental falls as the plain string's does: 10 dB a second for 6 s to -60 dB.
        const double plain_fall = level_db(plain_out, 48000, f) - level_db(plain_out, 9600, f);
        const double limited_fall =
            level_db(limited_out, 48000, f) - level_db(limited_out, 9600, f);
        EXPECT_NEAR(limited_fall, plain_fall, 1.0);
        EXPECT_NEAR(limited_fall, -8.0, 1.5); // 0.8 s at -10 dB a second
    }
}

TEST(StringLoop, UndampedLongDecayFallsEverySecondAcrossTheKeyboard) {
    for (int key = 21; key <= 108; ++key) {
        StringLoop loop = StringLoop::create(RATE, 20.0f, 7);
        loop.set_decay_seconds(20.0f);
        loop.set_damping(0.0f);
        loop.excite(pitch_frequency(float(key)), 1.0f, 0.8f, 0.2f);
        const std::vector<float> out = run(loop, 10 * 48000);
        double previous = rms(out, 0, 48000);
        ASSERT_GT(previous, 0.0) << key;
        for (int second = 1; second < 10; ++second) {
            const double now = rms(out, second * 48000, (second + 1) * 48000);
            ASSERT_LT(now, previous) << key << " second " << second;
            previous = now;
        }
    }
}

// The pitch-class energy of a note's harmonics below 2.2 kHz over 50..600 ms of its sound
// (Hann-windowed Goertzel at each harmonic, its energy added to the harmonic's nearest pitch
// class): the octave-folded view a listener's ear and a chroma feature take of the note.
std::array<double, 12> harmonic_chroma(const std::vector<float>& x, int key) {
    const std::size_t from = 2400, to = 28800, n = to - from;
    const double f0 = pitch_frequency(float(key));
    std::array<double, 12> classes{};
    for (int h = 1; h * f0 <= 2200.0; ++h) {
        const double c = 2.0 * std::cos(2.0 * M_PI * h * f0 / 48000.0);
        double s1 = 0.0, s2 = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n - 1));
            const double s = x[from + i] * w + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const int pitch_class = int(std::lround(key + 12.0 * std::log2(double(h)))) % 12;
        classes[std::size_t(pitch_class)] += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return classes;
}

TEST(StringModels, EveryNoteIsHeardInItsOwnPitchClass) {
    // A burst of noise alone gives each harmonic a random level, so a low note's fundamental
    // could lie 15 dB under its third or sixth harmonic and the note read as another one (the
    // guitar's C2 as A#). The pick shape under the noise keeps the note's own class on top, by
    // a margin, for every key of the application's guitar and plucked voices and for several
    // voices' noise seeds.
    const GuitarParameters guitar{3.6f,  0.36f, 0.58f, 0.24f, 1.8f,       140.0f,
                                  0.76f, 1.06f, 0.0f,  0.85f, 1730458497u};
    const PluckParameters plucked{6.0f, 0.12f, 0.9f, 0.45f, 0.85f};
    struct Case {
        const char* voice;
        uint32_t index;
    };
    for (const Case c : {Case{"guitar", 0}, Case{"guitar", 1}, Case{"guitar", 2}, Case{"guitar", 3},
                         Case{"plucked", 0}}) {
        double weakest_margin_db = 1e9;
        for (int key = 36; key <= 84; ++key) {
            std::vector<float> out(28800);
            if (c.voice[0] == 'g') {
                GuitarSynthVoice voice(RATE, c.index, guitar);
                voice.start(uint8_t(key), 0.0f, 0.9f);
                for (float& s : out) {
                    s = voice.next_sample();
                }
            } else {
                PluckVoice voice(RATE, plucked);
                voice.start(uint8_t(key), 0.0f, 0.9f);
                for (float& s : out) {
                    s = voice.next_sample();
                }
            }
            std::array<double, 12> classes = harmonic_chroma(out, key);
            const double own = classes[std::size_t(key % 12)];
            classes[std::size_t(key % 12)] = 0.0;
            const double other = *std::max_element(classes.begin(), classes.end());
            const double margin_db = 10.0 * std::log10(own / std::max(other, 1e-300));
            EXPECT_GT(margin_db, 0.0) << c.voice << " voice " << c.index << " key " << key;
            weakest_margin_db = std::min(weakest_margin_db, margin_db);
        }
        RecordProperty(std::string(c.voice) + "_" + std::to_string(c.index) + "_weakest_db",
                       std::to_string(weakest_margin_db));
    }
}

// ---- The pluck.

TEST(PluckSynth, EdgeCases) {
    const PluckParameters all_nan{NaN, NaN, NaN, NaN, NaN};
    EXPECT_EQ(PluckParameters::sanitize(all_nan), (PluckParameters{2.5f, 0.35f, 0.8f, 0.2f, 1.0f}));

    // Two voices, one seed: the same note gives the same samples.
    PluckVoice one(RATE, {});
    PluckVoice two(RATE, {});
    one.start(60, 10.0f, 0.9f);
    two.start(60, 10.0f, 0.9f);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(one.next_sample(), two.next_sample());
    }

    // Velocity 0.5 excites with amplitude 0.25.
    PluckVoice half(RATE, {});
    PluckVoice full(RATE, {});
    half.start(57, 0.0f, 0.5f);
    full.start(57, 0.0f, 1.0f);
    for (std::size_t i = 0; i < full.string.capacity(); ++i) {
        ASSERT_EQ(half.string.delay_line()[i], 0.25f * full.string.delay_line()[i]);
    }

    // An empty buffer renders nothing and leaves the gain where it was.
    PluckSynth model(RATE, 4, {});
    PluckParameters loud;
    loud.gain = 2.0f;
    model.set_parameters(message(InstrumentKind::Pluck, loud));
    model.note_on(60, 0.0f, 1.0f);
    std::vector<float> empty, right(64, 0.5f);
    model.render(empty, right);
    EXPECT_EQ(right, std::vector<float>(64, 0.5f));
    EXPECT_EQ(model.gain().current, 1.0f);
    EXPECT_EQ(model.gain().target, 2.0f);
}

// A voice's runs give its samples one at a time, bit for bit, through a release and through
// a stop fade that clears it mid-run.
TEST(PluckSynth, RunsMatchTheVoiceSampleBySample) {
    const PluckParameters p = PluckParameters::sanitize(PluckParameters{});
    const std::size_t runs[] = {1, 3, 67, 256, 5, 64, 130, 4, 2000, 999, 4096, 8192, 8192};
    for (const bool stop : {false, true}) {
        PluckVoice by_run(RATE, p);
        PluckVoice by_sample(RATE, p);
        by_run.start(45, 3.0f, 0.8f);
        by_sample.start(45, 3.0f, 0.8f);
        const auto [run_out, sample_out] =
            render_by_run_and_by_sample(by_run, by_sample, runs, 0.125f, [&](std::size_t r) {
                if (r != 6) {
                    return;
                }
                for (PluckVoice* v : {&by_run, &by_sample}) {
                    if (stop) {
                        v->fade.fading = true;
                    } else {
                        v->release();
                    }
                }
            });
        ASSERT_EQ(run_out.size(), sample_out.size());
        for (std::size_t i = 0; i < run_out.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(run_out[i]), std::bit_cast<uint32_t>(sample_out[i]))
                << (stop ? "stopped" : "released") << ", frame " << i;
        }
        EXPECT_GT(peak(run_out), 0.2f);
        EXPECT_FALSE(by_run.sounding());
        EXPECT_EQ(by_run.fade, by_sample.fade);
        EXPECT_EQ(by_run.string.delay_line(), by_sample.string.delay_line());
    }
}

TEST(PluckSynth, ReleasedVoiceFallsSixtyDecibelsThenFrees) {
    PluckSynth model(RATE, 4, {});
    model.note_on(57, 0.0f, 1.0f);
    const Rendered held = render(model, 4800);
    model.note_off(57);
    EXPECT_FALSE(model.pool().voices()[0].gated());
    const Rendered released = render(model, 4800);
    // The fundamental's level over 20 ms windows, just before the note-off and from 0.08 s
    // after it.
    const auto fundamental = [](const std::vector<float>& x, std::size_t from) {
        const std::vector<float> w(x.begin() + long(from), x.begin() + long(from + 960));
        const double c = 2.0 * std::cos(2.0 * M_PI * 220.0 / 48000.0);
        double s1 = 0.0, s2 = 0.0;
        for (float v : w) {
            const double s = v + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2);
    };
    const double before = fundamental(held.left, 3840);
    const double after = fundamental(released.left, 3840);
    EXPECT_LT(20.0 * std::log10(after / before), -60.0);
    render(model, 48000);
    EXPECT_TRUE(model.is_silent());
    EXPECT_EQ(model.active_voice_count(), 0u);
}

TEST(PluckSynth, AStolenVoiceKeepsItsSoundRetuned) {
    PluckSynth model(RATE, 1, {});
    model.note_on(57, 0.0f, 1.0f);
    render(model, 4800);
    const float energy = model.pool().voices()[0].string.energy();
    model.note_on(64, 0.0f, 0.01f); // a whisper of a new burst
    EXPECT_GT(model.pool().voices()[0].string.energy(), 0.5f * energy);
    const Rendered out = render(model, 48000);
    const std::vector<float> tail(out.left.begin() + 4800, out.left.end());
    EXPECT_LT(std::fabs(cents_between(spectral_peak(tail, RATE, 329.63), 329.63)), 5.0);
    EXPECT_GT(rms(out.left, 0, 4800), 1e-3);
}

TEST(PluckSynth, AFadingVoiceIsClearedBeforeItsNextNote) {
    PluckSynth model(RATE, 2, {});
    PluckSynth fresh(RATE, 2, {});
    model.note_on(60, 0.0f, 1.0f);
    render(model, 1000);
    model.stop_all();
    render(model, 20);
    model.note_on(60, 0.0f, 1.0f);
    fresh.note_on(60, 0.0f, 1.0f);
    EXPECT_EQ(render(model, 1000).left, render(fresh, 1000).left);
    model.stop_all();
    render(model, 146);
    EXPECT_TRUE(model.is_silent());
}

// ---- The guitar.

TEST(GuitarSynth, EdgeCases) {
    GuitarParameters all_nan{NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, 0};
    EXPECT_EQ(GuitarParameters::sanitize(all_nan),
              (GuitarParameters{4.2f, 0.3f, 0.72f, 0.18f, 0.6f, 110.0f, 0.65f, 1.0f, 0.0f, 0.75f,
                                1730458497u}));

    // Pan +1: nothing on the left, sqrt(2) on the right.
    GuitarParameters right_side;
    right_side.pan = 1.0f;
    GuitarSynth panned(RATE, 2, right_side);
    EXPECT_EQ(panned.pan_left().current, 0.0f);
    EXPECT_EQ(panned.pan_right().current, std::sqrt(2.0f));
    panned.note_on(60, 0.0f, 1.0f);
    const Rendered out = render(panned, 2000);
    EXPECT_EQ(peak(out.left), 0.0f);
    EXPECT_GT(peak(out.right), 0.01f);
    GuitarSynth centred(RATE, 1, {});
    EXPECT_EQ(centred.pan_left().current, 1.0f);
    EXPECT_EQ(centred.pan_right().current, 1.0f);

    // Settled gains, in blocks that end inside and at the ends of groups of four frames: each
    // side is the one mono sum times its own pan gain.
    GuitarParameters half_right;
    half_right.pan = 0.5f;
    GuitarSynth settled(RATE, 2, half_right);
    const float l = settled.pan_left().current;
    const float r = settled.pan_right().current;
    ASSERT_LT(l, r);
    settled.note_on(60, 0.0f, 1.0f);
    std::vector<float> left(3000, 0.0f), right(3000, 0.0f);
    const std::size_t blocks[] = {7, 4, 1, 13};
    for (std::size_t at = 0, k = 0; at < left.size(); ++k) {
        const std::size_t n = std::min(blocks[k % 4], left.size() - at);
        settled.render(std::span(left).subspan(at, n), std::span(right).subspan(at, n));
        at += n;
    }
    std::size_t sounding = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (std::fabs(left[i]) > 1e-6f) {
            ASSERT_NEAR(right[i] / left[i], r / l, 1e-4f) << i;
            ++sounding;
        }
    }
    EXPECT_GT(sounding, 1000u);

    // Voices 0 and 1 draw different noise for one seed.
    GuitarSynthVoice v0(RATE, 0, GuitarParameters::sanitize({}));
    GuitarSynthVoice v1(RATE, 1, GuitarParameters::sanitize({}));
    EXPECT_NE(v0.string.noise_state(), v1.string.noise_state());
    EXPECT_EQ(v0.string.noise_state(), string_seed(0, 1730458497u));

    // A pitch above 150 plays 150, held to 0.125 x rate by the loop.
    GuitarSynth high(RATE, 1, {});
    high.note_on(127, 5000.0f, 1.0f);
    EXPECT_EQ(high.pool().voices()[0].string.frequency(), 0.125f * RATE);

    // Velocity 0 on a silent voice adds nothing.
    GuitarSynthVoice quiet(RATE, 0, GuitarParameters::sanitize({}));
    quiet.start(60, 0.0f, 0.0f);
    EXPECT_FALSE(quiet.sounding());
}

// The body's output, sample for sample and bit for bit, is the three resonators' bandpasses
// mixed onto the dry input, then the highpass and the lowpass, each one trapezoidal step of
// its own filter; every filter keeps its state.
// A guitar voice adding a run of samples gives, bit for bit, what its sample-by-sample step
// and the stop fade give: through runs of any length, a new body size, a release that falls
// silent within a run, and a stop.
TEST(GuitarSynth, RunsMatchTheVoiceSampleBySample) {
    GuitarParameters short_decay;
    short_decay.decay_seconds = 0.3f;
    short_decay.release_ms = 40.0f;
    GuitarParameters larger;
    larger.body_size = 1.35f;
    larger.body_mix = 1.0f;
    enum class Event { Release, NewParameters, Stop };
    struct Case {
        GuitarParameters parameters;
        uint8_t key;
        Event event;
    };
    const Case cases[] = {
        {short_decay, 52, Event::Release},
        {GuitarParameters{}, 40, Event::Stop},
        {GuitarParameters{}, 64, Event::NewParameters},
        {short_decay, 83, Event::NewParameters},
    };
    const std::size_t runs[] = {1, 3, 67, 256, 5, 64, 130, 4, 2000, 999, 4096, 8192, 8192, 8192};
    for (const Case& c : cases) {
        const GuitarParameters p = GuitarParameters::sanitize(c.parameters);
        GuitarSynthVoice by_run(RATE, 2, p);
        GuitarSynthVoice by_sample(RATE, 2, p);
        by_run.start(c.key, -4.0f, 0.9f);
        by_sample.start(c.key, -4.0f, 0.9f);
        const auto [run_out, sample_out] =
            render_by_run_and_by_sample(by_run, by_sample, runs, -0.5f, [&](std::size_t r) {
                if (r != 5) {
                    return;
                }
                for (GuitarSynthVoice* v : {&by_run, &by_sample}) {
                    switch (c.event) {
                    case Event::Release:
                        v->release();
                        break;
                    case Event::NewParameters:
                        v->apply_parameters(GuitarParameters::sanitize(larger));
                        break;
                    case Event::Stop:
                        v->fade.fading = true;
                        break;
                    }
                }
            });
        ASSERT_EQ(run_out.size(), sample_out.size());
        float loudest = 0.0f;
        for (std::size_t i = 0; i < run_out.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(run_out[i]), std::bit_cast<uint32_t>(sample_out[i]))
                << "key " << int(c.key) << " frame " << i;
            loudest = std::max(loudest, std::fabs(run_out[i] + 0.5f));
        }
        EXPECT_GT(loudest, 0.01f);
        EXPECT_EQ(by_run.sounding(), by_sample.sounding());
        EXPECT_EQ(by_run.body, by_sample.body);
        EXPECT_EQ(by_run.body_energy, by_sample.body_energy);
        EXPECT_EQ(by_run.attack_position, by_sample.attack_position);
        EXPECT_EQ(by_run.fade, by_sample.fade);
        EXPECT_EQ(by_run.string.energy(), by_sample.string.energy());
        EXPECT_EQ(by_run.string.write_index(), by_sample.string.write_index());
        EXPECT_EQ(by_run.string.delay_line(), by_sample.string.delay_line());
    }
}

TEST(GuitarBody, FiltersInItsFiveStepsInOrder) {
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (const float size : {0.7f, 1.0f, 1.4f}) {
            GuitarBody body = GuitarBody::create(rate, size);
            std::array<filter_core::svf::Svf32, 5> reference = body.filters;
            uint32_t state = 12345u;
            size_t mismatched = 0;
            for (int i = 0; i < 20000; ++i) {
                state = state * 1664525u + 1013904223u;
                const float x = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
                const float mix = i < 10000 ? 0.76f : 0.3f;
                const float b1 = reference[0].process(x).band;
                const float b2 = reference[1].process(x).band;
                const float b3 = reference[2].process(x).band;
                const float y =
                    mix * (0.54f * b1 / 6.5f + 0.3f * b2 / 8.5f + 0.18f * b3 / 7.0f) + 0.72f * x;
                const float expected = reference[4].process(reference[3].process(y).high).low;
                mismatched += body.process(x, mix) == expected ? 0 : 1;
            }
            EXPECT_EQ(mismatched, 0u) << rate << " Hz, size " << size;
            EXPECT_EQ(body.filters, reference) << rate << " Hz, size " << size;
        }
    }
}

TEST(GuitarSynth, ASecondNoteOnRePlucksItsVoice) {
    GuitarSynth model(RATE, 4, {});
    model.note_on(52, 0.0f, 0.8f);
    render(model, 2400);
    const float before = model.pool().voices()[0].string.energy();
    model.note_on(52, 0.0f, 0.8f);
    EXPECT_EQ(model.active_voice_count(), 1u);
    EXPECT_EQ(model.pool().ages()[0], 2u);
    // Added onto the ringing string, not cleared: the attack ramp carries on too.
    EXPECT_GE(model.pool().voices()[0].string.energy(), before);
    EXPECT_EQ(model.pool().voices()[0].attack_position, 1.0f);
    // Another key takes another voice and starts from a reset string.
    model.note_on(55, 0.0f, 0.8f);
    EXPECT_EQ(model.active_voice_count(), 2u);
    EXPECT_EQ(model.pool().voices()[1].attack_position, 0.0f);
}

TEST(GuitarSynth, StopAllSilencesWithinAFadeAndANoteInTheFadeStartsClean) {
    GuitarSynth model(RATE, 4, {});
    model.note_on(60, 0.0f, 1.0f);
    model.note_on(64, 0.0f, 1.0f);
    render(model, 1000);
    model.stop_all();
    const Rendered fade = render(model, 146);
    EXPECT_TRUE(model.is_silent());
    EXPECT_GT(peak(fade.left), 0.0f);

    GuitarSynth again(RATE, 4, {});
    GuitarSynth fresh(RATE, 4, {});
    again.note_on(60, 0.0f, 1.0f);
    render(again, 1000);
    again.stop_all();
    render(again, 30);
    again.note_on(60, 0.0f, 1.0f);
    fresh.note_on(60, 0.0f, 1.0f);
    EXPECT_EQ(render(again, 2000).left, render(fresh, 2000).left);
}

TEST(GuitarSynth, GainAndPanGlideOverFifteenMilliseconds) {
    GuitarSynth model(RATE, 2, {});
    GuitarParameters changed;
    changed.gain = 2.0f;
    changed.pan = -0.5f;
    model.set_parameters(message(InstrumentKind::Pluck, changed));
    EXPECT_EQ(model.gain().target, 0.75f);
    model.set_parameters(message(InstrumentKind::Guitar, changed));
    EXPECT_EQ(model.gain().current, 0.75f);
    render(model, 720);
    const float e = 1.0f - std::exp(-1.0f);
    EXPECT_NEAR(model.gain().current, 0.75f + 1.25f * e, 0.01f);
    EXPECT_NEAR(model.pan_left().current, 1.0f + (std::sqrt(1.5f) - 1.0f) * e, 0.01f);
    EXPECT_NEAR(model.pan_right().current, 1.0f + (std::sqrt(0.5f) - 1.0f) * e, 0.01f);
    render(model, 48000);
    EXPECT_NEAR(model.pan_right().current, std::sqrt(0.5f), 1e-4f);
}

TEST(StringModels, NoSlotAllocatesAfterConstruction) {
    PluckSynth pluck(RATE, 8, {});
    GuitarSynth guitar(RATE, 8, {});
    std::vector<float> left(512), right(512);
    StringLoop loop = StringLoop::create(RATE, 20.0f, 1);
    const base_core::testing::CountAllocations counter;
    loop.excite(440.0f, 1.0f, 0.5f, 0.3f);
    loop.set_decay_seconds(1.0f);
    loop.tune();
    (void)loop.next_sample();
    loop.reset();
    for (synth_core::instrument::Instrument* model :
         {static_cast<synth_core::instrument::Instrument*>(&pluck),
          static_cast<synth_core::instrument::Instrument*>(&guitar)}) {
        for (int k = 0; k < 12; ++k) {
            model->note_on(static_cast<uint8_t>(40 + 3 * k), 0.0f, 0.9f);
        }
        model->render(left, right);
        model->note_off(43);
        model->set_parameters(message(InstrumentKind::Pluck, PluckParameters{}));
        model->set_parameters(message(InstrumentKind::Guitar, GuitarParameters{}));
        model->release_all();
        model->render(left, right);
        model->stop_all();
        model->render(left, right);
        (void)model->is_silent();
        (void)model->active_voice_count();
        (void)model->is_key_active(43);
        model->reset();
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace

} // namespace string_models_test
