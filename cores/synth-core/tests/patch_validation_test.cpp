// Patch admission: the binary64 and mapping rules with their exact texts, every line of the
// schema feature table, the normalisation of old schema versions, and control memory.
#include "synth_core/modular/patch/patch_document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace patch_validation_test {

namespace {

using namespace synth_core::modular::patch;
namespace voice = synth_core::voice;

using Edit = std::function<void(PatchDocument&)>;

// Sets just the id and kind and leaves the other fields at their defaults, so a case that later
// changes one field differs from a plain node in that field alone.
PatchNode node(uint32_t id, NodeKind kind) {
    PatchNode n;
    n.id = NodeId{id};
    n.kind = kind;
    return n;
}

// Builds the smallest patch the cases start from: a saw oscillator with id 1 at nodes[0] and the
// output with id 2 at nodes[1]. Many edits write to nodes[0] and expect the oscillator there, so
// this order must stay. No cable joins the two, and admission does not ask for one, since the
// plain documents below come back "ok".
PatchDocument document(uint32_t schema, Edit edit = {}) {
    PatchDocument d;
    d.schema_version = schema;
    d.nodes.push_back(node(1, NodeKind::oscillator(Waveform::Saw)));
    d.nodes.push_back(node(2, NodeKind::output()));
    d.output = NodeId{2};
    // The edit runs last and may override what was set above. Calling an empty std::function
    // throws, hence the test.
    if (edit) {
        edit(d);
    }
    return d;
}

// The id comes from the node count before the push: the first node added to the two-node document
// gets 2 + 10 = 12, the next 13. That keeps clear of ids 1 and 2 and of the 5 that some table rows
// give by hand. The new node has no cables and is reachable as nodes.back().
void add(PatchDocument& d, NodeKind kind) {
    d.nodes.push_back(node(static_cast<uint32_t>(d.nodes.size() + 10), kind));
}

// Several binary64 features need the signal and parameter laws together, so cases that aim at a
// different rule call this first to satisfy both. Target, mapping and control precision stay at
// their defaults.
void both_laws(PatchDocument& d) {
    d.signal_precision = NumericPrecision::Binary64;
    d.parameter_precision = NumericPrecision::Binary64;
}

// The result of validation: the message, or "ok N" with the copy's schema version.
std::string outcome(const PatchDocument& d) {
    auto valid = d.validate();
    if (!valid) {
        // Each refused case also proves that the error has the InvalidPatch kind and that
        // message() is the detail behind a fixed prefix, so the table lists just the detail. These
        // are EXPECT checks because an ASSERT needs a function returning void.
        EXPECT_EQ(valid.error().kind, SourceTransportError::Kind::InvalidPatch);
        EXPECT_EQ(valid.error().message(), "invalid modular patch: " + valid.error().detail);
        return valid.error().detail;
    }
    return "ok " + std::to_string(valid->schema_version);
}

struct Case {
    const char* name;
    PatchDocument document;
    std::string expected;
};

// The whole text is compared, so a document that breaks several rules also fixes which one answers
// first. Reordering the checks in validate() can therefore break rows even when each check still
// works. Neighbouring rows often sit on the two sides of a limit, such as schema 46 kept and 47
// refused.
TEST(PatchValidation, RulesInOrderWithTheirTexts) {
    const std::string LADDER_LAWS =
        "binary64 filter numerics require binary64 graph and parameter laws";
    const std::vector<Case> cases{
        {"no nodes still normalises",
         [] {
             // Built by hand because document() puts in two nodes. An empty patch passes and is
             // still lifted from 12 to 27, so admission does not refuse a patch for having no
             // nodes.
             PatchDocument d;
             d.schema_version = 12;
             return d;
         }(),
         "ok 27"},
        {"no nodes, schema 0",
         [] {
             // Without other content, schema 0 is refused for its number. The next row adds a
             // transpose to schema 0 and gets the tuning text instead, so the feature check
             // answers before the version range check.
             PatchDocument d;
             d.schema_version = 0;
             return d;
         }(),
         "unsupported schema 0"},
        {"schema 0 with a tuning names the tuning",
         document(0, [](PatchDocument& d) { d.tuning_controls.transpose_semitones = 1.0f; }),
         "schema before 5 cannot contain tuning semantics"},
        {"schema 47", document(47), "unsupported schema 47"},
        {"schema 30 kept", document(30), "ok 30"},
        {"schema 46 kept", document(46), "ok 46"},
        {"schema 1 plain", document(1), "ok 27"},
        {"schema 4", document(4), "ok 27"},
        {"schema 26", document(26), "ok 27"},
        {"schema 1 with x2 quality",
         document(1, [](PatchDocument& d) { d.quality = RenderQuality::X2; }),
         "schema 1 cannot contain newer nodes, assets or render quality"},
        {"schema 1 with a wavetable",
         document(1, [](PatchDocument& d) { d.wavetables.push_back({}); }),
         "schema 1 cannot contain newer nodes, assets or render quality"},
        {"schema 1 with an FM operator",
         document(1, [](PatchDocument& d) { add(d, NodeKind::fm_operator()); }),
         "schema 1 cannot contain newer nodes, assets or render quality"},
        {"schema 2 with a ladder",
         document(2,
                  [](PatchDocument& d) { add(d, NodeKind::ladder_filter(LadderMode::Lowpass)); }),
         "schema 2 cannot contain newer ladder filters or filter banks"},
        {"schema 3 with a filter bank",
         document(3, [](PatchDocument& d) { add(d, NodeKind::filter_bank()); }),
         "schema 3 cannot contain schema 4 filter banks"},
        {"schema 4 with a filter bank",
         document(4, [](PatchDocument& d) { add(d, NodeKind::filter_bank()); }), "ok 27"},
        // Binary64 targets and parameter maps.
        {"binary64 targets below 41",
         document(40,
                  [](PatchDocument& d) {
                      // Schema 40 is the one condition not met: both laws, precise control and
                      // binary64 targets are set, and 41 is the first version that allows them.
                      // One text covers the whole group of conditions.
                      both_laws(d);
                      d.control_precision = ControlPrecision::Precise;
                      d.target_precision = NumericPrecision::Binary64;
                  }),
         "binary64 targets require schema 41, precise controls, binary64 parameters and signals"},
        {"binary64 targets over a binary32 map",
         document(41,
                  [](PatchDocument& d) {
                      both_laws(d);
                      d.control_precision = ControlPrecision::Precise;
                      d.target_precision = NumericPrecision::Binary64;
                  }),
         "parameter map precision does not match saved target precision"},
        {"binary64 targets over binary64 maps",
         document(41,
                  [](PatchDocument& d) {
                      both_laws(d);
                      d.control_precision = ControlPrecision::Precise;
                      d.target_precision = NumericPrecision::Binary64;
                      // The map type is checked even when a map is empty, so both nodes, the
                      // output included, are switched to an empty binary64 map. The row after this
                      // one shows the opposite mismatch: a binary64 map on one node while the
                      // targets keep their default precision.
                      for (PatchNode& n : d.nodes) {
                          n.parameters = Binary64Parameters{};
                      }
                  }),
         "ok 41"},
        {"a binary64 map without binary64 targets",
         document(30, [](PatchDocument& d) { d.nodes[0].parameters = Binary64Parameters{}; }),
         "parameter map precision does not match saved target precision"},
        // Mapping scalars.
        {"binary64 mappings below 44",
         document(43,
                  [](PatchDocument& d) {
                      both_laws(d);
                      d.mapping_precision = NumericPrecision::Binary64;
                  }),
         "binary64 mappings require schema 44, binary64 signals and parameters"},
        {"macro value just above 1",
         document(30,
                  [](PatchDocument& d) {
                      // The literal rounds to 1 + 2^-23, about 1.00000012, the first float above
                      // 1, so the limit is tested as tightly as a float allows. The text speaks of
                      // precision, yet the same message also covers range and finiteness.
                      d.macros.push_back({1, "m", ParameterValue::binary32(1.0000001f), {}});
                  }),
         "mapping scalar precision must match its saved mapping law"},
        {"macro value 1",
         document(30,
                  [](PatchDocument& d) {
                      d.macros.push_back({1, "m", ParameterValue::binary32(1.0f), {}});
                  }),
         "ok 30"},
        {"route depth 1000000",
         document(30,
                  [](PatchDocument& d) {
                      // A route's depth may be negative and is limited by its size: -1e6 lies
                      // exactly on the limit and passes. The macro value of 0.5 is well inside its
                      // own range, so the depth decides the result.
                      d.macros.push_back({1,
                                          "m",
                                          ParameterValue::binary32(0.5f),
                                          {{{NodeId{1}, {}}, ParameterValue::binary32(-1e6f)}}});
                  }),
         "ok 30"},
        {"route depth 1000001",
         document(30,
                  [](PatchDocument& d) {
                      // Floats near a million are 0.0625 apart, so 1000001 is held exactly and
                      // does not round back to the allowed 1000000.
                      d.macros.push_back(
                          {1,
                           "m",
                           ParameterValue::binary32(0.5f),
                           {{{NodeId{1}, {}}, ParameterValue::binary32(1000001.0f)}}});
                  }),
         "mapping scalar precision must match its saved mapping law"},
        {"binary64 cable scale under the binary32 law",
         document(30,
                  [](PatchDocument& d) {
                      // The scale of 1.0 is an ordinary value; it is refused because it is stored
                      // as binary64 while mapping_precision keeps its default. A value must match
                      // the law in type as well as in range.
                      d.cables.push_back({{NodeId{1}, 0},
                                          {NodeId{2}, 0},
                                          ParameterValue::binary64(1.0),
                                          ParameterValue{}});
                  }),
         "mapping scalar precision must match its saved mapping law"},
        {"modulation offset not finite",
         document(30,
                  [](PatchDocument& d) {
                      // The first scalar is valid and the infinity has the right type, so the
                      // check must go on to the second scalar and test that it is finite.
                      d.modulations.push_back(
                          {{NodeId{1}, 0},
                           {NodeId{1}, {}},
                           ParameterValue::binary32(1.0f),
                           ParameterValue::binary32(std::numeric_limits<float>::infinity())});
                  }),
         "mapping scalar precision must match its saved mapping law"},
        // Node numerics.
        {"filter numerics before 42",
         document(41, [](PatchDocument& d) { d.nodes[0].filter_numerics = NumericsLaw::Binary64; }),
         "patch schema predates binary64 resonant filtering"},
        {"ladder numerics without the parameter law",
         document(42,
                  [](PatchDocument& d) {
                      // Half of the pair is not enough: signals are binary64 here but parameters
                      // are not. The node is a ladder at schema 42, so neither the kind rule nor
                      // the version rule can answer.
                      d.signal_precision = NumericPrecision::Binary64;
                      add(d, NodeKind::ladder_filter(LadderMode::Lowpass));
                      // The ladder was pushed last, so back() is the ladder and not the
                      // oscillator. The next row puts the same setting on the oscillator, also
                      // without the laws, and gets the kind text, so the node kind is checked
                      // before the laws.
                      d.nodes.back().filter_numerics = NumericsLaw::Binary64;
                  }),
         LADDER_LAWS},
        {"filter numerics on an oscillator without the laws",
         document(42, [](PatchDocument& d) { d.nodes[0].filter_numerics = NumericsLaw::Binary64; }),
         "binary64 filter numerics require LadderFilter or StateVariableFilter"},
        {"filter numerics on an oscillator with both laws",
         document(42,
                  [](PatchDocument& d) {
                      // The laws hold and a proper filter with binary64 numerics stands in the
                      // same patch, yet the oscillator at nodes[0] is still refused: the rule
                      // applies to each node on its own, not to the patch as a whole.
                      both_laws(d);
                      add(d, NodeKind::state_variable_filter());
                      d.nodes.back().filter_numerics = NumericsLaw::Binary64;
                      d.nodes[0].filter_numerics = NumericsLaw::Binary64;
                  }),
         "binary64 filter numerics require LadderFilter or StateVariableFilter"},
        {"function numerics before 43",
         document(42,
                  [](PatchDocument& d) { d.nodes[0].function_numerics = NumericsLaw::Binary64; }),
         "patch schema predates binary64 function generation"},
        {"function numerics without the laws",
         document(43,
                  [](PatchDocument& d) {
                      add(d, NodeKind::function_generator(2, FunctionMode::OneShot));
                      d.nodes.back().function_numerics = NumericsLaw::Binary64;
                  }),
         "binary64 function numerics require binary64 graph and parameter laws"},
        {"function numerics on an oscillator",
         document(43,
                  [](PatchDocument& d) {
                      both_laws(d);
                      d.nodes[0].function_numerics = NumericsLaw::Binary64;
                  }),
         "binary64 function numerics require FunctionGenerator"},
        {"FM numerics before 46",
         document(45, [](PatchDocument& d) { d.nodes[0].fm_numerics = NumericsLaw::Binary64; }),
         "patch schema predates binary64 FM operation"},
        {"FM numerics on an oscillator",
         document(46, [](PatchDocument& d) { d.nodes[0].fm_numerics = NumericsLaw::Binary64; }),
         "binary64 FM numerics require FmOperator"},
        {"oscillator precision before 45",
         document(
             44, [](PatchDocument& d) { d.nodes[0].oscillator_precision = NumericsLaw::Binary64; }),
         "patch schema predates binary64 oscillator precision"},
        {"oscillator precision without accurate phase",
         document(45,
                  [](PatchDocument& d) {
                      both_laws(d);
                      d.nodes[0].oscillator_precision = NumericsLaw::Binary64;
                  }),
         "binary64 oscillator precision requires Accurate phase and binary64 tuning"},
        {"accurate oscillator precision without the laws",
         document(45,
                  [](PatchDocument& d) {
                      // Here the node meets its own conditions, accurate phase and binary64
                      // tuning, while the graph laws are absent. The row above is the reverse, so
                      // neither group of conditions stands in for the other.
                      d.nodes[0].oscillator_precision = NumericsLaw::Binary64;
                      d.nodes[0].oscillator_phase_law = LawAccuracy::Accurate;
                      d.nodes[0].oscillator_tuning_law = NumericPrecision::Binary64;
                  }),
         "binary64 oscillator precision requires binary64 graph and parameter laws"},
        {"oscillator precision on a sync oscillator",
         document(45,
                  [](PatchDocument& d) {
                      // This node lacks the laws, accurate phase and binary64 tuning too, but the
                      // text names its kind, so the kind is checked first.
                      add(d, NodeKind::sync_oscillator(Waveform::Saw));
                      d.nodes.back().oscillator_precision = NumericsLaw::Binary64;
                  }),
         "binary64 oscillator precision requires an ordinary Oscillator"},
        {"accurate binary64 oscillator with both laws",
         document(45,
                  [](PatchDocument& d) {
                      // Five settings are needed together: the two graph laws and, on the node,
                      // oscillator precision, phase law and tuning law. The result keeps schema
                      // 45.
                      both_laws(d);
                      d.nodes[0].oscillator_precision = NumericsLaw::Binary64;
                      d.nodes[0].oscillator_phase_law = LawAccuracy::Accurate;
                      d.nodes[0].oscillator_tuning_law = NumericPrecision::Binary64;
                  }),
         "ok 45"},
        // Binary64 parameters.
        {"binary64 parameters before 40", document(39, [](PatchDocument& d) { both_laws(d); }),
         "schema before 40 cannot contain binary64 parameter semantics"},
        {"binary64 parameters without binary64 signals",
         document(40, [](PatchDocument& d) { d.parameter_precision = NumericPrecision::Binary64; }),
         "binary64 parameter precision requires binary64 graph signals"},
        {"the newest predated feature is named",
         document(10,
                  [](PatchDocument& d) {
                      // Schema 10 predates both nodes, slew from 11 and the comb resonator from
                      // 27. The slew comes first in the node list, yet the text names 27, so the
                      // check goes from the newest feature down and not in node order.
                      add(d, NodeKind::slew(SlewMode::Linear));
                      add(d, NodeKind::comb_resonator(20, CombMode::Feedback));
                  }),
         "schema before 27 cannot contain comb-resonator semantics"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.document), c.expected) << c.name;
    }
}

