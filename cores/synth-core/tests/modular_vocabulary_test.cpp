// Parameter keys, node kinds and patch nodes of the modular synthesizer.
#include "synth_core/modular/patch/node_kind.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"
#include "synth_core/modular/patch/patch_node.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace modular_vocabulary_test {

using namespace synth_core::modular::patch;
using base_core::testing::CountAllocations;

namespace {

// One row per key: the texts expected for a tag and index. An empty json means the checked name
// must fail, while the debug text is still expected.
struct KeyCase {
    ParameterTag tag;
    uint8_t index;
    std::optional<std::string> json; // none: refused at its bound
    std::string debug;
};

} // namespace

// Runs each row through both name functions and the debug text, at the edges of the index ranges
// as well as inside them.
TEST(ParameterKeys, JsonNamesAndBounds) {
    // Indexes count from 0 but JSON names count from 1, so PartialRatio 9 reads partial_ratio_10.
    // The bound is the first refused index: 64 for partials, 16 for unison and channels, 32 for
    // stages and triggers. A digit in the tag name stays apart from the index, as in
    // stage_value1_3. Keys without an index ignore it, so Band01 at 255 is still band01.
    const std::vector<KeyCase> cases = {
        {ParameterTag::PartialRatio, 0, "partial_ratio_1", "PartialRatio(0)"},
        {ParameterTag::PartialRatio, 9, "partial_ratio_10", "PartialRatio(9)"},
        {ParameterTag::PartialRatio, 63, "partial_ratio_64", "PartialRatio(63)"},
        {ParameterTag::PartialRatio, 64, std::nullopt, "PartialRatio(64)"},
        {ParameterTag::PartialEnvelopeRetrigger, 63, "partial_envelope_retrigger_64",
         "PartialEnvelopeRetrigger(63)"},
        {ParameterTag::UnisonPan, 15, "unison_pan_16", "UnisonPan(15)"},
        {ParameterTag::UnisonPan, 16, std::nullopt, "UnisonPan(16)"},
        {ParameterTag::SegmentCurve, 63, "segment_curve_64", "SegmentCurve(63)"},
        {ParameterTag::ChannelGain, 15, "channel_gain_16", "ChannelGain(15)"},
        {ParameterTag::ChannelGain, 16, std::nullopt, "ChannelGain(16)"},
        {ParameterTag::StageMode, 31, "stage_mode_32", "StageMode(31)"},
        {ParameterTag::StageMode, 32, std::nullopt, "StageMode(32)"},
        {ParameterTag::StageValue1, 2, "stage_value1_3", "StageValue1(2)"},
        {ParameterTag::TriggerDelayMs, 0, "trigger_delay_1", "TriggerDelayMs(0)"},
        {ParameterTag::TriggerWidthMs, 0, "trigger_width_1", "TriggerWidthMs(0)"},
        {ParameterTag::TriggerLevel, 32, std::nullopt, "TriggerLevel(32)"},
        {ParameterTag::CaptureResetValue, 255, std::nullopt, "CaptureResetValue(255)"},
        {ParameterTag::Band01, 0, "band01", "Band01"},
        {ParameterTag::Band01, 255, "band01", "Band01"},
        {ParameterTag::Gain1, 0, "gain1", "Gain1"},
        {ParameterTag::Ratio, 200, "ratio", "Ratio"},
        {ParameterTag::PhaseModDepth, 0, "phase_mod_depth", "PhaseModDepth"},
        {ParameterTag::SyncStrength, 0, "sync_strength", "SyncStrength"},
    };
    for (const KeyCase& c : cases) {
        const ParameterId key{c.tag, c.index};
        // Adds the debug text to failure messages, since the assertions are shared by the whole
        // table.
        SCOPED_TRACE(c.debug);
        // Checked before the branch because the debug text has no bound and must work for refused
        // keys too.
        EXPECT_EQ(key.debug_text(), c.debug);
        const auto checked = key.checked_json_name();
        if (c.json) {
            // Fatal on failure, since the next line reads the value, which exists only on success.
            ASSERT_TRUE(checked.has_value());
            EXPECT_EQ(checked->view(), *c.json);
            EXPECT_EQ(key.json_name().view(), *c.json);
        } else {
            // Fatal for the same reason in reverse: the error exists only when the name was
            // refused.
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().message(), "indexed parameter exceeds its bound");
        }
    }
    // The display name goes on past the bound; only a document refuses it.
    EXPECT_EQ((ParameterId{ParameterTag::PartialEnvelopeRetrigger, 255}).json_name().view(),
              "partial_envelope_retrigger_256");
}

