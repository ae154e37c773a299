/*
 * Tests a bank of fourteen bands, a lowpass, twelve bandpasses and a highpass, each made of two
 * filter stages in series. The tests follow parameters through clamping into cutoffs and stage
 * coefficients, then samples through process, the per-band gains and the final sum. Many checks
 * compare exact bits, so the expected values are computed with matching precision and operation
 * order. Others plant a wrong coefficient to see whether an update recomputed it, or feed
 * non-finite and huge values to see that the outputs stay bounded.
 */
#include "filter_core/bank/svf_bank.hpp"

#include "sine_gain.hpp"
#include "svf_bits.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace bank_test {

using namespace filter_core::bank;

namespace {

using filter_core::testing::same_bits;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
// Factor from the quality parameter to the Q of each bandpass stage: quality 7 gives a Q of about
// 4.50516, and so a damping of about 0.22197.
constexpr float BANDPASS_Q_PER_QUALITY = 0.6435942649841309f;

// In band order: index 0 is the lowpass corner, 1 to 12 are the bandpass centres and 13 is the
// highpass corner.
const BandValues DEFAULT_CUTOFFS = {100.0f,  125.0f,  175.0f,  250.0f,  350.0f,  500.0f,  700.0f,
                                    1000.0f, 1400.0f, 2000.0f, 2800.0f, 4000.0f, 5600.0f, 7500.0f};

// Adds to the imported same_bits, which takes the single floats and the stages. The kind is an
// enum and is compared directly.
bool same_bits(const SvfBand& a, const SvfBand& b) {
    return same_bits(a.norm, b.norm) && same_bits(a.stage_a, b.stage_a) &&
           same_bits(a.stage_b, b.stage_b) && a.kind == b.kind;
}

// Covers the bands, their cached cutoffs, the rate and the cached parameters, so a stale cache
// fails the comparison even when the filters agree.
bool same_bits(const SvfBank& a, const SvfBank& b) {
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        if (!same_bits(a.bands[i], b.bands[i]) ||
            !same_bits(a.band_cutoffs[i], b.band_cutoffs[i])) {
            return false;
        }
    }
    return same_bits(a.sample_rate, b.sample_rate) && a.parameters == b.parameters;
}

// Takes a copy, so the shared defaults stay as they are. The factors used here are powers of two,
// which keeps the products exact and lets the tests compare with EXPECT_EQ.
BandValues scaled(BandValues values, float factor) {
    for (float& v : values) {
        v *= factor;
    }
    return values;
}

// Every band's two stages sit at its cutoff with the damping of its kind.
void expect_stages_match_cutoffs(const SvfBank& bank) {
    // Uses the same float product as the expected Q, so that 1 / q can be compared exactly below.
    const float q = BANDPASS_Q_PER_QUALITY * bank.parameters.quality;
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        SCOPED_TRACE(testing::Message() << "band " << i);
        const SvfBand& band = bank.bands[i];
        EXPECT_EQ(band.stage_a.cutoff, bank.band_cutoffs[i]);
        EXPECT_EQ(band.stage_b.cutoff, bank.band_cutoffs[i]);
        // The two end bands ignore quality. Their stages carry the fixed Q pair of a fourth-order
        // Butterworth filter, 0.5411961 and 1.306563, and need no scaling, hence a norm of 1.
        if (i == 0 || i == BAND_COUNT - 1) {
            EXPECT_EQ(band.kind, i == 0 ? SvfBandKind::Lowpass : SvfBandKind::Highpass);
            EXPECT_EQ(band.norm, 1.0f);
            EXPECT_EQ(band.stage_a.k, 1.0f / 0.5411961f);
            EXPECT_EQ(band.stage_b.k, 1.0f / 1.306563f);
        } else {
            EXPECT_EQ(band.kind, SvfBandKind::Bandpass);
            EXPECT_EQ(band.norm, 1.0f / q);
            EXPECT_EQ(band.stage_a.k, 1.0f / q);
            EXPECT_EQ(band.stage_b.k, 1.0f / q);
        }
    }
}

// Gain (dB) of one band of a fresh copy of `bank`.
double band_gain_db(SvfBank bank, size_t band, double frequency) {
    // The lambda advances the local copy, so the caller's bank keeps its state and each
    // measurement starts from the same point. No rate is passed along, so the bank has to run at
    // the rate the helper works with.
    return filter_core::testing::steady_sine_gain_db([&](float x) { return bank.process(x)[band]; },
                                                     frequency);
}

} // namespace

