// The envelopes: the four-stage envelope in both numeric forms, the curved six-stage
// envelope and the partial envelopes' shared coefficient cache.
#include "synth_core/voices/envelope/adsr.hpp"
#include "synth_core/voices/envelope/contour.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace envelope_test {

using namespace synth_core::envelope;

namespace {

// NaN compares unequal even to itself, so these two serve as raw inputs, and the expected values
// they are checked against are finite.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Samples until the stage changes from `stage` (counting the sample that changes it).
uint64_t samples_in(AdsrEnvelope& envelope, AdsrStage stage, uint64_t limit = 10000000) {
    // Reaching the limit returns the limit itself, so a stage that never ends shows up as a wrong
    // count instead of a hang. Ten million samples are about 208 seconds at 48000 Hz.
    uint64_t n = 0;
    while (envelope.stage() == stage && n < limit) {
        envelope.next_sample();
        ++n;
    }
    return n;
}

} // namespace

TEST(AdsrEnvelope, AttackEndsOnItsSampleInBothForms) {
    struct Case {
        bool accurate;
        float attack_ms;
        uint64_t samples; // the sample on which the level reaches 1 and decay begins
    };
    // At 48000 Hz a millisecond is 48 samples, so 10 ms gives 480 and the raised 0.5 ms gives 24.
    // The legacy form needs one sample more for the same 10 ms, which is why each row names its
    // form.
    const Case cases[] = {{true, 10.0f, 480},
                          {false, 10.0f, 481},
                          {true, 1.0f, 48},
                          {true, 0.0f, 24}}; // 0 ms is raised to 0.5 ms
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.accurate << " " << c.attack_ms);
        AdsrEnvelope envelope =
            AdsrEnvelope::create(48000.0f, {c.attack_ms, 100.0f, 0.5f, 100.0f}, c.accurate);
        envelope.gate_on();
        // Holds what the stage-changing sample itself returned, so the check below proves that the
        // peak of exactly 1 is put out and not skipped on the way into decay.
        float last = 0.0f;
        uint64_t n = 0;
        while (envelope.stage() == AdsrStage::Attack) {
            last = envelope.next_sample();
            ++n;
        }
        EXPECT_EQ(n, c.samples);
        EXPECT_EQ(last, 1.0f);
        EXPECT_EQ(envelope.stage(), AdsrStage::Decay);
        EXPECT_EQ(envelope.level(), 1.0);
    }
}

TEST(AdsrEnvelope, SettingsAndRatesAreSanitised) {
    struct Case {
        AdsrSettings raw;
        AdsrSettings expected;
    };
    // Fields run attack, decay, sustain, release. The first row shows that non-finite values take
    // the defaults and are not clamped: -INF as sustain gives 0.7, not 0. The next two rows pin
    // the lower and upper limits, and the last passes through unchanged.
    const Case cases[] = {
        {{NaN, INF, -INF, NaN}, {5.0f, 150.0f, 0.7f, 250.0f}},
        {{0.0f, 0.0f, -1.0f, 0.0f}, {0.5f, 1.0f, 0.0f, 2.0f}},
        {{1e9f, 1e9f, 2.0f, 1e9f}, {20000.0f, 20000.0f, 1.0f, 30000.0f}},
        {{12.0f, 34.0f, 0.25f, 56.0f}, {12.0f, 34.0f, 0.25f, 56.0f}},
    };
    for (const Case& c : cases) {
        for (bool accurate : {false, true}) {
            EXPECT_EQ(AdsrEnvelope::create(48000.0f, c.raw, accurate).settings(), c.expected);
        }
    }
    // std::get throws if the envelope holds the other form, so this also checks that `false`
    // selects the legacy one. The rate comes back by value because the envelope is local to the
    // lambda.
    const auto rate_of = [](float rate) {
        const auto envelope = AdsrEnvelope::create(rate, {}, false);
        return std::get<AdsrEnvelope::LegacyF32>(envelope.form()).sample_rate;
    };
    // A non-finite rate falls back to 48000, while a finite one below 8000 is raised to 8000.
    EXPECT_EQ(rate_of(NaN), 48000.0f);
    EXPECT_EQ(rate_of(1000.0f), 8000.0f);
    EXPECT_EQ(rate_of(96000.0f), 96000.0f);
    const auto accurate = AdsrEnvelope::create(INF, {}, true);
    EXPECT_EQ(std::get<AdsrEnvelope::Accurate>(accurate.form()).sample_rate, 48000.0);
}