// Each line of the feature table: the feature under the version before its own is refused
// with the line's text; under its own version the table passes.
TEST(PatchValidation, EveryFeatureTableLine) {
    struct Row {
        uint32_t version;
        Edit use;
        const char* message;
    };
    const auto kind = [](NodeKind k) { return [k](PatchDocument& d) { add(d, k); }; };
    // Sets the field on the oscillator whatever the feature, even for sync_filter or
    // lfo_phase_law, and the feature is still found: the check looks at the field and not at the
    // kind of node that carries it.
    const auto first = [](std::function<void(PatchNode&)> set) {
        return [set](PatchDocument& d) { set(d.nodes[0]); };
    };
    // Rows go from newest to oldest. A version that appears more than once has several triggers
    // with one text; 5 has four, for instance. Among those, a transpose of -0.0f already counts as
    // tuning in use, which a plain comparison with zero would not find.
    const std::vector<Row> rows{
        {39, [](PatchDocument& d) { d.signal_precision = NumericPrecision::Binary64; },
         "schema before 39 cannot contain binary64 graph signal semantics"},
        {38, first([](PatchNode& n) { n.oscillator_tuning_law = NumericPrecision::Binary64; }),
         "schema before 38 cannot contain binary64 oscillator tuning semantics"},
        {37, first([](PatchNode& n) { n.oscillator_phase_law = LawAccuracy::Accurate; }),
         "schema before 37 cannot contain accurate oscillator phase semantics"},
        {36, [](PatchDocument& d) { d.voice_envelope_law = LawAccuracy::Accurate; },
         "schema before 36 cannot contain accurate ADSR envelope semantics"},
        {36, first([](PatchNode& n) { n.envelope_law = LawAccuracy::Accurate; }),
         "schema before 36 cannot contain accurate ADSR envelope semantics"},
        {35, first([](PatchNode& n) { n.lfo_phase_law = LawAccuracy::Accurate; }),
         "schema before 35 cannot contain accurate LFO phase semantics"},
        {34, [](PatchDocument& d) { d.control_memory = ControlMemory{}; },
         "schema before 34 cannot contain global control memory"},
        {33, first([](PatchNode& n) { n.phase_source_law = PhaseSourceLaw::Moment20; }),
         "schema before 33 cannot contain moment-source semantics"},
        {32, first([](PatchNode& n) { n.phase_source_law = PhaseSourceLaw::Reconstructed20; }),
         "schema before 32 cannot contain phase-source reconstruction semantics"},
        {31, first([](PatchNode& n) { n.sync_filter = SyncFilter::Cubic; }),
         "schema before 31 cannot contain source-filter semantics"},
        {30,
         [](PatchDocument& d) {
             // A sample is itself a feature from 9, so at 29 it is allowed and the reduction mode
             // alone causes the refusal.
             d.samples.push_back({});
             d.samples.back().reduction = SampleReduction::BalancedF64;
         },
         "schema before 30 cannot contain balanced sample-reduction semantics"},
        {29,
         [](PatchDocument& d) {
             d.macros.push_back({8, "m", ParameterValue{}, {}});
         },
         "schema before 29 cannot contain wide macro identities"},
        {28, first([](PatchNode& n) { n.stochastic_identity = 0; }),
         "schema before 28 cannot contain stochastic-origin semantics"},
        {27, kind(NodeKind::comb_resonator(20, CombMode::Feedback)),
         "schema before 27 cannot contain comb-resonator semantics"},
        {26, [](PatchDocument& d) { d.control_precision = ControlPrecision::Precise; },
         "schema before 26 cannot contain precise-control semantics"},
        {25, kind(NodeKind::wavefolder()), "schema before 25 cannot contain wavefolder semantics"},
        {24, kind(NodeKind::multi_wave_oscillator()),
         "schema before 24 cannot contain multiwave-oscillator semantics"},
        {23, kind(NodeKind::state_variable_filter()),
         "schema before 23 cannot contain physical-Q multi-response SVF semantics"},
        {22, kind(NodeKind::musical_clock()),
         "schema before 22 cannot contain musical-clock semantics"},
        {21,
         [](PatchDocument& d) {
             d.modulations.push_back({{NodeId{1}, 0}, {NodeId{1}, {}}, {}, {}});
         },
         "schema before 21 cannot contain parameter modulation routes"},
        {20, kind(NodeKind::sync_oscillator(Waveform::Sine)),
         "schema before 20 cannot contain synchronized-oscillator semantics"},
        {19, kind(NodeKind::sample_hold_bank(2)),
         "schema before 19 cannot contain sample/hold-bank semantics"},
        {18, kind(NodeKind::trigger_delay(2)),
         "schema before 18 cannot contain trigger-delay semantics"},
        {17, kind(NodeKind::control_sequencer(4)),
         "schema before 17 cannot contain control-sequencer semantics"},
        {16, kind(NodeKind::sequential_switch(2)),
         "schema before 16 cannot contain sequential-switch semantics"},
        {15, kind(NodeKind::function_generator(2, FunctionMode::Gated)),
         "schema before 15 cannot contain multi-segment functions"},
        {14, [](PatchDocument& d) { d.play_mode.value = VoiceMode::Monophonic{}; },
         "schema before 14 cannot contain monophonic performance semantics"},
        {13, kind(NodeKind::physical_noise(2)),
         "schema before 13 cannot contain physical-Hz noise semantics"},
        {12, kind(NodeKind::colored_noise(2)),
         "schema before 12 cannot contain colored-noise semantics"},
        {11, kind(NodeKind::slew(SlewMode::Linear)),
         "schema before 11 cannot contain slew semantics"},
        {10, kind(NodeKind::unison(Waveform::Saw, 3)),
         "schema before 10 cannot contain unison semantics"},
        {9, [](PatchDocument& d) { d.samples.push_back({}); },
         "schema before 9 cannot contain sampled-source semantics"},
        {9, kind(NodeKind::sample_player(SampleId{1})),
         "schema before 9 cannot contain sampled-source semantics"},
        {9, kind(NodeKind::granular(SampleId{1}, 4)),
         "schema before 9 cannot contain sampled-source semantics"},
        {8, [](PatchDocument& d) { d.spectra.push_back({}); },
         "schema before 8 cannot contain spectral morph semantics"},
        {8, kind(NodeKind::spectral_morph(4, SpectrumId{1}, SpectralInterpolation::Polar)),
         "schema before 8 cannot contain spectral morph semantics"},
        {7, kind(NodeKind::contour_envelope()),
         "schema before 7 cannot contain DAHDSR contour semantics"},
        {7, first([](PatchNode& n) {
             // The parameter's tag is what counts: the map sits on an oscillator, and no additive
             // or contour node is present, yet schema 6 refuses it.
             n.parameters = Binary32Parameters{{{ParameterTag::PartialEnvelopeRetrigger, 0}, 1.0f}};
         }),
         "schema before 7 cannot contain DAHDSR contour semantics"},
        {7,
         [](PatchDocument& d) {
             // The additive node is itself fine at schema 6, so the refusal comes from the cable
             // into its port 4. The node gets id 5 by hand because the cable has to name it. The
             // check after the loop uses port 3 on the same kind of node and passes.
             d.nodes.push_back(node(5, NodeKind::additive(4)));
             d.cables.push_back({{NodeId{1}, 0}, {NodeId{5}, 4}, {}, {}});
         },
         "schema before 7 cannot contain DAHDSR contour semantics"},
        {6, kind(NodeKind::additive(4)),
         "schema before 6 cannot contain additive source semantics"},
        {5, [](PatchDocument& d) { d.tuning.value = TuningDocument::KeyFrequencies{}; },
         "schema before 5 cannot contain tuning semantics"},
        {5, [](PatchDocument& d) { d.tuning_controls.transpose_semitones = -0.0f; },
         "schema before 5 cannot contain tuning semantics"},
        {5, [](PatchDocument& d) { d.tuning_controls.fine_cents = 3.0f; },
         "schema before 5 cannot contain tuning semantics"},
        {5, [](PatchDocument& d) { d.tuning_controls.reference_hz = 440.0; },
         "schema before 5 cannot contain tuning semantics"},
    };
    for (const Row& row : rows) {
        // Calls the feature check directly instead of validate(), so rules about precision,
        // mappings or node numerics cannot answer in its place. The lowest row version is 5, so
        // version - 1 never falls below 4. For the first row, schema 38 must be refused and 39
        // must pass.
        EXPECT_EQ(document(row.version - 1, row.use).check_schema_features(),
                  std::optional<std::string>(row.message))
            << row.message;
        EXPECT_EQ(document(row.version, row.use).check_schema_features(), std::nullopt)
            << row.message;
    }
    // An additive node's own envelope ports below 4 are not contour features.
    EXPECT_EQ(document(6,
                       [](PatchDocument& d) {
                           d.nodes.push_back(node(5, NodeKind::additive(4)));
                           d.cables.push_back({{NodeId{1}, 0}, {NodeId{5}, 3}, {}, {}});
                       })
                  .check_schema_features(),
              std::nullopt);
}

