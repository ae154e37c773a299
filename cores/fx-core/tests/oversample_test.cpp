/*
 * Checks the filters that bring oversampled audio down to the output rate, first as bare tap
 * tables and then inside the oversampler that runs them. At x4 a halfband stage halves the rate
 * and the longer decimator kernel halves it again; at x2 only the decimator runs, and at x1 the
 * first sample passes through. The taps are fixed at create, while the history rings and their
 * positions move with each decimated frame, so results depend on earlier frames until a reset. Bit
 * comparison is used where state or output must be identical, and tolerances where a design
 * formula is matched.
 */
#include "fx_core/oversample/kernels.hpp"
#include "fx_core/oversample/oversampler.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "base_core/testing/python_check.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace oversample_test {

using namespace fx_core::oversample;

namespace {

// Comparing bits tells -0 from +0 and lets a NaN equal itself, neither of which == does.
bool same_bits(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

bool same_bits(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!same_bits(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// Covers taps, both rings, both positions and the factor, so two equal oversamplers give the same
// output from here on. A field added to the state belongs here too.
bool same_bits(const Oversampler& a, const Oversampler& b) {
    return same_bits(a.kernel, b.kernel) && same_bits(a.history, b.history) &&
           a.history_position == b.history_position &&
           same_bits(a.halfband_taps, b.halfband_taps) &&
           same_bits(a.halfband_history, b.halfband_history) &&
           a.halfband_position == b.halfband_position && a.factor == b.factor;
}

std::vector<float> noise_frames(size_t samples, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> out(samples);
    for (float& x : out) {
        x = noise(random);
    }
    return out;
}

// Level (dB) of the decimated output of a unit sine at `frequency`, given at the
// oversampled rate, after the filters have settled. The output rate is 48 kHz and 4800
// output frames hold whole periods of every frequency used here.
double decimated_level_db(OversampleFactor factor, double frequency) {
    constexpr double OUTPUT_RATE = 48000.0;
    const size_t step = samples_per_frame(factor);
    // Radians per oversampled sample. For 4800 Hz at x4 this is 2 pi * 4800 / 192000, or 40
    // samples per period.
    const double w = 2.0 * std::numbers::pi * frequency / (OUTPUT_RATE * static_cast<double>(step));
    Oversampler oversampler = Oversampler::create(factor, DECIMATOR_TAPS);
    double power = 0.0;
    size_t n = 0;
    // 200 frames feed at least 400 samples into the decimator, well beyond its 79 taps, so the
    // start-up transient is gone before measuring.
    constexpr int SETTLE = 200;
    constexpr int MEASURE = 4800;
    for (int frame = 0; frame < SETTLE + MEASURE; ++frame) {
        std::array<float, 4> samples{};
        // The sample counter runs on across frames, which keeps the sine continuous. Restarting it
        // per frame would add a jump and spoil the level.
        for (size_t s = 0; s < step; ++s, ++n) {
            samples[s] = static_cast<float>(std::sin(w * static_cast<double>(n)));
        }
        const double y = oversampler.decimate(samples);
        if (frame >= SETTLE) {
            power += y * y;
        }
    }
    // A unit sine has a mean power of 1/2, so the factor 2 makes it read 0 dB. An amplitude of
    // 0.001 reads -60 dB.
    return 10.0 * std::log10(2.0 * power / MEASURE);
}

} // namespace

TEST(OversampleKernels, DecimatorKernel) {
    const std::array<float, DECIMATOR_TAPS> taps = decimator_kernel();
    // The kernel is symmetric about tap 39, so tap i must equal tap 78 - i to the bit.
    for (size_t i = 0; i < DECIMATOR_TAPS; ++i) {
        EXPECT_TRUE(same_bits(taps[i], taps[78 - i])) << i;
    }
    // At the centre both the sinc and the window are 1, leaving the cutoff factor 0.435 itself.
    EXPECT_EQ(taps[39], 0.435f);
    EXPECT_NEAR(taps[40], 0.311033f, 5e-7f);
    EXPECT_NEAR(taps[41], 0.0626715f, 5e-8f);
    double sum = 0.0;
    for (const float t : taps) {
        sum += t;
    }
    // The tap sum is the gain at DC, so a constant input passes almost unchanged.
    EXPECT_NEAR(sum, 1.00005, 1e-5);

    // 79 taps of 4 bytes each make 316 bytes.
    EXPECT_EQ(decimator_layout(), (KernelLayout{79, 316}));
    const Oversampler oversampler = Oversampler::create(OversampleFactor::X2, 79);
    EXPECT_TRUE(same_bits(oversampler.kernel, taps));
    // Another tap count keeps the centre at 39: the taps it has are the same.
    const Oversampler shorter = Oversampler::create(OversampleFactor::X2, 64);
    ASSERT_EQ(shorter.kernel.size(), 64u);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_TRUE(same_bits(shorter.kernel[i], taps[i])) << i;
    }
}

TEST(OversampleKernels, HalfbandKernelAndBessel) {
    const std::array<float, HALFBAND_TAPS> taps = halfband_kernel();
    for (size_t j = 0; j < HALFBAND_TAPS; ++j) {
        EXPECT_TRUE(same_bits(taps[j], taps[23 - j])) << j;
    }
    EXPECT_NEAR(taps[12], 0.316066f, 5e-7f); // offset +1 from the centre
    EXPECT_NEAR(taps[13], -0.0995355f, 5e-8f);
    // The table leaves out the centre tap of 0.5, so the sum starts from it. The other taps at
    // even offsets from the centre are zero and are not stored either; the table holds offsets
    // -23, -21 and so on up to 23.
    double sum = 0.5;
    for (const float t : taps) {
        sum += t;
    }
    EXPECT_NEAR(sum, 1.00001, 1e-5);
    EXPECT_TRUE(same_bits(Oversampler::create(OversampleFactor::X4, 79).halfband_taps, taps));

    const BesselSeries at8 = bessel_i0_series(8.0);
    const BesselSeries at7 = bessel_i0_series(7.0);
    EXPECT_NEAR(at8.value, 427.564, 1e-3);
    EXPECT_NEAR(at7.value, 168.594, 1e-3);
    // Staying below 23 terms shows that the series ended by its relative test and not at its cap,
    // so the value has converged.
    EXPECT_LT(at8.terms, 23u);
    EXPECT_LT(at7.terms, 23u);
    EXPECT_EQ(bessel_i0(8.0), at8.value);
    EXPECT_EQ(bessel_i0(0.0), 1.0);
    // Larger arguments run out of terms before the relative test ends the series.
    EXPECT_EQ(bessel_i0_series(60.0).terms, 23u);
    EXPECT_NEAR(std::cyl_bessel_i(0.0, 7.0), at7.value, 1e-9 * at7.value);

    // The window is 1 at the centre. At the edge its numerator falls to I0(0) = 1, leaving 1 /
    // I0(7), about 1 / 168.594 or 0.0059.
    EXPECT_EQ(kaiser_window(0, 39, 7.0), 1.0f);
    EXPECT_EQ(kaiser_window(39, 39, 7.0), 1.0f / static_cast<float>(at7.value));
}

TEST(OversampleKernels, AgreeWithNumpyDesigns) {
    if (!base_core::testing::python_imports("numpy")) {
        GTEST_SKIP() << "python3-numpy is not installed";
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "tavrin-oversample-kernel-test";
    std::filesystem::create_directories(folder);
    const std::filesystem::path taps_file = folder / "taps.txt";
    {
        std::ofstream out(taps_file);
        // Nine significant digits are enough to restore a float exactly, so writing the taps as
        // text adds no error to the comparison.
        out.precision(9);
        for (const float t : decimator_kernel()) {
            out << t << ' ';
        }
        out << '\n';
        for (const float t : halfband_kernel()) {
            out << t << ' ';
        }
        out << '\n';
    }
    // Rebuilds both designs with numpy and exits with 0 only if the largest difference in each is
    // below 1e-6. The halfband offsets m are the odd numbers from -23 to 23, so m + 23 picks the
    // even entries of a 47-point window.
    const std::string script = R"(import sys
import numpy as np
lines = open(sys.argv[1]).read().split('\n')
decimator = np.array([float(v) for v in lines[0].split()])
halfband = np.array([float(v) for v in lines[1].split()])
i = np.arange(79)
ref_dec = 0.435 * np.sinc(0.435 * (i - 39)) * np.kaiser(79, 7)
m = 2 * np.arange(24) - 23
ref_half = 0.5 * np.sinc(m / 2) * np.kaiser(47, 8)[m + 23]
d = np.max(np.abs(decimator - ref_dec))
h = np.max(np.abs(halfband - ref_half))
print('%d %d %.3g %.3g' % (len(decimator), len(halfband), d, h))
sys.exit(0 if d < 1e-6 and h < 1e-6 else 1)
)";
    const base_core::testing::ScriptRun run =
        base_core::testing::run_python(folder, script, {taps_file.string()});
    // The folder can go before the checks because the status and output are already held in the
    // run result.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run.status, 0) << run.output;
    // The script prints the tap counts first, so this catches a table of the wrong length.
    EXPECT_EQ(run.output.substr(0, 6), "79 24 ") << run.output;
}

TEST(OversampleKernels, HalfbandDecimateWritesWhatBothSpansAllow) {
    const std::array<float, HALFBAND_TAPS> taps = halfband_kernel();
    std::array<float, HALFBAND_HISTORY> history{};
    // Starting at 62 makes the ring wrap within the first call: three pairs are six samples, and
    // 62 + 6 is 4 modulo 64.
    uint64_t position = 62;
    // An impulse on the second sample of a pair sits at the even delays: the odd taps one
    // by one, while the ring position wraps modulo 64.
    std::vector<float> input(2 * 30, 0.0f);
    input[1] = 1.0f;
    std::array<float, 40> output;
    output.fill(-1.0f);
    // Seven samples hold three whole pairs. The seventh is not consumed, which is why the next
    // call starts again from input 6.
    EXPECT_EQ(halfband_decimate(taps, history, position, std::span(input).first(7), output), 3u);
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(output[3], -1.0f) << "nothing beyond the last whole pair";
    // Here the output span is the limit: room for two values takes in only four samples, so the
    // third call continues from input 10. Its 50 samples then give the remaining 25 outputs.
    EXPECT_EQ(halfband_decimate(taps, history, position, std::span(input).subspan(6),
                                std::span(output).subspan(3, 2)),
              2u);
    EXPECT_EQ(halfband_decimate(taps, history, position, std::span(input).subspan(10),
                                std::span(output).subspan(5)),
              25u);
    for (size_t j = 0; j < HALFBAND_TAPS; ++j) {
        // Output j sees the impulse at delay 2j, so the 24 taps come out in order although the
        // input was split over three calls.
        EXPECT_EQ(output[j], taps[j]) << j;
    }
    // By now the impulse is at delay 48, past the last tap at 46.
    EXPECT_EQ(output[24], 0.0f);

    // An impulse on the first sample sits at the odd delays: only the centre, at delay 23.
    history.fill(0.0f);
    std::vector<float> first(2 * 14, 0.0f);
    first[0] = 1.0f;
    std::array<float, 14> centre;
    EXPECT_EQ(halfband_decimate(taps, history, position, first, centre), 14u);
    for (size_t n = 0; n < centre.size(); ++n) {
        // Output n sees this impulse at delay 2n + 1, which is 23 at n = 11.
        EXPECT_EQ(centre[n], n == 11 ? 0.5f : 0.0f) << n;
    }
}

TEST(Oversampler, FactorFromByte) {
    EXPECT_EQ(oversample_factor_from_byte(0), OversampleFactor::X1);
    EXPECT_EQ(oversample_factor_from_byte(1), OversampleFactor::X2);
    // Bytes above 2 are not rejected but treated as x4, so a byte outside the known values still
    // gives a usable factor.
    for (const uint8_t byte : {2, 3, 17, 255}) {
        EXPECT_EQ(oversample_factor_from_byte(byte), OversampleFactor::X4) << int(byte);
    }
    EXPECT_EQ(samples_per_frame(OversampleFactor::X1), 1u);
    EXPECT_EQ(samples_per_frame(OversampleFactor::X2), 2u);
    EXPECT_EQ(samples_per_frame(OversampleFactor::X4), 4u);
}

TEST(Oversampler, Decimates) {
    // x1: the first sample of each frame, exactly, and nothing is stored.
    Oversampler x1 = Oversampler::create(OversampleFactor::X1, 79);
    // Negative zero and a subnormal would show up any arithmetic on the way, and the 9s would show
    // a read past the first sample.
    for (const float x : {0.25f, -0.0f, 1e-40f, -3.5e7f}) {
        const std::array<float, 4> frame = {x, 9.0f, 9.0f, 9.0f};
        EXPECT_TRUE(same_bits(x1.decimate(frame), x));
    }
    EXPECT_EQ(x1.history, (std::array<float, DECIMATOR_HISTORY>{}));

    // x2, DC 1: settles to the tap sum.
    Oversampler x2 = Oversampler::create(OversampleFactor::X2, 79);
    float settled = 0.0f;
    // 50 frames are 100 samples, more than the 79 taps, so the kernel sees nothing but ones by the
    // end.
    for (int frame = 0; frame < 50; ++frame) {
        settled = x2.decimate(std::array<float, 2>{1.0f, 1.0f});
    }
    double tap_sum = 0.0;
    for (const float t : x2.kernel) {
        tap_sum += t;
    }
    EXPECT_NEAR(settled, tap_sum, 2e-6);

    // After a reset, zero in gives exactly zero for every factor.
    const std::vector<float> noise = noise_frames(4 * 300, 3);
    for (const OversampleFactor factor :
         {OversampleFactor::X1, OversampleFactor::X2, OversampleFactor::X4}) {
        Oversampler o = Oversampler::create(factor, 79);
        for (size_t frame = 0; frame < 300; ++frame) {
            o.decimate(std::span(noise).subspan(4 * frame, 4));
        }
        // Reset clears the rings and positions but leaves the taps alone, so the oversampler can
        // be used again without a new create.
        o.reset();
        EXPECT_EQ(o.history_position, 0u);
        EXPECT_EQ(o.halfband_position, 0u);
        EXPECT_TRUE(same_bits(o.kernel, decimator_kernel()));
        // At x2 these frames bring in 200 zeros, more than the 128-sample history, so a leftover
        // sample anywhere under the kernel would surface.
        for (int frame = 0; frame < 100; ++frame) {
            ASSERT_TRUE(same_bits(o.decimate(std::array<float, 4>{}), 0.0f));
        }
    }

    // An empty kernel gives 0.
    Oversampler empty = Oversampler::create(OversampleFactor::X2, 0);
    EXPECT_EQ(empty.decimate(std::array<float, 2>{1.0f, 2.0f}), 0.0f);
}

TEST(Oversampler, PassesTheBandAndRejectsWhatWouldFold) {
    for (const OversampleFactor factor : {OversampleFactor::X2, OversampleFactor::X4}) {
        SCOPED_TRACE(static_cast<int>(factor));
        // 0.1 x the output rate passes; 0.7 x the output rate would fold onto 0.3 x.
        EXPECT_NEAR(decimated_level_db(factor, 4800.0), 0.0, 0.1);
        // 33600 Hz lies above half the output rate and would appear at 48000 - 33600 = 14400 Hz,
        // where no later filter could tell it from real signal.
        EXPECT_LT(decimated_level_db(factor, 33600.0), -60.0);
    }
    // At x4 the halfband stage keeps 96 kHz - 4.8 kHz from folding onto 4.8 kHz.
    EXPECT_LT(decimated_level_db(OversampleFactor::X4, 91200.0), -60.0);
}

TEST(Oversampler, CopiesStateBetweenEqualFactorsOnly) {
    const std::vector<float> noise = noise_frames(4 * 400, 11);
    Oversampler x2 = Oversampler::create(OversampleFactor::X2, 79);
    Oversampler x4 = Oversampler::create(OversampleFactor::X4, 79);
    for (size_t frame = 0; frame < 200; ++frame) {
        x2.decimate(std::span(noise).subspan(4 * frame, 4));
        // The shift by two samples gives the x4 instance other input than the x2 one.
        x4.decimate(std::span(noise).subspan(4 * frame + 2, 4));
    }
    const Oversampler x4_before = x4;
    // A refused copy must leave the target exactly as it was, which the saved copy proves.
    EXPECT_FALSE(x4.copy_state_from(x2));
    EXPECT_TRUE(same_bits(x4, x4_before));

    for (const OversampleFactor factor : {OversampleFactor::X2, OversampleFactor::X4}) {
        // The source is a copy, so running it on below does not disturb the original.
        Oversampler source = factor == OversampleFactor::X2 ? x2 : x4;
        Oversampler target = Oversampler::create(factor, 79);
        EXPECT_TRUE(target.copy_state_from(source));
        EXPECT_TRUE(same_bits(target, source));
        // Equal state must also mean equal future: both continue with the unused second half of
        // the noise.
        for (size_t frame = 200; frame < 400; ++frame) {
            const std::span<const float> samples = std::span(noise).subspan(4 * frame, 4);
            ASSERT_TRUE(same_bits(target.decimate(samples), source.decimate(samples))) << frame;
        }
    }
}

TEST(Oversampler, AllocatesNothingAfterCreate) {
    const std::vector<float> noise = noise_frames(4 * 100, 5);
    Oversampler a = Oversampler::create(OversampleFactor::X4, 79);
    Oversampler b = Oversampler::create(OversampleFactor::X4, 79);
    Oversampler c = Oversampler::create(OversampleFactor::X2, 79);
    // Counting starts after the noise and the oversamplers are built, so only decimate, copy and
    // reset are measured, including the refused copy.
    base_core::testing::CountAllocations counter;
    float sum = 0.0f;
    for (size_t frame = 0; frame < 100; ++frame) {
        sum += a.decimate(std::span(noise).subspan(4 * frame, 4));
        sum += c.decimate(std::span(noise).subspan(4 * frame, 2));
    }
    EXPECT_TRUE(b.copy_state_from(a));
    EXPECT_FALSE(c.copy_state_from(a));
    a.reset();
    c.reset();
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

TEST(OversamplerDeathTest, StopsOnBrokenKernelInvariants) {
    // 129 taps are one more than the history can hold and stop the process; 128 is the largest
    // length allowed.
    EXPECT_DEATH((void)Oversampler::create(OversampleFactor::X2, 129),
                 "oversampler kernel must fit its 128-sample history");
    EXPECT_EQ(Oversampler::create(OversampleFactor::X2, 128).kernel.size(), 128u);
    // A different factor makes the copy return false, but equal factors with different kernel
    // lengths end the process, so callers must not rely on the return value for that case.
    EXPECT_DEATH(
        {
            Oversampler target = Oversampler::create(OversampleFactor::X2, 79);
            const Oversampler source = Oversampler::create(OversampleFactor::X2, 64);
            (void)target.copy_state_from(source);
        },
        "oversamplers of one factor share one kernel length");
}

} // namespace oversample_test