TEST(SvfBank, BandCutoffsFollowRateShiftAndSpacing) {
    // One row gives a requested rate and parameter set, then the rate the bank should settle on
    // and the fourteen cutoffs it should reach.
    struct Case {
        std::string name;
        float rate;
        SvfBankParameters parameters;
        float expected_rate;
        BandValues expected;
    };
    SvfBankParameters octave_up;
    // Shift counts semitones, so 12 doubles every cutoff.
    octave_up.shift = 12.0f;
    SvfBankParameters far_up;
    far_up.shift = 48.0f; // x16: the upper bands hold at 0.45 x rate
    SvfBankParameters far_down;
    far_down.shift = -60.0f; // /32: the lowpass corner holds at 20 Hz
    SvfBankParameters spread;
    spread.spacing = 2.0f;
    // Mixes finite values outside their range with NaN and infinities, since clamping treats the
    // two differently; the clamped fields are checked one by one near the end of this test.
    SvfBankParameters wild;
    wild.shift = 500.0f;
    wild.quality = NaN;
    wild.spacing = -INF;
    wild.low_cutoff = -3.0f;
    wild.center05 = INF;

    BandValues held_up = scaled(DEFAULT_CUTOFFS, 16.0f);
    for (float& v : held_up) {
        // 0.45 x 48000 is 21600. Times 16, the 1000 Hz band reaches 16000 and stays free, while
        // the 1400 Hz band would reach 22400 and is held, as are those above it.
        v = std::min(v, 21600.0f);
    }
    BandValues held_down = scaled(DEFAULT_CUTOFFS, 1.0f / 32.0f);
    for (float& v : held_down) {
        // 700 / 32 is 21.875 and stays above the floor.
        v = std::max(v, 20.0f); // up to 500 / 32
    }
    BandValues spread_cutoffs;
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        // Spacing is an exponent on the ratio to 1000 Hz, so 2 squares it: 500 Hz has ratio 0.5
        // and moves to 250 Hz, while 1000 Hz stays put. The work is done in double and narrowed
        // once, because the results are compared exactly. At the ends, 100 Hz would fall to 10 and
        // is held at 20, and 7500 Hz would rise to 56250 and is held at 21600.
        const double ratio = DEFAULT_CUTOFFS[i] / 1000.0;
        spread_cutoffs[i] =
            std::min(21600.0f, std::max(20.0f, static_cast<float>(ratio * ratio * 1000.0)));
    }
    BandValues at_8000 = DEFAULT_CUTOFFS;
    // At 8000 Hz the limit is 0.45 x 8000 = 3600, which the 4000, 5600 and 7500 Hz bands exceed.
    at_8000[11] = at_8000[12] = at_8000[13] = 3600.0f;
    // Shift clamped to 192 semitones, spacing back to 1: every band far above 0.45 x rate.
    BandValues wild_cutoffs;
    // 192 semitones are 16 octaves, a factor of 65536, so even the low corner clamped to 20 Hz
    // would land at 1310720 Hz.
    wild_cutoffs.fill(21600.0f);

    const Case cases[] = {
        {"defaults", 48000.0f, {}, 48000.0f, DEFAULT_CUTOFFS},
        {"octave up", 48000.0f, octave_up, 48000.0f, scaled(DEFAULT_CUTOFFS, 2.0f)},
        {"held at the limit", 48000.0f, far_up, 48000.0f, held_up},
        {"held at 20 Hz", 48000.0f, far_down, 48000.0f, held_down},
        {"spacing 2", 48000.0f, spread, 48000.0f, spread_cutoffs},
        {"NaN rate", NaN, {}, 48000.0f, DEFAULT_CUTOFFS},
        {"rate above the range", 2e6f, {}, 1536000.0f, DEFAULT_CUTOFFS},
        {"rate below the range", 100.0f, {}, 8000.0f, at_8000},
        {"non-finite and out-of-range parameters", 48000.0f, wild, 48000.0f, wild_cutoffs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SvfBank bank = SvfBank::create(c.rate);
        bank.update(c.parameters);
        EXPECT_EQ(bank.sample_rate, c.expected_rate);
        for (size_t i = 0; i < BAND_COUNT; ++i) {
            EXPECT_EQ(bank.band_cutoffs[i], c.expected[i]) << "band " << i;
        }
        expect_stages_match_cutoffs(bank);
        // Built with the parameters or updated to them: the same bank.
        SvfBank direct = SvfBank::create(c.rate);
        // compute_bands is given parameters already clamped against the bank's own rate, the form
        // that update caches. Comparing the results shows that the incremental path leaves nothing
        // behind from the defaults.
        direct.compute_bands(c.parameters.clamp(direct.sample_rate), true);
        EXPECT_TRUE(same_bits(direct, bank));
    }

    const SvfBank bank = SvfBank::create(48000.0f);
    // Literal values for the default quality of 7, so the factor is not checked only against
    // itself.
    EXPECT_NEAR(BANDPASS_Q_PER_QUALITY * 7.0f, 4.5051599f, 5e-7f);
    EXPECT_NEAR(bank.bands[1].norm, 0.2219677f, 5e-8f);
    EXPECT_NEAR(bank.bands[1].stage_a.k, 0.2219677f, 5e-8f);
    // Plain numbers for the spacing rule, so a slip in the loop that built the expected cutoffs
    // would show: ratio 0.5 gives 250, 1 gives 1000 and 2 gives 4000.
    EXPECT_EQ(spread_cutoffs[5], 250.0f);
    EXPECT_EQ(spread_cutoffs[7], 1000.0f);
    EXPECT_EQ(spread_cutoffs[9], 4000.0f);

    // Finite values go to the nearest limit, as 500 to 192 and -3 to 20. Non-finite ones go back
    // to the field's default instead, so an infinite centre becomes 500 and not 21600.
    const SvfBankParameters clamped = wild.clamp(48000.0f);
    EXPECT_EQ(clamped.shift, 192.0f);
    EXPECT_EQ(clamped.quality, 7.0f);
    EXPECT_EQ(clamped.spacing, 1.0f);
    EXPECT_EQ(clamped.low_cutoff, 20.0f);
    EXPECT_EQ(clamped.center05, 500.0f);
    SvfBankParameters extreme;
    extreme.quality = 100.0f;
    extreme.spacing = 0.01f;
    extreme.high_cutoff = 1e9f;
    EXPECT_EQ(extreme.clamp(48000.0f).quality, 32.0f);
    EXPECT_EQ(extreme.clamp(48000.0f).spacing, 0.25f);
    EXPECT_EQ(extreme.clamp(48000.0f).high_cutoff, 21600.0f);
    extreme.quality = 0.0f;
    EXPECT_EQ(extreme.clamp(48000.0f).quality, 0.5f);
}