// Pins tag numbers and index bounds. The tag number goes into the packed key, so inserting or
// reordering a tag would change the meaning of packed values.
TEST(ParameterKeys, TagsAndFamilies) {
    EXPECT_EQ(static_cast<int>(ParameterTag::Band07), 41);
    EXPECT_EQ(static_cast<int>(ParameterTag::Step32), 104);
    // SyncStrength, without an index, and PartialRatio, with one, sit next to each other at 170
    // and 171.
    EXPECT_EQ(static_cast<int>(ParameterTag::SyncStrength), 170);
    EXPECT_EQ(static_cast<int>(ParameterTag::PartialRatio), 171);
    EXPECT_EQ(static_cast<int>(ParameterTag::CaptureResetValue), 212);
    EXPECT_EQ(debug_name(ParameterTag::MorphCvAmount), "MorphCvAmount");
    EXPECT_EQ(debug_name(ParameterTag::Center12), "Center12");
    // A key without an index has no bound at all, even when its index field is set.
    EXPECT_FALSE((ParameterId{ParameterTag::SyncStrength, 3}).bound());
    EXPECT_EQ((ParameterId{ParameterTag::PartialEnvelopeRetrigger, 0}).bound(), 64);
    EXPECT_EQ((ParameterId{ParameterTag::UnisonRatio, 0}).bound(), 16);
    EXPECT_EQ((ParameterId{ParameterTag::UnisonPulseWidth, 0}).bound(), 16);
    EXPECT_EQ((ParameterId{ParameterTag::SegmentTime, 0}).bound(), 64);
    EXPECT_EQ((ParameterId{ParameterTag::StageValue1, 0}).bound(), 32);
    EXPECT_EQ((ParameterId{ParameterTag::TriggerDelayMs, 0}).bound(), 32);
    EXPECT_EQ((ParameterId{ParameterTag::CaptureMode, 0}).bound(), 32);
}

// For a key without an index the index field carries no meaning, so two such keys are equal
// whatever it holds. Code that compares the raw fields instead would treat equal keys as
// different.
TEST(ParameterKeys, EqualityComparesIndexesOnlyForIndexedKeys) {
    EXPECT_EQ((ParameterId{ParameterTag::Ratio, 0}), (ParameterId{ParameterTag::Ratio, 9}));
    EXPECT_EQ((ParameterId{ParameterTag::Band01, 0}), (ParameterId{ParameterTag::Band01, 255}));
    EXPECT_NE((ParameterId{ParameterTag::SegmentTime, 2}),
              (ParameterId{ParameterTag::SegmentTime, 3}));
    EXPECT_NE((ParameterId{ParameterTag::PartialRatio, 0}),
              (ParameterId{ParameterTag::PartialRatio, 1}));
    // Both keys ignore their index, so the tag alone must tell them apart.
    EXPECT_NE((ParameterId{ParameterTag::Ratio, 0}), (ParameterId{ParameterTag::Coarse, 0}));
    EXPECT_TRUE(ParameterId::eq({ParameterTag::SyncStrength, 1}, {ParameterTag::SyncStrength, 2}));
}

