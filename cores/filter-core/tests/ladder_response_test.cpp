/*
 * Measures how the ladder responds to constants, impulses and sines, and compares that with
 * results known by other means: closed forms, a long-double solve and scipy's transfer functions.
 * Each test runs on both arithmetic paths and builds a fresh Driven for each run, so no filter
 * state leaks from one case into the next. Parameters go in through update before the first step;
 * each step then advances one sample and returns ten outputs in a fixed order that the tests index
 * by number. Linear tests set drive and saturation to 0, since gain, pole and transfer-function
 * arguments hold only there.
 */
#include "filter_core/ladder/ladder.hpp"

#include "long_solve.hpp"

#include "base_core/testing/python_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace ladder_response_test {

using namespace filter_core::ladder;

namespace {

// In samples per second, so a loop of 48000 steps covers one second.
constexpr double RATE = 48000.0;

enum class Path { Binary32, Binary64 };

constexpr Path PATHS[] = {Path::Binary32, Path::Binary64};

const char* name_of(Path path) {
    return path == Path::Binary32 ? "binary32" : "binary64";
}

// One ladder driven on one path with parameters given in binary64 (rounded to binary32 on
// that path); `step` returns the ten outputs widened.
struct Driven {
    Path path;
    // The same object offers both precisions; path alone decides which methods are called, and
    // update and step test it alike so that one run never mixes them.
    Ladder32 ladder = Ladder32::create(static_cast<float>(RATE));

    void update(const LadderParameters<double>& p) {
        if (path == Path::Binary64) {
            ladder.update_f64(p);
        } else {
            // The braces fill the parameters by position, so this order has to match the fields of
            // LadderParameters.
            ladder.update_f32({static_cast<float>(p.cutoff), static_cast<float>(p.resonance),
                               static_cast<float>(p.drive), static_cast<float>(p.saturation),
                               static_cast<float>(p.passband_compensation)});
        }
    }

    std::array<double, 10> step(double x) {
        if (path == Path::Binary64) {
            const LadderOutputs<double> o = ladder.process_f64(x);
            // Indices 0 to 3 are the lowpass taps, 4 to 7 the highpass taps, 8 and 9 the bandpass
            // taps. The tests and the numerators in the Python script depend on this order, and
            // the binary32 branch below repeats it.
            return {o.lp1, o.lp2, o.lp3, o.lp4, o.hp1, o.hp2, o.hp3, o.hp4, o.bp2, o.bp4};
        }
        const LadderOutputs<float> o = ladder.process_f32(static_cast<float>(x));
        std::array<float, 10> n{o.lp1, o.lp2, o.lp3, o.lp4, o.hp1,
                                o.hp2, o.hp3, o.hp4, o.bp2, o.bp4};
        std::array<double, 10> out{};
        // Widening is exact, so the tests see the binary32 values unchanged.
        std::copy(n.begin(), n.end(), out.begin());
        return out;
    }
};

// Times (in samples) of the upward zero crossings of `y` from `first` on, each placed by
// linear interpolation between its two samples.
std::vector<double> upward_crossings(const std::vector<double>& y, size_t first) {
    std::vector<double> times;
    for (size_t n = first + 1; n < y.size(); ++n) {
        // Strict on the left and inclusive on the right, so a sample of exactly 0 counts once and
        // the divisor below cannot be 0.
        if (y[n - 1] < 0.0 && y[n] >= 0.0) {
            // With y[n-1] = -1 and y[n] = 3 the fraction is -1 / -4 = 0.25, a quarter sample after
            // n - 1.
            times.push_back(static_cast<double>(n - 1) + y[n - 1] / (y[n - 1] - y[n]));
        }
    }
    return times;
}

double frequency_of(const std::vector<double>& times) {
    // N crossings span N - 1 periods, so at least two are needed. Averaging over the whole span
    // shrinks the interpolation error of the two end points.
    return RATE * static_cast<double>(times.size() - 1) / (times.back() - times.front());
}

} // namespace