TEST(AdsrEnvelope, SustainOneHoldsFullLevel) {
    for (bool accurate : {false, true}) {
        SCOPED_TRACE(accurate);
        AdsrEnvelope envelope =
            AdsrEnvelope::create(48000.0f, {1.0f, 50.0f, 1.0f, 50.0f}, accurate);
        envelope.gate_on();
        samples_in(envelope, AdsrStage::Attack);
        // Decay starts at 1 with its target already reached, so its first sample must move on to
        // sustain.
        EXPECT_EQ(samples_in(envelope, AdsrStage::Decay), 1u);
        EXPECT_EQ(envelope.stage(), AdsrStage::Sustain);
        // One second of sustain, long enough for a drift away from full level to add up.
        for (int i = 0; i < 48000; ++i) {
            envelope.next_sample();
        }
        if (accurate) {
            EXPECT_EQ(envelope.level(), 1.0); // snapped to sustain
        } else {
            EXPECT_NEAR(envelope.level(), 1.0, 1e-6);
        }
    }
}

TEST(AdsrEnvelope, ReleaseEndsAtZeroOrTheFloor) {
    // From 0.5 over 100 ms at 48000 Hz: the level falls toward -0.0001 so that from 1 it
    // would reach 0 after exactly 4800 samples. The accurate form ends where it crosses 0,
    // the legacy form at 0.0001.
    const double per_sample = std::log(10001.0) / 4800.0;
    // Solves (0.5 + 0.0001) * exp(-n * per_sample) - 0.0001 = floor for n and rounds up to whole
    // samples. A floor of 0 gives ln(5001) / per_sample, about 4438.8, so 4439; a floor of 0.0001
    // gives ln(2500.5) / per_sample, about 4077.6, so 4078.
    const auto predicted = [per_sample](double floor) {
        return std::ceil(std::log((0.5 + 0.0001) / (floor + 0.0001)) / per_sample);
    };
    for (bool accurate : {false, true}) {
        SCOPED_TRACE(accurate);
        AdsrEnvelope envelope =
            AdsrEnvelope::create(48000.0f, {1.0f, 1.0f, 0.5f, 100.0f}, accurate);
        envelope.gate_on();
        while (envelope.stage() != AdsrStage::Sustain) {
            envelope.next_sample();
        }
        // The prediction assumes a start at 0.5, so the level gets a second to settle. An error of
        // 1e-4 there shifts the release by only about 0.1 sample, well inside the tolerance of one
        // sample below.
        for (int i = 0; i < 48000; ++i) {
            envelope.next_sample();
        }
        ASSERT_NEAR(envelope.level(), 0.5, 1e-4);
        envelope.gate_off();
        double before_end = 1.0;
        uint64_t n = 0;
        while (envelope.stage() == AdsrStage::Release) {
            // Read before stepping, so after the loop it is the last level still in release. It
            // must lie above the floor, or the release ran on past its end.
            before_end = envelope.level();
            envelope.next_sample();
            ++n;
        }
        EXPECT_EQ(envelope.stage(), AdsrStage::Idle);
        EXPECT_EQ(envelope.level(), 0.0);
        EXPECT_NEAR(static_cast<double>(n), predicted(accurate ? 0.0 : 0.0001), 1.0);
        EXPECT_GT(before_end, accurate ? 0.0 : 0.0001);
    }
}

TEST(AdsrEnvelope, GateEdges) {
    for (bool accurate : {false, true}) {
        AdsrEnvelope envelope =
            AdsrEnvelope::create(48000.0f, {10.0f, 10.0f, 0.5f, 10.0f}, accurate);
        envelope.gate_off(); // idle stays idle
        EXPECT_EQ(envelope.stage(), AdsrStage::Idle);
        envelope.next_sample();
        EXPECT_EQ(envelope.level(), 0.0);
        envelope.gate_on();
        // 2000 samples outlast the 10 ms attack and 10 ms decay, about 480 samples each, so the
        // gate closes during sustain. The 100 samples after it stop well short of the end of the
        // release.
        for (int i = 0; i < 2000; ++i) {
            envelope.next_sample();
        }
        envelope.gate_off();
        for (int i = 0; i < 100; ++i) {
            envelope.next_sample();
        }
        const double released = envelope.level();
        ASSERT_GT(released, 0.0);
        ASSERT_LT(released, 0.5);
        envelope.gate_on(); // the attack resumes from the present level
        EXPECT_EQ(envelope.stage(), AdsrStage::Attack);
        EXPECT_EQ(envelope.level(), released);
        envelope.next_sample();
        EXPECT_GT(envelope.level(), released);
        // A full 10 ms attack climbs about 0.002 a sample on average, so a step under 0.01 rules
        // out a jump toward the peak.
        EXPECT_LT(envelope.level(), released + 0.01);
    }
}