TEST(SvfBank, UpdatesOnlyWhatChanged) {
    SvfBank bank = SvfBank::create(48000.0f);
    // Run a signal first so the integrators hold something; at rest, a wrongly cleared state would
    // look the same as a kept one.
    for (int n = 0; n < 500; ++n) {
        bank.process(std::sin(0.05f * static_cast<float>(n)));
    }

    // A quality change sets bands 1..12 anew; the lowpass and highpass bands stay.
    const SvfBank before = bank;
    SvfBankParameters wider = bank.parameters;
    wider.quality = 2.0f;
    bank.update(wider);
    EXPECT_TRUE(same_bits(bank.bands[0], before.bands[0]));
    EXPECT_TRUE(same_bits(bank.bands[13], before.bands[13]));
    for (size_t i = 1; i < 13; ++i) {
        EXPECT_FALSE(same_bits(bank.bands[i], before.bands[i])) << i;
        // Retuning replaces coefficients only. The integrator keeps its value, so the band carries
        // on from where it was.
        EXPECT_EQ(bank.bands[i].stage_a.ic1eq, before.bands[i].stage_a.ic1eq) << i;
    }
    EXPECT_EQ(bank.band_cutoffs, before.band_cutoffs);
    expect_stages_match_cutoffs(bank);

    // One centre: only its band.
    const SvfBank wide = bank;
    SvfBankParameters moved = wider;
    moved.center03 = 260.0f;
    bank.update(moved);
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        // Equality is expected for every index except 3, so this catches both a band that failed
        // to move and one that moved without cause.
        EXPECT_EQ(same_bits(bank.bands[i], wide.bands[i]), i != 3) << i;
    }
    EXPECT_EQ(bank.band_cutoffs[3], 260.0f);

    // An identical update, or one that clamps to the cached values, touches nothing: a
    // planted coefficient survives it.
    bank.bands[5].stage_a.a1 = 7.0f;
    const SvfBank planted = bank;
    bank.update(moved);
    EXPECT_TRUE(same_bits(bank, planted));
    SvfBankParameters over = moved;
    // 64 clamps to 32, which differs from the cached 2, so this update has to recompute the
    // bandpass bands and overwrite the planted 7.
    over.quality = 64.0f;
    bank.update(over);
    over.quality = 40.0f;
    bank.update(over); // clamps to 32, the cached quality
    EXPECT_EQ(bank.parameters.quality, 32.0f);
    // The planted value is gone: a1 again follows from g and k. The expression keeps the operation
    // order needed for an exact match.
    EXPECT_EQ(
        bank.bands[5].stage_a.a1,
        1.0f /
            ((bank.bands[5].stage_a.g + bank.bands[5].stage_a.k) * bank.bands[5].stage_a.g + 1.0f));
    // Plant it again, because the recompute removed the first mark. The next update clamps 40 to
    // the cached 32 and must leave the mark alone.
    bank.bands[5].stage_a.a1 = 7.0f;
    const SvfBank planted_again = bank;
    bank.update(over);
    EXPECT_TRUE(same_bits(bank, planted_again));
}