TEST(LadderResponse, DcSettlesToTheCompensatedPassband) {
    struct Case {
        double resonance;
        double compensation;
        double expected; // (compensation x k + 1) / (1 + k)
    };
    // With k = 4 x resonance, 0.75 gives k = 3: uncompensated DC is 1 / 4 = 0.25, and full
    // compensation gives (3 + 1) / 4 = 1.
    const Case cases[] = {
        {0.0, 0.0, 1.0},       {0.75, 0.0, 0.25}, {0.75, 1.0, 1.0},
        {0.5, 0.5, 2.0 / 3.0}, {0.25, 0.0, 0.5},
    };
    for (const Case& c : cases) {
        for (const Path path : PATHS) {
            SCOPED_TRACE(testing::Message()
                         << c.resonance << " " << c.compensation << " " << name_of(path));
            Driven d{path};
            d.update({1200.0, c.resonance, 0.0, 0.0, c.compensation});
            std::array<double, 10> out{};
            for (int n = 0; n < 48000; ++n) {
                out = d.step(1.0);
            }
            // The stage outputs are binary64 on both paths; the binary32 outputs round them.
            const double tolerance = path == Path::Binary64 ? 1e-9 : 1e-7;
            EXPECT_NEAR(d.ladder.y4, c.expected, 1e-9);
            EXPECT_NEAR(out[3], c.expected, tolerance);
            // A highpass tap must block a constant, so all four settle to 0 whatever the
            // compensation.
            for (size_t i = 4; i < 8; ++i) {
                EXPECT_NEAR(out[i], 0.0, tolerance) << "hp" << i - 3;
            }
        }
    }
}

TEST(LadderResponse, FullResonanceRingsAtTheCutoff) {
    for (const Path path : PATHS) {
        SCOPED_TRACE(name_of(path));
        Driven d{path};
        // Resonance 1 means k = 4. At the cutoff each of the four stages passes 1/sqrt(2) and
        // turns the phase by 45 degrees, so the loop gain is 4 x 1/4 = 1 and the ringing neither
        // grows nor decays.
        d.update({1000.0, 1.0, 0.0, 0.0, 0.0});
        std::vector<double> y4;
        y4.push_back(d.step(1.0)[3] * 0.0 + d.ladder.y4);
        for (int n = 1; n < 60000; ++n) {
            d.step(0.0);
            y4.push_back(d.ladder.y4);
        }
        // From 0.1 s on only the ringing pole pair is left.
        const std::vector<double> times = upward_crossings(y4, 4800);
        // The 55200 samples left hold about 1150 periods at 1000 Hz. The assertion also guards
        // frequency_of, which needs two crossings.
        ASSERT_GT(times.size(), 1000u);
        EXPECT_NEAR(frequency_of(times), 1000.0, 0.01);
        // A^2 = (y[n]^2 - y[n-1] y[n+1]) / sin^2(w) holds for any pure sinusoid.
        const auto amplitude = [&](size_t n) {
            const double w = 2.0 * std::numbers::pi * 1000.0 / RATE;
            return std::sqrt((y4[n] * y4[n] - y4[n - 1] * y4[n + 1]) / (std::sin(w) * std::sin(w)));
        };
        const double early = amplitude(4800);
        // One second, or 1000 periods, later: even a tiny loss per period would show in the ratio.
        const double late = amplitude(4800 + 48000);
        EXPECT_GT(early, 1e-4);
        EXPECT_NEAR(late / early, 1.0, 1e-6);
        EXPECT_EQ(d.ladder.stage_clamp_events, 0u);
    }
}

TEST(LadderResponse, ResonanceBeyondTheThresholdGrowsToTheClampsWhenLinear) {
    for (const Path path : PATHS) {
        SCOPED_TRACE(name_of(path));
        Driven d{path};
        // k = 5 puts the loop gain at 5/4, so the linear ladder grows without limit until the
        // stage clamps act.
        d.update({1000.0, 1.25, 0.0, 0.0, 0.0});
        double largest = 0.0;
        for (int n = 0; n < 48000; ++n) {
            for (const double v : d.step(n == 0 ? 1.0 : 0.0)) {
                ASSERT_TRUE(std::isfinite(v));
                ASSERT_LE(std::fabs(v), 1e6);
                largest = std::max(largest, std::fabs(v));
            }
        }
        EXPECT_GT(d.ladder.stage_clamp_events, 0u);
        EXPECT_GT(largest, 1e5);
    }
}