TEST(PatchValidation, TheInputIsNotChangedAndTheCopyIsDeep) {
    const PatchDocument original = document(12, [](PatchDocument& d) { d.name = "lead"; });
    const PatchDocument before = original;
    auto valid = original.validate();
    ASSERT_TRUE(valid);
    EXPECT_EQ(original, before);
    EXPECT_EQ(valid->schema_version, 27u);
    // Undoing the version change makes the copy equal to the original again, so normalising
    // changed the version and no other field that equality compares.
    valid->schema_version = 12;
    EXPECT_EQ(*valid, original);
}

TEST(PatchValidation, ControlMemoryRanges) {
    // Each check starts from default memory, which the first expectation below shows to be valid,
    // so the one field set here decides the result.
    const auto with = [](std::function<void(ControlMemory&)> set) {
        ControlMemory memory;
        set(memory);
        return memory.is_valid();
    };
    const auto mono = [](voice::GlideKind kind, float rise, float fall) {
        voice::MonophonicConfig config;
        config.glide = {kind, rise, fall};
        return config;
    };
    EXPECT_TRUE(ControlMemory{}.is_valid());
    EXPECT_FALSE(with([](ControlMemory& m) { m.reference_hz = 0.0000005; }));
    EXPECT_TRUE(with([](ControlMemory& m) { m.reference_hz = 0.000001; }));
    EXPECT_TRUE(with([](ControlMemory& m) { m.reference_hz = 1000000.0; }));
    // NaN compares false with both limits, so a check written as "below the minimum or above the
    // maximum" would let it through.
    EXPECT_FALSE(with([](ControlMemory& m) { m.reference_hz = std::nan(""); }));
    // Negative zero equals zero in comparison, so it passes while -1 does not. The upper limit of
    // 1e9 is itself allowed.
    EXPECT_TRUE(with([](ControlMemory& m) { m.linear_glide = LinearGlide{-0.0f, 1e9f}; }));
    EXPECT_FALSE(with([](ControlMemory& m) { m.linear_glide = LinearGlide{0.0f, 1.1e9f}; }));
    EXPECT_FALSE(with([](ControlMemory& m) { m.linear_glide = LinearGlide{-1.0f, 0.0f}; }));
    // Unlike the linear form, the exponential one has a lower limit above zero: 0.01 passes and
    // 0.0099 does not.
    EXPECT_TRUE(with([](ControlMemory& m) {
        m.exponential_glide = ExponentialGlide{0.01f, 60000.0f};
    }));
    EXPECT_FALSE(with([](ControlMemory& m) {
        m.exponential_glide = ExponentialGlide{0.0099f, 1.0f};
    }));
    EXPECT_FALSE(with([](ControlMemory& m) {
        m.exponential_glide = ExponentialGlide{1.0f, std::numeric_limits<float>::infinity()};
    }));
    // With glide off the times are not checked, so -5 passes. The two checks after this show that
    // the kind picks the rule: linear takes a zero rise, exponential refuses 0.005.
    EXPECT_TRUE(with([&](ControlMemory& m) { m.mono = mono(voice::GlideKind::Off, -5.0f, 0.0f); }));
    EXPECT_TRUE(
        with([&](ControlMemory& m) { m.mono = mono(voice::GlideKind::Linear, -0.0f, 24.0f); }));
    EXPECT_FALSE(with(
        [&](ControlMemory& m) { m.mono = mono(voice::GlideKind::Exponential, 0.005f, 80.0f); }));
}