TEST(SvfBank, BandResponses) {
    const SvfBank bank = SvfBank::create(48000.0f);
    // Two equal bandpass stages, each scaled by 1/Q: unit gain at the centre.
    for (size_t i = 1; i < 13; ++i) {
        EXPECT_NEAR(band_gain_db(bank, i, DEFAULT_CUTOFFS[i]), 0.0, 0.1) << "band " << i;
    }
    // Fourth-order Butterworth lowpass and highpass: -3.01 dB at the corners.
    EXPECT_NEAR(band_gain_db(bank, 0, 100.0), -3.01, 0.1);
    EXPECT_NEAR(band_gain_db(bank, 13, 7500.0), -3.01, 0.1);
    EXPECT_LT(band_gain_db(bank, 0, 400.0), -45.0);   // two octaves up: -48 dB
    EXPECT_LT(band_gain_db(bank, 13, 1875.0), -45.0); // two octaves down
    // One octave above its centre, a stage with Q near 4.5 is down about 16.7 dB, so the pair is
    // down about 33 dB and clears this bound easily.
    EXPECT_LT(band_gain_db(bank, 7, 2000.0), -20.0);
}

TEST(SvfBank, BoundsSamplesAndGains) {
    SvfBank bank = SvfBank::create(48000.0f);
    bank.process(0.5f);
    // The same bank takes all four values in turn, so each one also meets the state left by those
    // before it.
    for (const float x : {NaN, INF, -INF, 1e30f}) {
        for (const float y : bank.process(x)) {
            EXPECT_TRUE(std::isfinite(y)) << x;
            EXPECT_LE(std::abs(y), 1e6f) << x;
        }
    }

    BandValues outputs;
    BandValues gains;
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        outputs[i] = 0.5f + static_cast<float>(i);
        gains[i] = 1.0f;
    }
    // Finite gains are limited to -4..4 with their sign kept, so 10 acts as 4 and -10 as -4. NaN
    // and infinity mute the band instead, and -0.5 passes unchanged.
    gains[0] = NaN;
    gains[1] = 10.0f;
    gains[2] = -10.0f;
    gains[3] = INF;
    gains[4] = -0.5f;
    const BandValues gained = SvfBank::apply_gains(outputs, gains);
    EXPECT_EQ(gained[0], 0.0f);
    EXPECT_EQ(gained[1], 1.5f * 4.0f);
    EXPECT_EQ(gained[2], 2.5f * -4.0f);
    EXPECT_EQ(gained[3], 0.0f);
    EXPECT_EQ(gained[4], 4.5f * -0.5f);
    EXPECT_EQ(gained[13], 13.5f);

    // Summed in band order: the large bands cancel before the small one is added (from the
    // other end, 1e8 would swallow it).
    BandValues values{};
    values[0] = 1e8f;
    values[1] = -1e8f;
    values[2] = 0.5f;
    EXPECT_EQ(SvfBank::sum_bands(values), 0.5f);
    // Fourteen halves plus 0 + 1 + ... + 13 make 7 + 91 = 98, and each partial sum is exact in
    // float.
    EXPECT_EQ(SvfBank::sum_bands(outputs), 98.0f);
}