TEST(LadderResponse, SaturationBoundsTheSelfOscillation) {
    for (const Path path : PATHS) {
        SCOPED_TRACE(name_of(path));
        Driven d{path};
        // Same resonance as the clamp test, but full saturation must hold the level before any
        // clamp is reached.
        d.update({1000.0, 1.25, 0.0, 1.0, 0.0});
        std::vector<double> lp4;
        double late_peak = 0.0;
        for (int n = 0; n < 96000; ++n) {
            // The small impulse is what the oscillation grows from; a ladder at rest with silent
            // input stays at rest.
            const std::array<double, 10> out = d.step(n == 0 ? 0.1 : 0.0);
            lp4.push_back(out[3]);
            // Skips the first second, so the peak describes the settled oscillation and not its
            // onset.
            if (n >= 48000) {
                late_peak = std::max(late_peak, std::fabs(out[3]));
            }
        }
        EXPECT_EQ(d.ladder.stage_clamp_events, 0u);
        EXPECT_EQ(d.ladder.solver_failures, 0u);
        // A steady oscillation of a few units, near the cutoff.
        EXPECT_GT(late_peak, 0.1);
        EXPECT_LT(late_peak, 10.0);
        const double f = frequency_of(upward_crossings(lp4, 48000));
        // Saturation makes the stages' effective gain depend on level, so the pitch may move away
        // from the linear 1000 Hz.
        EXPECT_NEAR(f, 1000.0, 100.0);
    }
}

namespace {

// Stage outputs of the saturated ladder (sigma 1) from a long-double Newton solve of the
// stage equations with a dense Jacobian, to a residual of 1e-18.
struct LongLadder {
    long double g;
    long double k;
    long double gain;
    std::array<long double, 4> s{};
    std::array<long double, 4> y{};

    void step(long double input) {
        // y enters as the starting guess, the outputs of the sample before, and leaves as the
        // solution. A failed assertion returns from this function only, so the caller has to check
        // for it.
        ASSERT_TRUE(filter_core::testing::solve_stages_long({s, g, k, 1, input * gain}, y))
            << "the reference solve did not converge";
        for (size_t i = 0; i < 4; ++i) {
            // Needs the new y and the old s, so it follows the solve.
            s[i] = 2 * y[i] - s[i];
        }
    }
};

} // namespace

TEST(LadderResponse, SaturatedStagesFollowALongDoubleSolve) {
    // A sine of amplitude 2 at 220 Hz, drive 12 dB, resonance 0.7, cutoff 2000 Hz.
    for (const Path path : PATHS) {
        SCOPED_TRACE(name_of(path));
        Driven d{path};
        d.update({2000.0, 0.7, 12.0, 1.0, 0.0});
        // The reference takes the parameters and samples as the path sees them.
        const bool narrow = path == Path::Binary32;
        // Of the parameters, only 0.7 is inexact in binary32; a reference using the binary64 value
        // would solve a slightly different filter.
        const long double resonance = narrow ? static_cast<long double>(0.7f) : 0.7L;
        LongLadder reference{std::tan(2000.0L * std::numbers::pi_v<long double> / 48000.0L),
                             4 * static_cast<long double>(static_cast<double>(resonance)),
                             std::pow(10.0L, 12.0L / 20.0L)};
        double worst = 0.0;
        for (int n = 0; n < 4800; ++n) {
            double x = 2.0 * std::sin(2.0 * std::numbers::pi * 220.0 * n / RATE);
            if (narrow) {
                x = static_cast<double>(static_cast<float>(x));
            }
            const std::array<double, 10> out = d.step(x);
            reference.step(x);
            // Stops the test once the reference solve has failed, as its y can no longer be
            // compared.
            if (HasFatalFailure()) {
                return;
            }
            for (size_t i = 0; i < 4; ++i) {
                worst = std::max(worst, static_cast<double>(std::fabs(out[i] - reference.y[i])));
            }
        }
        EXPECT_LE(worst, narrow ? 1e-6 : 1e-10);
        EXPECT_EQ(d.ladder.solver_failures, 0u);
        EXPECT_EQ(d.ladder.stage_clamp_events, 0u);
    }
}