TEST(PatchValidation, ErrorTexts) {
    using K = SourceTransportError::Kind;
    using T = SourceTransportError::Transport;
    // Sets the kind and just the fields its text uses. Kinds with a fixed text pass no function,
    // which is why an empty one must be skipped.
    const auto error = [](K kind, std::function<void(SourceTransportError&)> set = {}) {
        SourceTransportError e;
        e.kind = kind;
        if (set) {
            set(e);
        }
        return e.message();
    };
    EXPECT_EQ(error(K::BudgetExceeded), "synthesis memory budget exceeded");
    EXPECT_EQ(error(K::NoStorageLayout),
              "this instrument has no admitted synthesis storage layout");
    EXPECT_EQ(error(K::UnadmittedSources),
              "prepared source payloads have not been admitted to this resource pool");
    EXPECT_EQ(error(K::UnadmittedPatch),
              "compiled patch and document have not been admitted to this resource pool");
    EXPECT_EQ(error(K::InvalidParameter,
                    [](auto& e) {
                        e.name = "cutoff";
                        e.detail = "not finite";
                    }),
              "invalid parameter cutoff: not finite");
    EXPECT_EQ(error(K::PatchJsonValue, [](auto& e) { e.detail = "x"; }), "modular patch JSON: x");
    EXPECT_EQ(error(K::InvalidTuning, [](auto& e) { e.detail = "x"; }), "invalid tuning: x");
    // This kind has two texts. With a name, frame and partial it gives the position, and frame 0
    // is printed as a number instead of being taken as absent. With just a detail, as in the next
    // check, it reports the frame shape.
    EXPECT_EQ(error(K::InvalidSpectral,
                    [](auto& e) {
                        e.name = "ratio";
                        e.frame = 0;
                        e.partial = 3;
                    }),
              "invalid spectral ratio at frame 0, partial 3");
    EXPECT_EQ(error(K::InvalidSpectral, [](auto& e) { e.detail = "empty"; }),
              "invalid spectral frame shape: empty");
    EXPECT_EQ(error(K::InvalidSampledSource, [](auto& e) { e.detail = "x"; }),
              "invalid sampled source: x");
    EXPECT_EQ(error(K::Transport, [](auto& e) { e.transport = T::EpochBeforeInput; }),
              "source transport epoch precedes an aligned input");
    // For this kind the transport value picks the text. Here the detail goes into the middle of
    // the sentence; the check above needs no detail.
    EXPECT_EQ(error(K::Transport,
                    [](auto& e) {
                        e.transport = T::Fractional;
                        e.detail = "1/3";
                    }),
              "fractional source transport 1/3 is unsupported by the whole-frame runtime");
}

} // namespace

} // namespace patch_validation_test