TEST(ContourEnvelope, SanitiseTable) {
    // Fields run delay, attack, hold, decay, sustain, release, then three curvatures. Delay, hold
    // and the curvatures default to 0.
    const ContourSettings raw{NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN};
    EXPECT_EQ(ContourStages::sanitise(raw),
              (ContourSettings{0.0f, 5.0f, 0.0f, 150.0f, 0.7f, 250.0f, 0.0f, 0.0f, 0.0f}));
    // Finite values are clamped instead of replaced. Times may go down to 0 here, unlike the
    // four-stage envelope's 0.5 ms attack minimum.
    EXPECT_EQ(
        ContourStages::sanitise({-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -9.0f, -9.0f, -9.0f}),
        (ContourSettings{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -8.0f, -8.0f, -8.0f}));
    // Infinity counts as invalid, not as very large: it yields the defaults, where the finite
    // oversized values of the next case yield the upper limits.
    EXPECT_EQ(ContourStages::sanitise({INF, INF, INF, INF, INF, INF, INF, INF, INF}),
              (ContourSettings{0.0f, 5.0f, 0.0f, 150.0f, 0.7f, 250.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(ContourStages::sanitise({3e4f, 3e4f, 3e4f, 3e4f, 2.0f, 4e4f, 9.0f, 9.0f, 9.0f}),
              (ContourSettings{20000.0f, 20000.0f, 20000.0f, 20000.0f, 1.0f, 30000.0f, 8.0f, 8.0f,
                               8.0f}));
}

TEST(ContourEnvelope, CurvesFollowTheExpm1LawAndEndOnTheirTargets) {
    for (float curvature : {0.0f, 8.0f, -8.0f, 2.5f}) {
        SCOPED_TRACE(curvature);
        // 1 ms delay, 10 ms attack (480 samples), 2 ms hold, 5 ms decay to 0.25.
        ContourEnvelope envelope = ContourEnvelope::create(
            48000.0, {1.0f, 10.0f, 2.0f, 5.0f, 0.25f, 20.0f, curvature, curvature, curvature});
        envelope.gate(true);
        // The 48th delay sample still returns 0 but already switches the stage, so the attack's
        // first step falls on the next call.
        for (int i = 0; i < 48; ++i) {
            EXPECT_EQ(envelope.next_sample(), 0.0);
        }
        EXPECT_EQ(envelope.stage, ContourStage::Attack);
        for (uint64_t n = 1; n <= 480; ++n) {
            const double level = envelope.next_sample();
            // Zero curvature needs its own branch because expm1(0) / expm1(0) is 0 / 0; the
            // straight line is the limit of the law as the curvature nears 0.
            const double law = curvature == 0.0f
                                   ? static_cast<double>(n) / 480.0
                                   : std::expm1(curvature * static_cast<double>(n) / 480.0) /
                                         std::expm1(double{curvature});
            ASSERT_NEAR(level, law, 1e-9) << n;
        }
        EXPECT_EQ(envelope.stage, ContourStage::Hold);
        EXPECT_EQ(envelope.level, 1.0); // exactly on the target
        for (int i = 0; i < 96; ++i) {
            EXPECT_EQ(envelope.next_sample(), 1.0);
        }
        EXPECT_EQ(envelope.stage, ContourStage::Decay);
        for (int i = 0; i < 240; ++i) {
            envelope.next_sample();
        }
        EXPECT_EQ(envelope.stage, ContourStage::Sustain);
        // Within a curve 1e-9 of error is allowed, but a stage's last sample must land on the
        // target exactly, so errors don't carry into the next stage.
        EXPECT_EQ(envelope.level, double{0.25f});
        envelope.gate(false);
        for (int i = 0; i < 960; ++i) {
            envelope.next_sample();
        }
        EXPECT_EQ(envelope.stage, ContourStage::Idle);
        EXPECT_EQ(envelope.level, 0.0);
    }
}

TEST(ContourEnvelope, SettingChangesReplanTheRestOfTheStage) {
    // Sustain changed while sustaining: back to decay, gliding over the decay time.
    ContourEnvelope envelope =
        ContourEnvelope::create(48000.0, {0.0f, 0.0f, 0.0f, 10.0f, 0.5f, 10.0f, 0.0f, 0.0f, 0.0f});
    envelope.gate(true);
    for (int i = 0; i < 2000; ++i) {
        envelope.next_sample();
    }
    ASSERT_EQ(envelope.stage, ContourStage::Sustain);
    envelope.apply_settings({0.0f, 0.0f, 0.0f, 10.0f, 0.9f, 10.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(envelope.stage, ContourStage::Decay);
    // Halfway, at n = 240, the level is 0.7. The loop stops one short of 480 because the last
    // sample is checked for the stage change and the exact target. The tolerance also covers 0.9f
    // not being exactly 0.9.
    for (uint64_t n = 1; n < 480; ++n) {
        ASSERT_NEAR(envelope.next_sample(), 0.5 + 0.4 * static_cast<double>(n) / 480.0, 1e-6);
    }
    envelope.next_sample();
    EXPECT_EQ(envelope.stage, ContourStage::Sustain);
    EXPECT_EQ(envelope.level, double{0.9f});

    // An attack of 10 ms made 20 ms halfway: the 240 spent samples count, the rest of the
    // 960 finishes the attack from the present level.
    ContourEnvelope attack =
        ContourEnvelope::create(48000.0, {0.0f, 10.0f, 0.0f, 10.0f, 0.5f, 10.0f, 0.0f, 0.0f, 0.0f});
    attack.gate(true);
    // 240 of 480 samples reach 0.5, which shows that the zero-length delay uses up no sample of
    // its own.
    for (int i = 0; i < 240; ++i) {
        attack.next_sample();
    }
    ASSERT_NEAR(attack.level, 0.5, 1e-9);
    attack.apply_settings({0.0f, 20.0f, 0.0f, 10.0f, 0.5f, 10.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(attack.elapsed, 240u);
    EXPECT_EQ(attack.length, 960u);
    uint64_t n = 0;
    while (attack.stage == ContourStage::Attack) {
        attack.next_sample();
        ++n;
    }
    // 960 samples of new length less the 240 already spent.
    EXPECT_EQ(n, 720u);
    // An unrelated change does not re-plan.
    const ContourEnvelope before = attack;
    // Only the release time differs, and the gate is still open, so the stage under way doesn't
    // depend on the change.
    attack.apply_settings({0.0f, 20.0f, 0.0f, 10.0f, 0.5f, 15.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(attack.length, before.length);
}

TEST(PartialEnvelope, EqualSettingsShareOneCacheSlot) {
    PartialEnvelopeCache cache;
    const ContourSettings raw{0.0f, 10.0f, 0.0f, 20.0f, 0.5f, 30.0f, 3.0f, -2.0f, 1.0f};
    // Created with default settings; the shared settings arrive through the cache in the loop
    // below.
    std::vector<ContourEnvelope> partials(12, ContourEnvelope::create(48000.0, {}));
    for (ContourEnvelope& partial : partials) {
        PartialEnvelope::apply_settings(partial, &cache, raw);
        partial.gate(true, false, &cache);
        partial.next_sample(&cache); // the zero-length delay gives way to the attack
    }
    // The delay (0 ms, curvature 0) and the attack (480 samples, curvature 3): two pairs for
    // twelve partials.
    EXPECT_EQ(cache.computed(), 2u);
    // A slot with `remaining` at 0 is taken as empty, so the pair for the zero-length delay must
    // carry a nonzero count to be found here.
    int filled = 0;
    for (const auto& slot : cache.slots()) {
        filled += slot.remaining != 0 ? 1 : 0;
    }
    EXPECT_EQ(filled, 2);
    EXPECT_EQ(cache.recent().remaining, 480u);
    for (const ContourEnvelope& partial : partials) {
        EXPECT_EQ(partial.curve, partials[0].curve);
        // The cached pair must equal one computed directly, and it still describes the full 480
        // samples after the partial has taken its first attack step.
        EXPECT_EQ(partial.curve, CurveCoefficients::of(3.0f, 480));
    }
    // The memo: bit-identical raw values are not sanitised again, and give equal settings.
    EXPECT_EQ(&cache.settings_for(raw), &cache.settings_for(raw));
    EXPECT_EQ(partials[5].settings, ContourStages::sanitise(raw));
}

} // namespace envelope_test