TEST(LadderResponse, ImpulseResponsesMatchScipyTransferFunctions) {
    if (!base_core::testing::python_imports("numpy, scipy.signal")) {
        GTEST_SKIP() << "python3-numpy or python3-scipy is not installed";
    }
    struct Setting {
        double cutoff;
        double resonance;
        double compensation;
    };
    const Setting settings[] = {
        {1000.0, 0.0, 0.0}, {1000.0, 0.5, 0.0}, {5000.0, 0.9, 1.0}, {200.0, 0.25, 0.5}};
    // Must equal the 4096 in the script, which subtracts arrays of that length.
    constexpr int FRAMES = 4096;

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "tavrin-ladder-impulse-test";
    std::filesystem::create_directories(folder);
    const std::filesystem::path responses = folder / "responses.txt";
    {
        // The enclosing block closes the stream, so the file is complete before Python reads it.
        std::ofstream out(responses);
        // 17 significant digits bring each binary64 value back exactly.
        out.precision(17);
        for (const Path path : PATHS) {
            for (const Setting& s : settings) {
                Driven d{path};
                d.update({s.cutoff, s.resonance, 0.0, 0.0, s.compensation});
                std::array<std::vector<double>, 10> taps;
                for (int n = 0; n < FRAMES; ++n) {
                    const std::array<double, 10> o = d.step(n == 0 ? 1.0 : 0.0);
                    for (size_t i = 0; i < 10; ++i) {
                        taps[i].push_back(o[i]);
                    }
                }
                // A block is this header and ten tap lines; the script steps 11 lines at a time.
                out << name_of(path) << ' ' << s.cutoff << ' ' << s.resonance << ' '
                    << s.compensation << '\n';
                for (const std::vector<double>& tap : taps) {
                    for (const double v : tap) {
                        out << v << ' ';
                    }
                    out << '\n';
                }
            }
        }
    }
    // The stage is N/D with N = g(1 + z^-1), D = (1 + g) + (g - 1) z^-1; around the loop
    // A = D^4 + k N^4, and the input gain G leads every response.
    const std::string script = R"(import sys
import numpy as np
from numpy.polynomial import polynomial as P
from scipy.signal import lfilter

def power(p, n):
    r = np.array([1.0])
    for _ in range(n):
        r = P.polymul(r, p)
    return r

lines = open(sys.argv[1]).read().split('\n')
worst = {'binary64': 0.0, 'binary32': 0.0}
blocks = 0
i = 0
while i < len(lines) and lines[i].strip():
    path, cutoff, resonance, compensation = lines[i].split()
    cutoff, resonance, compensation = float(cutoff), float(resonance), float(compensation)
    if path == 'binary32':
        cutoff = float(np.float32(cutoff))
        resonance = float(np.float32(resonance))
        compensation = float(np.float32(compensation))
    g = np.tan(np.pi * cutoff / 48000.0)
    k = 4.0 * resonance
    G = compensation * k + 1.0
    N = np.array([g, g])
    D = np.array([1.0 + g, g - 1.0])
    H = np.array([1.0, -1.0])
    A = P.polyadd(power(D, 4), k * power(N, 4))
    numerators = [G * P.polymul(power(N, j), power(D, 4 - j)) for j in range(1, 5)]
    numerators += [G * P.polymul(power(H, j), power(D, 4 - j)) for j in range(1, 5)]
    numerators.append(2.0 * G * P.polymul(P.polymul(N, H), power(D, 2)))
    numerators.append(4.0 * G * P.polymul(power(N, 2), power(H, 2)))
    impulse = np.zeros(4096)
    impulse[0] = 1.0
    for j in range(10):
        got = np.array([float(v) for v in lines[i + 1 + j].split()])
        expected = lfilter(numerators[j], A, impulse)
        error = np.max(np.abs(got - expected)) / np.max(np.abs(expected))
        worst[path] = max(worst[path], error)
    i += 11
    blocks += 1
print('%d %.3g %.3g' % (blocks, worst['binary64'], worst['binary32']))
sys.exit(0 if worst['binary64'] <= 1e-8 and worst['binary32'] <= 1e-6 else 1)
)";
    const base_core::testing::ScriptRun run =
        base_core::testing::run_python(folder, script, {responses.string()});
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run.status, 0) << run.output;
    // Two paths times four settings make 8 blocks. Without this check an empty file would pass,
    // since the script's worst errors start at 0.
    EXPECT_EQ(run.output.substr(0, 2), "8 ") << run.output;
    std::cout << "impulse responses against scipy (blocks, worst binary64, worst binary32): "
              << run.output;
}

} // namespace ladder_response_test
