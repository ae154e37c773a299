// The envelope and contour envelope nodes against long-double runs of their laws, and their
// rows of the node dispatch.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/laws/envelope_nodes.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace modular_envelope_test {

namespace {

using synth_core::envelope::AdsrEnvelope;
using synth_core::envelope::AdsrStage;
using synth_core::envelope::ContourStage;
using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::ContourEnvelopeNode;
using synth_core::modular::nodes::EnvelopeNode;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeLaws;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::patch::LawAccuracy;
using synth_core::modular::patch::NodeKind;
using synth_core::testing::NodeFixture;

constexpr float RATE = 48000.0f;

// The envelope law's recurrence in long double, with the rules of the accurate form
// (`legacy` switches to the binary32 form's sustain coefficient and release end).
struct ReferenceEnvelope {
    long double level = 0.0L;
    long double attack, decay, sustain_coefficient, release, sustain;
    int stage = 0; // 0 idle, 1 attack, 2 decay, 3 sustain, 4 release
    bool legacy = false;

    ReferenceEnvelope(float a, float d, float s, float r, bool legacy_form) : legacy(legacy_form) {
        const long double per_ms = RATE / 1000.0L;
        const auto n = [&](float ms) { return std::fmax(ms * per_ms, 1.0L); };
        const auto coefficient = [](long double x) { return 1.0L - std::exp(-x); };
        sustain = s;
        // The law's own constants: binary32 ones in the binary32 form.
        const long double attack_exponent =
            legacy ? static_cast<long double>(1.466337f) : 1.4663370687934272L;
        const long double release_exponent =
            legacy ? static_cast<long double>(9.210441f) : 9.210440366976517L;
        attack = coefficient(attack_exponent / n(a));
        const long double g =
            std::fmax(std::log((1.0L - sustain + 0.001L) / 0.001L), legacy ? 0x1p-23L : 0x1p-52L);
        decay = coefficient(g / n(d));
        sustain_coefficient = legacy ? decay : coefficient(std::log(1000.0L) / n(d));
        release = coefficient(release_exponent / n(r));
    }
    long double next() {
        switch (stage) {
        case 1:
            level += (1.3L - level) * attack;
            if (level >= 1.0L) {
                level = 1.0L;
                stage = 2;
            }
            break;
        case 2: {
            const long double before = level;
            level += (sustain - 0.001L - level) * decay;
            if (sustain >= level) {
                if (before >= sustain && !legacy) {
                    level = sustain;
                }
                stage = 3;
            }
            break;
        }
        case 3:
            level += (sustain - level) * sustain_coefficient;
            break;
        case 4:
            level += (-0.0001L - level) * release;
            if (level <= (legacy ? 0.0001L : 0.0L)) {
                level = 0.0L;
                stage = 0;
            }
            break;
        default:
            break;
        }
        return std::fmin(std::fmax(level, 0.0L), 1.0L);
    }
};

std::vector<float> slots(std::initializer_list<float> values) {
    return values;
}

TEST(EnvelopeNode, FollowsItsLongDoubleRecurrenceOnTheSameFrames) {
    // 10/100/0.5/200 gated for 0.3 s, then released until idle.
    const std::vector<float> values = slots({10.0f, 100.0f, 0.5f, 200.0f, 1.0f});
    for (const bool accurate : {true, false}) {
        EnvelopeNode node = EnvelopeNode::create(RATE, values, accurate);
        ReferenceEnvelope reference(10.0f, 100.0f, 0.5f, 200.0f, !accurate);
        const double tolerance = accurate ? 1e-12 : 1e-5;
        double worst = 0.0;
        int idle_frame = -1;
        int tied_frames = 0;
        for (int frame = 0; frame < 48000; ++frame) {
            const bool gate = frame < 14400;
            if (frame == 0) {
                reference.stage = 1;
            } else if (frame == 14400) {
                reference.stage = 4;
            }
            node.render(gate ? 1.0f : 0.0f, values, false);
            const long double expected = reference.next();
            worst =
                std::fmax(worst, static_cast<double>(std::fabs(node.envelope.level() - expected)));
            // The exact law meets 1 at the attack time's last frame and the sustain at the
            // decay time's last frame, so there a stage may end on either side of the tie
            // (within the form's precision); elsewhere the frames agree.
            const int stage = static_cast<int>(node.envelope.stage());
            if (stage != reference.stage) {
                ++tied_frames;
                const long double bound = std::min(stage, reference.stage) == 1 ? 1.0L : 0.5L;
                ASSERT_TRUE(std::abs(stage - reference.stage) == 1 &&
                            std::max(stage, reference.stage) <= 3 &&
                            std::fabs(expected - bound) < (accurate ? 1e-12L : 1e-6L))
                    << "frame " << frame << (accurate ? " accurate" : " legacy");
            }
            if (idle_frame < 0 && frame > 14400 && reference.stage == 0) {
                idle_frame = frame;
            }
        }
        EXPECT_LE(worst, tolerance) << (accurate ? "accurate" : "legacy");
        EXPECT_GT(idle_frame, 14400); // the release ran out within the second
        EXPECT_LE(tied_frames, 2);
    }
}

TEST(EnvelopeNode, ZeroAttackReachesOneAtStep24) {
    // The attack is clamped to 0.5 ms, 24 samples at 48 kHz. The binary32 form's constant
    // 1.466337 lies below ln(13 / 3), so even in exact arithmetic its level at step 24 is
    // 1 - 3.1e-8, which binary32 keeps below 1: it reaches 1 one step later.
    for (const bool accurate : {true, false}) {
        const std::vector<float> values = slots({0.0f, 100.0f, 0.5f, 200.0f, 2.0f});
        EnvelopeNode node = EnvelopeNode::create(RATE, values, accurate);
        int step = 0;
        float out = 0.0f;
        while (out < 2.0f && step < 100) {
            out = node.render(1.0f, values, false);
            ++step;
        }
        EXPECT_EQ(step, accurate ? 24 : 25) << accurate;
        EXPECT_EQ(node.envelope.stage(), AdsrStage::Decay);
        EXPECT_EQ(out, 2.0f); // the level times slot 4
    }
}

TEST(EnvelopeNode, FullSustainFloorsTheDecayExponent) {
    // g = ln(0.001 / 0.001) = 0 is floored: 2^-52 in binary64, 2^-23 in binary32.
    const std::vector<float> values = slots({5.0f, 150.0f, 1.0f, 250.0f, 1.0f});
    const auto accurate =
        std::get<AdsrEnvelope::Accurate>(EnvelopeNode::create(RATE, values, true).envelope.form());
    EXPECT_GT(accurate.decay_coefficient, 0.0);
    EXPECT_NEAR(accurate.decay_coefficient, 0x1p-52 / 7200.0, 1e-30);
    const auto legacy = std::get<AdsrEnvelope::LegacyF32>(
        EnvelopeNode::create(RATE, values, false).envelope.form());
    EXPECT_EQ(legacy.decay_coefficient, 1.0f - std::exp(-0x1p-23f / 7200.0f));
}

TEST(EnvelopeNode, GateEdges) {
    const std::vector<float> values = slots({1.0f, 10.0f, 0.5f, 100.0f, 1.0f});
    EnvelopeNode node = EnvelopeNode::create(RATE, values, true);
    // Falling while idle stays idle; not a number is low.
    node.previous_gate = true;
    node.render(std::numeric_limits<float>::quiet_NaN(), values, false);
    EXPECT_EQ(node.envelope.stage(), AdsrStage::Idle);
    EXPECT_EQ(node.envelope.level(), 0.0);
    // Into the release, then rising again: the attack climbs from the present level.
    for (int i = 0; i < 2000; ++i) {
        node.render(1.0f, values, false);
    }
    for (int i = 0; i < 500; ++i) {
        node.render(0.0f, values, false);
    }
    ASSERT_EQ(node.envelope.stage(), AdsrStage::Release);
    const double released = node.envelope.level();
    ASSERT_GT(released, 0.01);
    node.render(1.0f, values, false);
    EXPECT_EQ(node.envelope.stage(), AdsrStage::Attack);
    EXPECT_GT(node.envelope.level(), released);
}

TEST(EnvelopeNode, ReconfiguresOnlyWhenChangedSlotsDiffer) {
    std::vector<float> values = slots({10.0f, 100.0f, 0.5f, 200.0f, 1.0f});
    EnvelopeNode node = EnvelopeNode::create(RATE, values, false);
    values[2] = 3.0f; // clamped to 1 when applied
    node.render(0.0f, values, false);
    EXPECT_EQ(node.envelope.settings().sustain, 0.5f);
    node.render(0.0f, values, true);
    EXPECT_EQ(node.envelope.settings().sustain, 1.0f);
    EXPECT_EQ(node.applied_bits[2], std::bit_cast<uint32_t>(3.0f));
    // configure writes the clamped record back.
    synth_core::envelope::AdsrSettings settings{0.0f, NAN, 2.0f, 1e9f};
    node.envelope.configure(settings);
    EXPECT_EQ(settings, (synth_core::envelope::AdsrSettings{0.5f, 150.0f, 1.0f, 30000.0f}));
}

// A contour node with slots {delay, attack, hold, decay, sustain, release, curves x3,
// retrigger, level}.
std::vector<float> contour_slots(std::array<float, 11> v) {
    return {v.begin(), v.end()};
}

TEST(ContourEnvelopeNode, StagesFollowTheCurveLaw) {
    for (const float curve : {-8.0f, 0.0f, 8.0f}) {
        // Attack 10 ms (480 frames) to 1, hold 0, decay 20 ms (960) to 0.25; release 5 ms (240).
        const std::vector<float> values =
            contour_slots({0.0f, 10.0f, 0.0f, 20.0f, 0.25f, 5.0f, curve, curve, curve, 0.0f, 1.0f});
        ContourEnvelopeNode node = ContourEnvelopeNode::create(RATE, values);
        const auto law = [curve](long double start, long double target, int k, int n) {
            const long double c = curve;
            const long double shape = curve == 0.0f ? static_cast<long double>(k) / n
                                                    : std::expm1(c * k / n) / std::expm1(c);
            return start + (target - start) * shape;
        };
        struct Stage {
            ContourStage stage;
            int frames;
            long double start, target;
            bool gate;
        };
        const Stage stages[] = {{ContourStage::Attack, 480, 0.0L, 1.0L, true},
                                {ContourStage::Decay, 960, 1.0L, 0.25L, true},
                                {ContourStage::Release, 240, 0.25L, 0.0L, false}};
        double worst = 0.0;
        for (const Stage& s : stages) {
            for (int k = 1; k <= s.frames; ++k) {
                if (k < s.frames || s.stage == ContourStage::Release) {
                    ASSERT_TRUE(k == 1 || node.envelope.stage == s.stage) << k;
                }
                node.render(s.gate ? 1.0f : 0.0f, values, false);
                worst = std::fmax(worst,
                                  static_cast<double>(std::fabs(
                                      node.envelope.level - law(s.start, s.target, k, s.frames))));
            }
            EXPECT_EQ(node.envelope.level, static_cast<double>(s.target)) << curve;
        }
        EXPECT_LE(worst, 1e-12) << curve;
        EXPECT_EQ(node.envelope.stage, ContourStage::Idle);
    }
}

TEST(ContourEnvelopeNode, ZeroTimesReachSustainInTheRisingFrame) {
    const std::vector<float> values =
        contour_slots({0.0f, 0.0f, 0.0f, 0.0f, 0.6f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f});
    ContourEnvelopeNode node = ContourEnvelopeNode::create(RATE, values);
    EXPECT_EQ(node.render(1.0f, values, false), 2.0f * static_cast<float>(0.6f));
    EXPECT_EQ(node.envelope.stage, ContourStage::Sustain);

    // A fall at level exactly 0 goes idle without a release.
    const std::vector<float> silent =
        contour_slots({0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f});
    ContourEnvelopeNode quiet = ContourEnvelopeNode::create(RATE, silent);
    quiet.render(1.0f, silent, false);
    ASSERT_EQ(quiet.envelope.level, 0.0);
    quiet.render(0.0f, silent, false);
    EXPECT_EQ(quiet.envelope.stage, ContourStage::Idle);
}

TEST(ContourEnvelopeNode, RetriggerAndSettingChanges) {
    std::vector<float> values =
        contour_slots({0.0f, 1.0f, 0.0f, 1.0f, 0.5f, 100.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f});
    ContourEnvelopeNode node = ContourEnvelopeNode::create(RATE, values);
    for (int i = 0; i < 200; ++i) {
        node.render(1.0f, values, false);
    }
    ASSERT_EQ(node.envelope.stage, ContourStage::Sustain);
    // A new sustain, applied only with the changed flag, glides back through the decay.
    values[4] = 0.3f;
    node.render(1.0f, values, false);
    EXPECT_EQ(node.envelope.stage, ContourStage::Sustain);
    node.render(1.0f, values, true);
    EXPECT_EQ(node.envelope.stage, ContourStage::Decay);
    for (int i = 0; i < 100; ++i) {
        node.render(1.0f, values, false);
    }
    EXPECT_EQ(node.envelope.level, static_cast<double>(0.3f));
    // Release part way, then a rising gate with retrigger starts again from 0.
    for (int i = 0; i < 100; ++i) {
        node.render(0.0f, values, false);
    }
    ASSERT_GT(node.envelope.level, 0.0);
    node.render(1.0f, values, false);
    EXPECT_LT(node.envelope.level, 0.1); // one attack step of 48 from 0
    values[9] = 0.0f;
    for (int i = 0; i < 100; ++i) {
        node.render(0.0f, values, false);
    }
    const double released = node.envelope.level;
    node.render(1.0f, values, false);
    EXPECT_GT(node.envelope.level, released); // without retrigger: from the present level
}

TEST(EnvelopeNodes, DispatchRowsRenderWithoutAllocating) {
    NodeLaws laws;
    laws.envelope_law = LawAccuracy::Accurate;
    NodeStorage adsr = NodeFixture::of(NodeKind::envelope(), laws).set(0, 0.0).build();
    NodeStorage contour =
        NodeFixture::of(NodeKind::contour_envelope()).set(1, 0.0).set(3, 0.0).build();
    ASSERT_TRUE(std::holds_alternative<EnvelopeNode>(adsr.state.payload));
    EXPECT_TRUE(std::get<EnvelopeNode>(adsr.state.payload).envelope.accurate());
    const std::array<float, 1> gate{1.0f};
    std::array<float, 1> out{};
    GraphWorkCounters work;
    base_core::testing::CountAllocations counter;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(NodeDispatch::render_node_binary32(adsr, gate, false, {}, 0, RATE, out, work));
        ASSERT_TRUE(
            NodeDispatch::render_node_binary32(contour, gate, false, {}, 0, RATE, out, work));
    }
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(out[0], static_cast<float>(contour.controls.values[4]) * contour.controls.values[10]);
}

} // namespace

} // namespace modular_envelope_test
