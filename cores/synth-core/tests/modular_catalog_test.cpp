// The parameter catalogs of the modular node kinds and the slot lookup.
#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/testing/modular_kinds.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace modular_catalog_test {

using namespace synth_core::modular;
using base_core::testing::CountAllocations;
using nodes::ParameterDescriptor;
using nodes::ParameterScale;
using nodes::ParameterUnit;
using patch::NodeKind;
using patch::NodeKindTag;
using patch::ParameterId;
using patch::ParameterTag;
using synth_core::testing::modular_kind;
using synth_core::testing::modular_kind_selectors;

namespace {

// An empty optional compares equal to another empty optional and to no slot number, so a row that
// names NONE demands that parameter_index finds nothing, which slot 0 would not satisfy.
constexpr std::optional<std::size_t> NONE;

// The default index 0 is also what PropertiesOverEveryKind demands of the key in an unindexed
// descriptor, so key(tag) can be compared directly with a catalog slot's key.
ParameterId key(ParameterTag tag, uint8_t index = 0) {
    return {tag, index};
}

// Every kind with every selector worth visiting.
std::vector<NodeKind> every_kind() {
    std::vector<NodeKind> kinds;
    // The cast relies on the tags being numbered from 0 without gaps up to NODE_KIND_COUNT. A kind
    // whose selector list were empty would add nothing to the result.
    for (std::size_t t = 0; t < patch::NODE_KIND_COUNT; ++t) {
        const auto tag = static_cast<NodeKindTag>(t);
        for (const uint8_t selector : modular_kind_selectors(tag)) {
            kinds.push_back(modular_kind(tag, selector));
        }
    }
    return kinds;
}

} // namespace

// Each row pins the size of one kind's catalog and the slot of one key in it. The slot numbers are
// written out by hand, so a reordered catalog fails here even if the lookup has moved along with
// it.
TEST(ParameterCatalog, SlotCountsAndLookups) {
    struct Case {
        NodeKind kind;
        // A kind without parameters has 0 slots, and so do counts out of range, such as unison 0
        // and 17 or additive 0 and 65.
        std::size_t slots;
        ParameterId key;
        std::optional<std::size_t> slot;
    };
    const NodeKind unison3 = NodeKind::unison(patch::Waveform::Saw, 3);
    const NodeKind additive64 = NodeKind::additive(64);
    const NodeKind sequencer5 = NodeKind::control_sequencer(5);
    // Both comb modes have nine slots, but slot 3 answers to Feedback in one and to ResonanceDecay
    // in the other; the key of the other mode must be absent. The two slew modes are pinned the
    // same way on slots 0 and 1.
    const NodeKind feedback = NodeKind::comb_resonator(20, patch::CombMode::Feedback);
    const NodeKind decay = NodeKind::comb_resonator(20, patch::CombMode::DecayPositive);
    const NodeKind linear = NodeKind::slew(patch::SlewMode::Linear);
    const NodeKind exponential = NodeKind::slew(patch::SlewMode::Exponential);
    const NodeKind morph =
        NodeKind::spectral_morph(2, patch::SpectrumId{1}, patch::SpectralInterpolation::Polar);
    // The additive rows follow from 7 leading slots and 14 per partial: 7 + 14 * 64 = 903 slots,
    // PartialRatio(63) at 7 + 14 * 63 = 889 and the last field of that partial at 889 + 13 = 902.
    // The morph has 11 leading slots, so PartialRatio(1) sits at 11 + 14 = 25. Retrigger with
    // index 9 still finds slot 5, because the index of an unindexed tag does not count.
    const std::vector<Case> cases = {
        {unison3, 29, key(ParameterTag::UnisonPan, 2), 26},
        {unison3, 29, key(ParameterTag::UnisonPan, 3), NONE},
        {unison3, 29, key(ParameterTag::UnisonNormalization), 10},
        {unison3, 29, key(ParameterTag::Position), NONE},
        {unison3, 29, key(ParameterTag::PhaseModDepth), NONE},
        {additive64, 903, key(ParameterTag::PartialRatio, 63), 889},
        {additive64, 903, key(ParameterTag::PartialEnvelopeRetrigger, 63), 902},
        {additive64, 903, key(ParameterTag::PulseWidth), NONE},
        {additive64, 903, key(ParameterTag::Position), NONE},
        {morph, 39, key(ParameterTag::PulseWidth), NONE},
        {morph, 39, key(ParameterTag::Position), NONE},
        {morph, 39, key(ParameterTag::MorphEnd), 10},
        {morph, 39, key(ParameterTag::PartialRatio, 1), 25},
        {sequencer5, 44, key(ParameterTag::StageMode, 4), 43},
        {sequencer5, 44, key(ParameterTag::StageMode, 5), NONE},
        {sequencer5, 44, key(ParameterTag::Offset3), 13},
        {NodeKind::function_generator(1, patch::FunctionMode::OneShot), 13,
         key(ParameterTag::SegmentCurve, 0), 12},
        {NodeKind::sequential_switch(16), 24, key(ParameterTag::ChannelGain, 15), 23},
        {NodeKind::sequential_switch(16), 24, key(ParameterTag::Retrigger, 9), 5},
        {NodeKind::sample_hold_bank(32), 193, key(ParameterTag::CaptureResetValue, 31), 192},
        {NodeKind::trigger_delay(1), 8, key(ParameterTag::TriggerLevel, 0), 7},
        {NodeKind::trigger_delay(1), 8, key(ParameterTag::Coupling), 0},
        {NodeKind::unison(patch::Waveform::Sine, 0), 0, key(ParameterTag::Ratio), NONE},
        {NodeKind::unison(patch::Waveform::Sine, 17), 0, key(ParameterTag::UnisonRatio, 0), NONE},
        {NodeKind::additive(65), 0, key(ParameterTag::PartialRatio, 0), NONE},
        {NodeKind::additive(0), 0, key(ParameterTag::Ratio), NONE},
        {NodeKind::performance(), 0, key(ParameterTag::Ratio), NONE},
        {NodeKind::sample_hold(), 0, key(ParameterTag::Retrigger), NONE},
        {NodeKind::unit_delay(), 0, key(ParameterTag::Value), NONE},
        {feedback, 9, key(ParameterTag::Feedback), 3},
        {feedback, 9, key(ParameterTag::ResonanceDecay), NONE},
        {decay, 9, key(ParameterTag::ResonanceDecay), 3},
        {decay, 9, key(ParameterTag::Feedback), NONE},
        {linear, 6, key(ParameterTag::RiseRate), 0},
        {linear, 6, key(ParameterTag::FallRate), 1},
        {linear, 6, key(ParameterTag::RiseTime), NONE},
        {exponential, 6, key(ParameterTag::RiseTime), 0},
        {exponential, 6, key(ParameterTag::FallTime), 1},
        {exponential, 6, key(ParameterTag::FallRate), NONE},
        {NodeKind::filter_bank(), 34, key(ParameterTag::Center12), 33},
        {NodeKind::step_sequencer(), 35, key(ParameterTag::Step32), 34},
        {NodeKind::granular(patch::SampleId{1}, 2), 27, key(ParameterTag::PositionCvAmount), 26},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The checks below are shared by all rows, so the trace is what tells which kind and key
        // failed.
        SCOPED_TRACE(c.kind.debug_text() + " " + c.key.debug_text());
        EXPECT_EQ(nodes::parameter_catalog(c.kind).size(), c.slots);
        EXPECT_EQ(nodes::parameter_index(c.kind, c.key), c.slot);
    }
}