// Covers the debug texts and the packing of a key into 64 bits: the node in bits 0 to 31, the tag
// in bits 32 to 39 and the index from bit 40.
TEST(ParameterKeys, KeyTextsAndPackedAddress) {
    EXPECT_EQ((NodeId{7}).debug_text(), "NodeId(7)");
    EXPECT_EQ((SampleId{9}).debug_text(), "SampleId(9)");
    EXPECT_EQ((WavetableId{1}).debug_text(), "WavetableId(1)");
    EXPECT_EQ((SpectrumId{0}).debug_text(), "SpectrumId(0)");
    const ParameterKey key{NodeId{7}, ParameterId{ParameterTag::PartialRatio, 4}};
    EXPECT_EQ(key.debug_text(), "ParameterKey { node: NodeId(7), parameter: PartialRatio(4) }");
    EXPECT_EQ((ParameterKey{NodeId{3}, ParameterId{ParameterTag::Cutoff, 0}}).debug_text(),
              "ParameterKey { node: NodeId(3), parameter: Cutoff }");

    // Uses the largest node number, the last tag and its highest index. 31 is 0x1F and 212 is
    // 0xD4, which gives 0x1FD4 above the node.
    const ParameterKey last{NodeId{0xFFFFFFFFu}, ParameterId{ParameterTag::CaptureResetValue, 31}};
    EXPECT_EQ(last.pack(), 0x00001FD4FFFFFFFFull);
    EXPECT_EQ(ParameterKey::unpack(last.pack()), last);
    // Index 4 and tag 171, which is 0xAB, give 0x4AB above node 7.
    EXPECT_EQ(key.pack(), 0x000004AB00000007ull);
    EXPECT_EQ(ParameterKey::unpack(key.pack()), key);
    // A tag byte past the last key, or bits above the index, name no key.
    EXPECT_FALSE(ParameterKey::unpack(0x000000D500000000ull));
    // Bit 48 is the first one above the index byte. It must be refused rather than dropped, or two
    // different numbers would unpack to the same key.
    EXPECT_FALSE(ParameterKey::unpack(0x0001000000000000ull));
}