TEST(SvfBank, ResetAndCopyState) {
    SvfBank bank = SvfBank::create(48000.0f);
    SvfBankParameters tuned;
    tuned.shift = 3.0f;
    tuned.quality = 12.0f;
    bank.update(tuned);
    for (int n = 0; n < 300; ++n) {
        bank.process(std::sin(0.2f * static_cast<float>(n)));
    }

    SvfBank cleared = bank;
    cleared.reset();
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        const SvfBand& band = cleared.bands[i];
        EXPECT_EQ(band.stage_a.ic1eq, 0.0f);
        EXPECT_EQ(band.stage_a.ic2eq, 0.0f);
        EXPECT_EQ(band.stage_b.ic1eq, 0.0f);
        EXPECT_EQ(band.stage_b.ic2eq, 0.0f);
        // Put the old integrator values back into the cleared band. If it then equals the
        // original, reset changed nothing but those four fields.
        SvfBand kept = band;
        kept.stage_a.ic1eq = bank.bands[i].stage_a.ic1eq;
        kept.stage_a.ic2eq = bank.bands[i].stage_a.ic2eq;
        kept.stage_b.ic1eq = bank.bands[i].stage_b.ic1eq;
        kept.stage_b.ic2eq = bank.bands[i].stage_b.ic2eq;
        EXPECT_TRUE(same_bits(kept, bank.bands[i])) << "coefficients stay, band " << i;
    }
    EXPECT_EQ(cleared.parameters, bank.parameters);
    for (int n = 0; n < 100; ++n) {
        for (const float y : cleared.process(0.0f)) {
            // With zero state and zero input the output has to be exactly zero; a small residue
            // would mean that some state survived.
            ASSERT_EQ(y, 0.0f);
        }
    }

    // A bank of another rate and tuning takes every field of the copied one.
    SvfBank other = SvfBank::create(96000.0f);
    other.copy_state_from(bank);
    EXPECT_TRUE(same_bits(other, bank));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Run both banks side by side on the same noise, so a copied field that affects processing but
    // escaped the comparison above would make them drift apart.
    for (int n = 0; n < 1000; ++n) {
        const float x = noise(random);
        const BandValues a = bank.process(x);
        const BandValues b = other.process(x);
        for (size_t i = 0; i < BAND_COUNT; ++i) {
            ASSERT_TRUE(same_bits(a[i], b[i])) << n << " " << i;
        }
    }
}

TEST(SvfBank, StaysFiniteUnderHostileInput) {
    std::mt19937 random(77);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> wide(-3e4f, 3e4f);
    // Replaces about 6% of the values: 2% become NaN, 1% each plus and minus infinity, and 2% a
    // finite value of up to 3e34 in size, still within float range. The fixed seed makes a failure
    // repeatable.
    const auto pick = [&](float ordinary) {
        const float u = unit(random);
        if (u < 0.02f) {
            return NaN;
        }
        if (u < 0.04f) {
            return u < 0.03f ? INF : -INF;
        }
        if (u < 0.06f) {
            return wide(random) * 1e30f;
        }
        return ordinary;
    };
    for (const float rate : {8000.0f, 48000.0f, 1536000.0f}) {
        SvfBank bank = SvfBank::create(rate);
        for (int n = 0; n < 4000; ++n) {
            SvfBankParameters p = bank.parameters;
            // New parameters come on every fourth sample; in between, the bank is updated with its
            // own cached set. The ordinary ranges overshoot the limits too, with shift reaching
            // 300 and quality 40.
            if (n % 4 == 0) {
                p.shift = pick(wide(random) * 0.01f);
                p.quality = pick(unit(random) * 40.0f);
                p.spacing = pick(unit(random) * 5.0f);
                p.low_cutoff = pick(wide(random));
                p.high_cutoff = pick(wide(random));
                p.center01 = pick(wide(random));
                p.center07 = pick(wide(random));
                p.center12 = pick(wide(random));
            }
            bank.update(p);
            const BandValues out = bank.process(pick(wide(random) * 100.0f));
            BandValues gains;
            for (float& g : gains) {
                g = pick(wide(random));
            }
            const float sum = SvfBank::sum_bands(SvfBank::apply_gains(out, gains));
            for (const float y : out) {
                ASSERT_TRUE(std::isfinite(y)) << rate << " " << n;
                ASSERT_LE(std::abs(y), 1e6f);
            }
            // Bands within 1e6 and gains within 4 keep the sum of fourteen below about 5.6e7, far
            // from overflow.
            ASSERT_TRUE(std::isfinite(sum));
        }
        // After a thousand partial updates the stages must still agree with the cached cutoffs and
        // quality.
        expect_stages_match_cutoffs(bank);
    }
}

TEST(SvfBank, AllocatesNothing) {
    SvfBank bank = SvfBank::create(48000.0f);
    SvfBank other = SvfBank::create(44100.0f);
    BandValues gains;
    gains.fill(0.5f);
    // Counting starts after both banks exist, so it covers updating, processing, reset and the
    // state copy but not creation.
    base_core::testing::CountAllocations counter;
    float sum = 0.0f;
    for (int n = 0; n < 1000; ++n) {
        SvfBankParameters p;
        p.shift = static_cast<float>(n % 24);
        p.quality = 3.0f + static_cast<float>(n % 5);
        bank.update(p);
        // The repeat takes the path where nothing changed, so both paths of update are counted.
        bank.update(p);
        sum += SvfBank::sum_bands(SvfBank::apply_gains(bank.process(0.25f), gains));
    }
    bank.reset();
    other.copy_state_from(bank);
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace bank_test