TEST(ParameterCatalog, RangesAndDefaults) {
    // PartialRatio(n) is slot 7 + 14n and PartialLevel(n) the slot after it, so slot 22 is the
    // level of partial 1. The ratios default to the harmonic number, 64 for index 63, while the
    // level is 1 for partial 0 and 0 for partial 1.
    const auto additive = nodes::parameter_catalog(NodeKind::additive(64));
    EXPECT_EQ(additive[889].default_value, 64.0f); // PartialRatio(63)
    EXPECT_EQ(additive[7].default_value, 1.0f);    // PartialRatio(0)
    EXPECT_EQ(additive[8].default_value, 1.0f);    // PartialLevel(0)
    EXPECT_EQ(additive[22].default_value, 0.0f);   // PartialLevel(1)
    EXPECT_EQ(additive[22].key, key(ParameterTag::PartialLevel, 1));

    // Three partials are the fewest that have the slots of index 2 read below. Its ratio defaults
    // to 1, where an additive node would default to 3.
    const auto morph = nodes::parameter_catalog(
        NodeKind::spectral_morph(3, patch::SpectrumId{0}, patch::SpectralInterpolation::Polar));
    EXPECT_EQ(morph[11 + 14 * 2].default_value, 1.0f); // every partial's ratio
    EXPECT_EQ(morph[12 + 14 * 2].default_value, 1.0f); // and level

    // The ranges follow the stage count: with 5 stages the length runs from 1 to 5 and starts at
    // 5, while slot 2 holds a stage number counted from 0 and so ends at 4.
    const auto sequencer = nodes::parameter_catalog(NodeKind::control_sequencer(5));
    EXPECT_EQ(sequencer[1].key, key(ParameterTag::Length));
    EXPECT_EQ(sequencer[1].minimum, 1.0f);
    EXPECT_EQ(sequencer[1].maximum, 5.0f);
    EXPECT_EQ(sequencer[1].default_value, 5.0f);
    EXPECT_EQ(sequencer[2].minimum, 0.0f);
    EXPECT_EQ(sequencer[2].maximum, 4.0f);
    EXPECT_EQ(sequencer[43].key, key(ParameterTag::StageMode, 4));

    const auto function =
        nodes::parameter_catalog(NodeKind::function_generator(1, patch::FunctionMode::Gated));
    // Gathers minimum, maximum and default in that order, so one comparison covers the whole range
    // of a slot.
    auto range = [](const ParameterDescriptor& d) {
        return std::array<float, 3>{d.minimum, d.maximum, d.default_value};
    };
    EXPECT_EQ(range(function[3]), (std::array<float, 3>{0, 0, 0})); // LoopStart
    EXPECT_EQ(range(function[4]), (std::array<float, 3>{0, 0, 0})); // LoopEnd
    EXPECT_EQ(range(function[5]), (std::array<float, 3>{0, 1, 0})); // SustainPoint
    EXPECT_EQ(range(function[6]), (std::array<float, 3>{0, 1, 0})); // ReleaseStart
    // Nine segments separate the limits that coincide at one: the loop end stops at the last
    // segment, 9 - 1 = 8, while the release start may reach 9 and defaults to 8.
    const auto function9 =
        nodes::parameter_catalog(NodeKind::function_generator(9, patch::FunctionMode::Gated));
    EXPECT_EQ(range(function9[4]), (std::array<float, 3>{0, 8, 8}));
    EXPECT_EQ(range(function9[6]), (std::array<float, 3>{0, 9, 8}));

    const auto svf = nodes::parameter_catalog(NodeKind::state_variable_filter());
    EXPECT_EQ(svf[1].key, key(ParameterTag::Quality));
    // The nearest binary32 value to 1 / sqrt(2). The comparison is exact, so a default rounded
    // differently would fail.
    EXPECT_EQ(svf[1].default_value, 0.70710677f);
    EXPECT_EQ(svf[1].unit, ParameterUnit::Q);
    EXPECT_EQ(svf[1].scale, ParameterScale::PositiveContinuous);
    EXPECT_EQ(svf[1].label, "Q");

    const auto bank = nodes::parameter_catalog(NodeKind::filter_bank());
    // The number in the label and the number in the tag differ by one here, so both are pinned.
    // The centers start at slot 22, which puts the twelfth at 22 + 11 = 33.
    EXPECT_EQ(bank[20].label, "Band 12 level");
    EXPECT_EQ(bank[20].key, key(ParameterTag::Band13));
    EXPECT_EQ(bank[22].label, "Band 1 center");
    EXPECT_EQ(bank[33].default_value, 5600.0f);

    const auto granular = nodes::parameter_catalog(NodeKind::granular(patch::SampleId{0}, 1));
    // This is 2^24 - 1. Binary32 holds all whole numbers up to 2^24 exactly, so no step of this
    // stepped range is lost to rounding.
    EXPECT_EQ(granular[25].maximum, 16777215.0f);
    EXPECT_EQ(granular[25].scale, ParameterScale::Stepped);
    EXPECT_EQ(nodes::parameter_catalog(NodeKind::colored_noise(1))[1].label,
              "Bilinear spectrum slope");
    EXPECT_EQ(nodes::parameter_catalog(NodeKind::physical_noise(1))[1].label,
              "Physical-Hz spectrum slope");
}

