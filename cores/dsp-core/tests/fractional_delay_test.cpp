/*
 * Checks the design of a 64-tap fractional delay filter: a sinc centred at 31 plus the fraction,
 * shaped by a Kaiser window and scaled to unit sum. The window's Bessel series is pinned first,
 * then kernels with known symmetry, peak and limiting behaviour, then the refusal of fractions
 * outside the open interval. At the end an independent design is run in Python through a temporary
 * script and compared tap by tap; that test is skipped where SciPy cannot be imported.
 */
#include "dsp_core/delay/fractional.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fractional_delay_test {

using dsp_core::delay::fractional::bessel_series;
using dsp_core::delay::fractional::design_kernel;

namespace {

// Adds in double, so the rounding of a float running total does not eat into the 1e-6 margin of
// the callers.
double sum_of(const std::array<float, 64>& taps) {
    double sum = 0.0;
    for (const float tap : taps) {
        sum += tap;
    }
    return sum;
}

} // namespace

TEST(FractionalDelay, BesselSeriesStopsAtItsThreshold) {
    // The argument is half of the usual Bessel argument: the sum for 4.3 is I0(8.6), and 8.6 is
    // the window parameter passed to SciPy in the last test.
    const auto series = bessel_series(4.3);
    EXPECT_EQ(series.sum, 750.4611595631624);
    EXPECT_EQ(series.terms, 19u);
    // At zero the first term, 1, is the whole sum, so the series ends after one term.
    EXPECT_EQ(bessel_series(0.0).sum, 1.0);
    EXPECT_EQ(bessel_series(0.0).terms, 1u);
    // A large argument runs out of terms before the threshold ends it.
    EXPECT_EQ(bessel_series(40.0).terms, 23u);
}

TEST(FractionalDelay, HalfFrameKernelIsSymmetricWithUnitGain) {
    // The centre is 31.5, so taps 31 and 32 sit at offsets -0.5 and +0.5 and each pair j and 63 -
    // j must match exactly, not just closely.
    const auto taps = design_kernel(0.5f);
    EXPECT_EQ(taps[31], taps[32]);
    EXPECT_NEAR(taps[31], 0.63597530, 5e-9);
    for (std::size_t j = 0; j < 64; ++j) {
        EXPECT_EQ(taps[j], taps[63 - j]) << j;
    }
    EXPECT_NEAR(taps[0], -1.3465229e-05, 5e-13);
    EXPECT_NEAR(sum_of(taps), 1.0, 1e-6);
}

TEST(FractionalDelay, QuarterFrameKernelPeaksAtTap31) {
    // The centre is 31.25. Tap 31 is 0.25 away and tap 32 is 0.75 away, where the bare sinc is
    // about 0.900 and 0.300; the window and scaling change these slightly.
    const auto taps = design_kernel(0.25f);
    EXPECT_NEAR(taps[31], 0.89963245, 5e-9);
    EXPECT_NEAR(taps[32], 0.29987746, 5e-9);
    for (std::size_t j = 0; j < 64; ++j) {
        if (j != 31) {
            EXPECT_LT(taps[j], taps[31]) << j;
        }
    }
    EXPECT_NEAR(sum_of(taps), 1.0, 1e-6);
}

TEST(FractionalDelay, TinyFractionTakesTheExactCentreBranch) {
    // 31 + 1e-20 rounds to 31: tap 31's sinc is exactly 1 rather than 0 / 0.
    const auto taps = design_kernel(1e-20f);
    EXPECT_NEAR(taps[31], 1.0, 1e-6);
    for (std::size_t j = 0; j < 64; ++j) {
        ASSERT_TRUE(std::isfinite(taps[j])) << j;
        if (j != 31) {
            // The other taps lie whole steps from the centre, where the sinc crosses zero, so just
            // rounding residue may remain.
            EXPECT_LT(std::fabs(taps[j]), 1e-12) << j;
        }
    }
}

TEST(FractionalDelay, FractionOutsideTheOpenIntervalStops) {
    // Both ends of the interval are excluded, and NaN fails as well because its comparisons are
    // false. The dots in the pattern are escaped since the message is matched as a regular
    // expression.
    for (const float fraction : {0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(), -0.5f}) {
        EXPECT_DEATH((void)design_kernel(fraction),
                     "assertion failed: fraction > 0\\.0 && fraction < 1\\.0");
    }
}

TEST(FractionalDelay, DesignAllocatesNothing) {
    base_core::testing::CountAllocations counter;
    const auto taps = design_kernel(0.37f);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
    EXPECT_NEAR(sum_of(taps), 1.0, 1e-6);
}

// An independent design with scipy's Kaiser window agrees tap for tap.
TEST(FractionalDelay, AgreesWithScipy) {
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy.signal' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-scipy is not installed";
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavrin-fractional-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the folder
    // path may be taken from it only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    const std::filesystem::path script = folder / "design.py";
    // The stream is a temporary that closes at the end of this statement, so the script is fully
    // written before Python starts. Inside it the fraction is first rounded to float32: 0.9 is not
    // the same number as 0.9f, and both designs must use the same one.
    std::ofstream(script) << R"(import numpy as np
from scipy.signal.windows import kaiser
for fraction in (0.5, 0.25, 0.9):
    f = float(np.float32(fraction))
    j = np.arange(64, dtype=np.float64)
    h = np.sinc(j - 31.0 - f) * kaiser(64, 8.6)
    h = h / h.sum()
    print(' '.join(repr(float(x)) for x in h))
)";
    const std::filesystem::path output = folder / "taps.txt";
    // Error output goes to the same file as the taps, so a Python failure shows up in the
    // assertion message below.
    const std::string command =
        "/usr/bin/python3 " + script.string() + " >" + output.string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The folder is removed after its output has been read and before the status is asserted, so a
    // failed run does not leave it behind.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(status, 0) << text;

    std::istringstream lines(text);
    // The fractions must stay in the order of the script's loop, since the output lines carry no
    // label.
    for (const float fraction : {0.5f, 0.25f, 0.9f}) {
        SCOPED_TRACE(fraction);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream values(line);
        const auto taps = design_kernel(fraction);
        for (std::size_t j = 0; j < 64; ++j) {
            double expected = 0.0;
            ASSERT_TRUE(values >> expected) << j;
            // The taps are floats while the reference is double; near 1 a float step is about
            // 6e-8, so the margin of 1e-7 allows for little more than that rounding.
            EXPECT_NEAR(taps[j], expected, 1e-7) << j;
        }
    }
}

} // namespace fractional_delay_test