// Builds names for each tag with each possible index byte, so refused names are counted along with
// accepted ones and the error path must not allocate either.
TEST(ParameterKeys, NamesAllocateNothing) {
    CountAllocations counter;
    std::size_t total = 0;
    for (unsigned tag = 0; tag < PARAMETER_TAG_COUNT; ++tag) {
        // The counter is wider than the index, because a uint8_t would wrap from 255 to 0 and the
        // loop would not end.
        for (unsigned index = 0; index < 256; ++index) {
            const ParameterId key{static_cast<ParameterTag>(tag), static_cast<uint8_t>(index)};
            const auto name = key.checked_json_name();
            // A refused name has no value to read, so it adds nothing.
            total += name ? name->length : 0;
            total += key.json_name().length;
        }
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    // Shows that the loop produced real names, so the zero allocation count is not the result of
    // doing nothing.
    EXPECT_GT(total, 0u);
}

// 0.5 is exact in both formats, so the two values can differ only by their precision, and equality
// must take that into account.
TEST(ParameterKeys, ValuesKeepTheirPrecision) {
    EXPECT_EQ(ParameterValue::binary32(0.5f).precision(), ParameterPrecision::Binary32);
    EXPECT_EQ(ParameterValue::binary64(0.5).precision(), ParameterPrecision::Binary64);
    EXPECT_NE(ParameterValue::binary32(0.5f), ParameterValue::binary64(0.5));
}

// Pins the byte layout. Byte 0 is the tag, byte 1 holds a small member, bytes 2 and 3 hold a
// second member and bytes 4 to 7 a resource id, low byte first. Unused bytes are zero.
TEST(NodeKinds, PackedBytesAndWord) {
    using Bytes = std::array<uint8_t, 8>;
    const NodeKind clamp = NodeKind::math(MathOperation::Clamp);
    EXPECT_EQ(clamp.bytes(), (Bytes{18, 6, 0, 0, 0, 0, 0, 0}));
    // The word reads the bytes with byte 0 lowest: 18 + 6 * 256 = 1554.
    EXPECT_EQ(clamp.word(), 18u + 6u * 256u);
    EXPECT_EQ(NodeKind::sample_hold_bank(5).bytes(), (Bytes{23, 5, 0, 0, 0, 0, 0, 0}));
    // The mode goes into byte 1 and the frequency into bytes 2 and 3, the reverse of the argument
    // order, because the frequency needs 16 bits.
    const NodeKind comb = NodeKind::comb_resonator(20, CombMode::DecayNegative);
    EXPECT_EQ(comb.bytes(), (Bytes{5, 2, 20, 0, 0, 0, 0, 0}));
    // 1000 is 0x03E8, so the low byte 0xE8 comes first. This case shows that the frequency is not
    // cut to one byte.
    EXPECT_EQ(NodeKind::comb_resonator(1000, CombMode::Feedback).bytes(),
              (Bytes{5, 0, 0xE8, 0x03, 0, 0, 0, 0}));
    EXPECT_EQ(NodeKind::comb_resonator(1000, CombMode::Feedback).word(), 5u + (1000u << 16));
    // The grain count takes byte 1 and the sample id starts at byte 4, so bytes 2 and 3 stay zero.
    EXPECT_EQ(NodeKind::granular(SampleId{9}, 3).bytes(), (Bytes{37, 3, 0, 0, 9, 0, 0, 0}));
    EXPECT_EQ(NodeKind::unison(Waveform::Triangle, 16).bytes(), (Bytes{6, 3, 16, 0, 0, 0, 0, 0}));
    // Here the segment count is in byte 1 and the mode in byte 2, unlike the comb, where the mode
    // is in byte 1.
    EXPECT_EQ(NodeKind::function_generator(64, FunctionMode::Gated).bytes(),
              (Bytes{34, 64, 1, 0, 0, 0, 0, 0}));
    // An id with four different bytes shows their order: 0x01020304 is stored as 4, 3, 2, 1.
    EXPECT_EQ(NodeKind::spectral_morph(8, SpectrumId{0x01020304}, SpectralInterpolation::Cartesian)
                  .bytes(),
              (Bytes{35, 8, 1, 0, 4, 3, 2, 1}));
    EXPECT_EQ(NodeKind::wavetable(WavetableId{0xA0B0C0D0}).bytes(),
              (Bytes{9, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0}));
    EXPECT_EQ(NodeKind::output().bytes(), (Bytes{32, 0, 0, 0, 0, 0, 0, 0}));
    // A default-built kind is a valid Performance node, not an empty state.
    EXPECT_EQ(NodeKind().tag(), NodeKindTag::Performance);
}

// Most unequal pairs differ in a single member, so a comparison that skipped that member would
// fail here.
TEST(NodeKinds, EqualityComparesTheKindsMembers) {
    EXPECT_NE(NodeKind::math(MathOperation::Add), NodeKind::math(MathOperation::Clamp));
    EXPECT_EQ(NodeKind::output(), NodeKind::output());
    // Neither kind has members, so the tag must decide.
    EXPECT_NE(NodeKind::output(), NodeKind::constant());
    EXPECT_NE(NodeKind::unison(Waveform::Saw, 4), NodeKind::unison(Waveform::Saw, 5));
    EXPECT_NE(NodeKind::unison(Waveform::Saw, 4), NodeKind::unison(Waveform::Sine, 4));
    EXPECT_EQ(NodeKind::unison(Waveform::Saw, 4), NodeKind::unison(Waveform::Saw, 4));
    EXPECT_NE(NodeKind::spectral_morph(8, SpectrumId{1}, SpectralInterpolation::Polar),
              NodeKind::spectral_morph(8, SpectrumId{1}, SpectralInterpolation::Cartesian));
    EXPECT_NE(NodeKind::spectral_morph(8, SpectrumId{1}, SpectralInterpolation::Polar),
              NodeKind::spectral_morph(8, SpectrumId{2}, SpectralInterpolation::Polar));
    EXPECT_NE(NodeKind::granular(SampleId{1}, 3), NodeKind::granular(SampleId{2}, 3));
    EXPECT_NE(NodeKind::granular(SampleId{1}, 3), NodeKind::granular(SampleId{1}, 4));
    EXPECT_NE(NodeKind::comb_resonator(20, CombMode::Feedback),
              NodeKind::comb_resonator(21, CombMode::Feedback));
    EXPECT_NE(NodeKind::function_generator(4, FunctionMode::OneShot),
              NodeKind::function_generator(4, FunctionMode::Gated));
    EXPECT_NE(NodeKind::wavetable(WavetableId{1}), NodeKind::wavetable(WavetableId{2}));
    EXPECT_NE(NodeKind::sample_player(SampleId{1}), NodeKind::sample_player(SampleId{2}));
    EXPECT_NE(NodeKind::slew(SlewMode::Linear), NodeKind::slew(SlewMode::Exponential));
}

// Kinds with members print them by name in argument order, which differs from the byte order for
// kinds such as the comb. Kinds without members print the bare name.
TEST(NodeKinds, DebugTexts) {
    EXPECT_EQ(NodeKind::unison(Waveform::Saw, 4).debug_text(),
              "Unison { waveform: Saw, oscillators: 4 }");
    EXPECT_EQ(NodeKind::output().debug_text(), "Output");
    EXPECT_EQ(NodeKind::comb_resonator(20, CombMode::DecayNegative).debug_text(),
              "CombResonator { minimum_frequency_hz: 20, mode: DecayNegative }");
    EXPECT_EQ(NodeKind::granular(SampleId{9}, 3).debug_text(),
              "Granular { sample: SampleId(9), grains: 3 }");
    EXPECT_EQ(NodeKind::spectral_morph(8, SpectrumId{2}, SpectralInterpolation::Polar).debug_text(),
              "SpectralMorph { partials: 8, bank: SpectrumId(2), interpolation: Polar }");
    EXPECT_EQ(NodeKind::wavetable(WavetableId{4}).debug_text(),
              "Wavetable { bank: WavetableId(4) }");
    EXPECT_EQ(NodeKind::function_generator(3, FunctionMode::OneShot).debug_text(),
              "FunctionGenerator { segments: 3, mode: OneShot }");
    EXPECT_EQ(NodeKind::math(MathOperation::Clamp).debug_text(), "Math { operation: Clamp }");
    // A member byte outside its enumeration shows as its number.
    EXPECT_EQ(NodeKind::lfo(static_cast<LfoShape>(7)).debug_text(), "Lfo { shape: 7 }");
}

// Debug names keep the enumerator's spelling and JSON names are in snake case, with no underscore
// before a number, as in reconstructed20.
TEST(NodeKinds, EnumerationNames) {
    EXPECT_EQ(debug_name(PhaseSourceLaw::LegacyPoint), "LegacyPoint");
    EXPECT_EQ(json_name(PhaseSourceLaw::LegacyPoint), "legacy_point");
    EXPECT_EQ(debug_name(PhaseSourceLaw::Moment20), "Moment20");
    EXPECT_EQ(json_name(PhaseSourceLaw::Reconstructed20), "reconstructed20");
    EXPECT_EQ(debug_name(NumericPrecision::LegacyF32), "LegacyF32");
    EXPECT_EQ(json_name(NumericsLaw::Binary64), "binary64");
    EXPECT_EQ(json_name(LawAccuracy::Accurate), "accurate");
    EXPECT_EQ(json_name(CombMode::DecayPositive), "decay_positive");
    EXPECT_EQ(json_name(FunctionMode::OneShot), "one_shot");
    EXPECT_EQ(debug_name(SyncFilter::Cubic), "Cubic");
    // Triangle is 3, so 4 is one past it. An unknown value gives an empty name, and a caller that
    // writes names must be ready for that.
    EXPECT_EQ(json_name(static_cast<Waveform>(4)), "");
    EXPECT_EQ(type_name(NodeKindTag::MultiWaveOscillator), "multi_wave_oscillator");
    EXPECT_EQ(type_name(NodeKindTag::Granular), "granular");
    EXPECT_EQ(debug_name(NodeKindTag::FmOperator), "FmOperator");
}

// Checks the defaults of a node, then which nodes make a patch count as using contour features:
// the contour envelope kind, or certain per-partial keys on another kind.
TEST(PatchNodes, DefaultsAndContourFeatures) {
    const PatchNode plain;
    EXPECT_EQ(plain.phase_source_law, PhaseSourceLaw::LegacyPoint);
    EXPECT_EQ(plain.fm_numerics, NumericsLaw::Original);
    EXPECT_FALSE(plain.stochastic_identity);
    // Parameters are a variant, and a default node holds its first alternative.
    EXPECT_EQ(plain.parameters.index(), 0u);

    // Builds a node with just a kind and parameters, leaving the other members at their defaults,
    // so a result can come only from these two.
    auto node_with = [](NodeKind kind, NodeParameters parameters) {
        PatchNode node;
        node.kind = kind;
        node.parameters = std::move(parameters);
        return node;
    };
    auto key = [](ParameterTag tag, uint8_t index = 0) { return ParameterId{tag, index}; };
    const PatchNode oscillator = node_with(NodeKind::oscillator(Waveform::Sine),
                                           Binary32Parameters{{key(ParameterTag::Level), 0.5f}});
    // Has no parameters, so the kind alone must be enough.
    const PatchNode contour = node_with(NodeKind::contour_envelope(), Binary32Parameters{});
    // The deciding key, PartialRelease, comes second and in binary64 parameters, so the search
    // must go past the first entry and handle both precisions.
    const PatchNode release64 = node_with(
        NodeKind::additive(4), Binary64Parameters{{key(ParameterTag::PartialLevel, 1), 0.25},
                                                  {key(ParameterTag::PartialRelease, 0), 100.0}});
    // Holds the same key twice with different values, for the check on repeated keys at the end. A
    // partial's level is not a contour feature.
    const PatchNode level_only = node_with(
        NodeKind::additive(4), Binary32Parameters{{key(ParameterTag::PartialLevel, 0), 1.0f},
                                                  {key(ParameterTag::PartialLevel, 0), 0.5f}});
    const PatchNode first_envelope =
        node_with(NodeKind::additive(4),
                  Binary32Parameters{{key(ParameterTag::PartialEnvelopeAmount), 1.0f}});
    // Uses index 3, so the match must depend on the tag and not on index 0.
    const PatchNode last_envelope =
        node_with(NodeKind::additive(4),
                  Binary32Parameters{{key(ParameterTag::PartialEnvelopeRetrigger, 3), 1.0f}});
    // A per-partial key that must not count, so matching any partial key would be too broad.
    const PatchNode phase = node_with(
        NodeKind::additive(4), Binary32Parameters{{key(ParameterTag::PartialPhase, 2), 0.1f}});
    const PatchNode unison_ratio =
        node_with(NodeKind::unison(Waveform::Saw, 2),
                  Binary64Parameters{{key(ParameterTag::UnisonRatio), 2.0}});

    struct Case {
        std::vector<PatchNode> nodes;
        bool expected;
    };
    // An empty list gives false. The last row puts the one deciding node after three that do not
    // count, so the search must not stop at the first node.
    const std::vector<Case> cases = {
        {{}, false},
        {{oscillator}, false},
        {{oscillator, contour}, true},
        {{release64}, true},
        {{level_only}, false},
        {{first_envelope}, true},
        {{last_envelope}, true},
        {{phase}, false},
        {{unison_ratio}, false},
        {{oscillator, level_only, phase, last_envelope}, true},
    };
    // Rows have no name, so the failure message gives their position, counted from 0.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(uses_contour_features(cases[i].nodes), cases[i].expected) << "case " << i;
    }
    // Keys repeat in authored order; the record keeps both.
    EXPECT_EQ(std::get<Binary32Parameters>(level_only.parameters).size(), 2u);
}

} // namespace modular_vocabulary_test