// The closed forms agree with a first-match search of the catalog for every key, and the
// descriptors keep the catalog's rules.
TEST(ParameterCatalog, PropertiesOverEveryKind) {
    // One entry for each possible pair of tag and 8-bit index, stored at tag * 256 + index. The
    // probe loop below takes the pair apart again with / and %.
    constexpr std::size_t KEYS = patch::PARAMETER_TAG_COUNT * 256;
    std::vector<int32_t> searched(KEYS);
    for (const NodeKind& kind : every_kind()) {
        SCOPED_TRACE(kind.debug_text());
        const auto catalog = nodes::parameter_catalog(kind);
        // The first slot whose key equals each (tag, index) under ParameterId::eq.
        std::fill(searched.begin(), searched.end(), -1);
        // Walking from the last slot down lets an earlier slot overwrite a later one, which leaves
        // the first match. Testing before the decrement also makes an empty catalog end at once
        // instead of wrapping round.
        for (std::size_t slot = catalog.size(); slot-- > 0;) {
            const ParameterId slot_key = catalog[slot].key;
            const std::size_t tag = static_cast<uint8_t>(slot_key.tag);
            // All 256 indices are tried because ParameterId::eq decides whether the index matters:
            // an unindexed key has to match them all. The counter is wider than 8 bits since a
            // uint8_t could not reach 256.
            for (unsigned index = 0; index < 256; ++index) {
                if (ParameterId::eq(slot_key, {slot_key.tag, static_cast<uint8_t>(index)})) {
                    searched[tag * 256 + index] = static_cast<int32_t>(slot);
                }
            }
        }
        std::size_t mismatches = 0;
        for (std::size_t k = 0; k < KEYS; ++k) {
            const ParameterId probe{static_cast<ParameterTag>(k / 256),
                                    static_cast<uint8_t>(k % 256)};
            const auto slot = nodes::parameter_index(kind, probe);
            const int32_t got = slot ? static_cast<int32_t>(*slot) : -1;
            // At most three mismatches are printed for a kind, enough to fail the test without
            // flooding the log with thousands of keys.
            if (got != searched[k] && mismatches++ < 3) {
                ADD_FAILURE() << probe.debug_text() << ": " << got << ", search " << searched[k];
            }
        }
        for (std::size_t slot = 0; slot < catalog.size(); ++slot) {
            const ParameterDescriptor& d = catalog[slot];
            SCOPED_TRACE(slot);
            // The equality works both ways: a choice has to be stepped, and a stepped parameter
            // has to be a choice.
            EXPECT_EQ(d.unit == ParameterUnit::Choice, d.scale == ParameterScale::Stepped);
            if (d.scale == ParameterScale::PositiveContinuous) {
                EXPECT_GT(d.minimum, 0.0f);
            }
            EXPECT_LE(d.minimum, d.default_value);
            EXPECT_LE(d.default_value, d.maximum);
            EXPECT_TRUE(d.smoothing_ms == 0.0f || d.smoothing_ms == 5.0f ||
                        d.smoothing_ms == 10.0f);
            EXPECT_FALSE(d.label.empty());
            if (d.key.is_indexed()) {
                // The bound is dereferenced behind is_indexed(), since an unindexed key need not
                // have one.
                EXPECT_LT(d.key.index, *d.key.bound());
            } else {
                EXPECT_EQ(d.key.index, 0);
            }
        }
    }
}

TEST(ParameterCatalog, CutToLengthCatalogsArePrefixes) {
    // The second member is the largest count of the kind, whose catalog the shorter ones are
    // compared with. A kind belongs here if a smaller count merely cuts slots off the end.
    const std::array<std::pair<NodeKindTag, uint8_t>, 5> cut = {{
        {NodeKindTag::Unison, 16},
        {NodeKindTag::Additive, 64},
        {NodeKindTag::SampleHoldBank, 32},
        {NodeKindTag::TriggerDelay, 32},
        {NodeKindTag::SpectralMorph, 64},
    }};
    for (const auto& [tag, largest_count] : cut) {
        const auto largest = nodes::parameter_catalog(modular_kind(tag, largest_count));
        for (unsigned count = 1; count < largest_count; ++count) {
            const auto catalog = nodes::parameter_catalog(modular_kind(tag, count));
            // This has to stop the test rather than just report, because std::equal below reads as
            // many slots from the largest catalog as the shorter one has.
            ASSERT_LT(catalog.size(), largest.size());
            EXPECT_TRUE(std::equal(catalog.begin(), catalog.end(), largest.begin()))
                << patch::debug_name(tag) << " " << count;
            // The same slots, not copies.
            EXPECT_EQ(catalog.data(), largest.data());
        }
    }
    // Tables per count share every slot that does not follow the count.
    const auto switch3 = nodes::parameter_catalog(NodeKind::sequential_switch(3));
    const auto switch16 = nodes::parameter_catalog(NodeKind::sequential_switch(16));
    // The first two slots are left out because they may depend on the channel count; slot 0 is
    // then shown to differ between 3 and 16 channels.
    EXPECT_TRUE(std::equal(switch3.begin() + 2, switch3.end(), switch16.begin() + 2));
    EXPECT_NE(switch3[0], switch16[0]);
}

TEST(ParameterCatalog, LookupsAllocateNothing) {
    // The kinds are collected before the counter exists, since growing this vector allocates and
    // would be counted against the lookups.
    const std::vector<NodeKind> kinds = every_kind();
    CountAllocations counter;
    std::size_t found = 0;
    std::size_t slots = 0;
    for (const NodeKind& kind : kinds) {
        slots += nodes::parameter_catalog(kind).size();
        for (unsigned tag = 0; tag < patch::PARAMETER_TAG_COUNT; ++tag) {
            // Index 1 makes the lookup cover both hits and misses. Adding up the results gives the
            // checks below proof that the loop really found slots.
            found += nodes::parameter_index(kind, {static_cast<ParameterTag>(tag), 1}).has_value();
        }
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_GT(found, 0u);
    EXPECT_GT(slots, 0u);
}

} // namespace modular_catalog_test
