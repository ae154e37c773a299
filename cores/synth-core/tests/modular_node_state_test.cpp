// Node state construction over every compiled kind: the planned bytes and allocations, the
// construction edge cases, the seeds and the comb layout check.
#include "sample_test_support.hpp"
#include "synth_core/modular/nodes/storage/node_storage.hpp"
#include "synth_core/testing/node_fixture.hpp"
#include "synth_core/testing/source_fixtures.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <vector>

namespace modular_node_state_test {

namespace {

using namespace synth_core::modular::nodes;
using synth_core::modular::patch::FilterMode;
using synth_core::modular::patch::FunctionMode;
using synth_core::modular::patch::LadderMode;
using synth_core::modular::patch::LfoShape;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::NumericPrecision;
using synth_core::modular::patch::NumericsLaw;
using synth_core::modular::patch::PhaseSourceLaw;
using synth_core::modular::patch::SampleId;
using synth_core::modular::patch::SlewMode;
using synth_core::modular::patch::SpectralInterpolation;
using synth_core::modular::patch::SpectrumId;
using synth_core::modular::patch::Waveform;
using synth_core::modular::patch::WavetableId;
using synth_core::testing::NodeFixture;

// The program's resources every kind may read: one sample, one wavetable, one spectrum, the
// source tables and a grain window.
struct ProgramResources {
    // Each vector gets a single entry in create, so the node kinds below name their asset with id
    // 0.
    std::vector<SampleEntry> samples;
    std::vector<WavetableBankHandle> wavetables;
    std::vector<SpectrumBankHandle> spectra;
    PreparedResources resources;
    synth_core::phase_reconstruction::PlanHandle<synth_core::sample::GrainWindow> window;

    // Builds the resources by value and stores no inputs in them. The pointers that inputs() hands
    // out are therefore taken from the object in its final place, not from this local.
    static ProgramResources create(uint32_t sample_rate = 48000) {
        ProgramResources r;
        std::vector<float> left(4800);
        for (std::size_t k = 0; k < left.size(); ++k) {
            // The step of 0.05 radians per frame is about 382 Hz at 48000 Hz (0.05 * 48000 / 2
            // pi), and the 4800 frames last 0.1 s at that rate.
            left[k] = std::sin(0.05f * static_cast<float>(k));
        }
        // The same vector serves as both channel arguments. The rate given here is the sample's
        // own, separate from the rate of the node that plays it, and the sample player edge case
        // relies on that difference.
        r.samples.push_back(SampleEntry::create(
            sample_test_support::share(synth_core::sample::PreparedSample::create(
                sample_test_support::base_data(left, left, sample_rate),
                synth_core::sample::SampleEdge::Clamp, {})),
            261.625f));
        r.wavetables.push_back(synth_core::testing::shape_bank());
        // The bank holds one default entry. create returns a wrapper that is dereferenced, and the
        // bank is moved out of it into shared ownership.
        auto spectrum = SpectrumBank::create({{SpectrumEntry{}}});
        r.spectra.push_back(std::make_shared<const SpectrumBank>(std::move(*spectrum)));
        r.resources = synth_core::testing::source_resources();
        r.window = synth_core::phase_reconstruction::PlanHandle<synth_core::sample::GrainWindow>(
            std::make_shared<const synth_core::sample::GrainWindow>());
        return r;
    }

    // The result points at the window and resources members, so this object must stay alive and in
    // place while the inputs are in use. The tests keep it as a local for their whole body.
    NodeConstructionInputs inputs() const {
        NodeConstructionInputs in;
        in.samples = samples;
        in.grain_window = &window;
        in.wavetables = wavetables;
        in.spectra = spectra;
        in.resources = &resources;
        return in;
    }
};

// Rebuilds the layout a comb node must be given from the words its planned row already holds, so
// that plan and construction agree. The result is made of copies, which is why passing a temporary
// row is fine.
CombLayout comb_layout_of(const NodeStorageRow& row) {
    const auto& words = row.descriptor.layout;
    // Word 0 carries the bit pattern of a double, so it needs bit_cast: 48000.0 is stored as
    // 0x40E7700000000000, and a numeric conversion would yield that huge integer instead of the
    // rate. The last word is narrowed to 16 bits.
    return {1, std::bit_cast<double>(words[0]), words[1], words[2],
            static_cast<uint16_t>(words[3])};
}

// One node of every compiled kind, in kind order.
std::vector<NodeFixture> every_kind() {
    // Sets the input count and the input list together so that they agree, then applies the change
    // last. A change thus sees a complete fixture and may override anything set here.
    const auto of = [](NodeKind kind, auto&& change) {
        NodeFixture f = NodeFixture::of(kind);
        f.node.input_count = 12;
        f.node.inputs.resize(12);
        change(f);
        return f;
    };
    const auto same = [](NodeFixture&) {};
    // For the kinds that refer to a wavetable, spectrum or sample of the program.
    const auto resolved = [](NodeFixture& f) { f.node.asset_resolved = true; };
    const auto wide_signal = [](NodeFixture& f) {
        f.node.laws.signal_law = NumericPrecision::Binary64;
    };
    std::vector<NodeFixture> kinds;
    // The position in this list is the compiled kind's number, which the allocation test checks,
    // so a new entry must go in at its enum position. The oscillator comes from its own factory
    // and skips the twelve-input setup above.
    kinds.push_back(NodeFixture::oscillator(Waveform::Saw, 0));               // 0
    kinds.push_back(of(NodeKind::sync_oscillator(Waveform::Saw), same));      // 1
    kinds.push_back(of(NodeKind::multi_wave_oscillator(), same));             // 2
    kinds.push_back(of(NodeKind::wavefolder(), same));                        // 3
    kinds.push_back(of(NodeKind::comb_resonator(20, {}), [](NodeFixture& f) { // 4
        // The row is computed from the fixture first and the layout is taken from it. Without a
        // matching layout, building a comb ends the process, as the death test below shows.
        f.construction.comb_layout = comb_layout_of(f.row());
    }));
    kinds.push_back(of(NodeKind::fm_operator(), same));              // 5
    // The same patch kind as entry 5: the numerics law alone makes it compile to a different kind.
    // Entries 14, 15, 28 and 32 also depend on a Binary64 law in this way.
    kinds.push_back(of(NodeKind::fm_operator(), [](NodeFixture& f) { // 6
        f.node.laws.fm_numerics = NumericsLaw::Binary64;
    }));
    kinds.push_back(of(NodeKind::additive(4), same));                                     // 7
    kinds.push_back(of(NodeKind::wavetable(WavetableId{0}), resolved));                   // 8
    kinds.push_back(of(NodeKind::lfo(LfoShape::Sine), same));                             // 9
    kinds.push_back(of(NodeKind::envelope(), same));                                      // 10
    kinds.push_back(of(NodeKind::filter(FilterMode::Lowpass), same));                     // 11
    kinds.push_back(of(NodeKind::state_variable_filter(), same));                         // 12
    kinds.push_back(of(NodeKind::ladder_filter(LadderMode::Lowpass), same));              // 13
    kinds.push_back(of(NodeKind::ladder_filter(LadderMode::Lowpass), [](NodeFixture& f) { // 14
        f.node.laws.filter_numerics = NumericsLaw::Binary64;
    }));
    kinds.push_back(of(NodeKind::state_variable_filter(), [](NodeFixture& f) { // 15
        f.node.laws.filter_numerics = NumericsLaw::Binary64;
    }));
    kinds.push_back(of(NodeKind::filter_bank(), same));                                // 16
    kinds.push_back(of(NodeKind::noise(), same));                                      // 17
    kinds.push_back(of(NodeKind::colored_noise(4), same));                             // 18
    kinds.push_back(of(NodeKind::sample_hold(), same));                                // 19
    kinds.push_back(of(NodeKind::sample_hold_bank(4), same));                          // 20
    kinds.push_back(of(NodeKind::slew(SlewMode::Linear), same));                       // 21
    kinds.push_back(of(NodeKind::step_sequencer(), same));                             // 22
    kinds.push_back(of(NodeKind::musical_clock(), same));                              // 23
    kinds.push_back(of(NodeKind::sequential_switch(4), same));                         // 24
    kinds.push_back(of(NodeKind::control_sequencer(8), same));                         // 25
    kinds.push_back(of(NodeKind::trigger_delay(2), same));                             // 26
    kinds.push_back(of(NodeKind::unit_delay(), same));                                 // 27
    kinds.push_back(of(NodeKind::sample_hold_bank(4), wide_signal));                   // 28
    kinds.push_back(of(NodeKind::mixer(), same));                                      // 29
    kinds.push_back(of(NodeKind::contour_envelope(), same));                           // 30
    kinds.push_back(of(NodeKind::function_generator(3, FunctionMode::OneShot), same)); // 31
    // The change replaces the whole fixture, so the twelve inputs set by the helper are dropped
    // here. The law is set after the replacement, since setting it earlier would lose it.
    kinds.push_back(of(NodeKind::function_generator(3, FunctionMode::Gated),           // 32
                       [](NodeFixture& f) {
                           f = NodeFixture::of(f.node.kind, {}, true);
                           f.node.laws.function_numerics = NumericsLaw::Binary64;
                       }));
    kinds.push_back(of(NodeKind::spectral_morph(4, SpectrumId{0}, SpectralInterpolation::Polar),
                       resolved));                                       // 33
    kinds.push_back(of(NodeKind::sample_player(SampleId{0}), resolved)); // 34
    kinds.push_back(of(NodeKind::granular(SampleId{0}, 8), resolved));   // 35
    kinds.push_back(of(NodeKind::unison(Waveform::Saw, 4), same));       // 36
    return kinds;
}

// Other sizes and laws of the kinds whose state size depends on them.
std::vector<NodeFixture> size_variants() {
    // Unlike the helper in every_kind, this marks the asset as resolved for all variants,
    // including kinds that refer to none.
    const auto of = [](NodeKind kind, auto&& change) {
        NodeFixture f = NodeFixture::of(kind);
        f.node.input_count = 12;
        f.node.inputs.resize(12);
        f.node.asset_resolved = true;
        change(f);
        return f;
    };
    const auto same = [](NodeFixture&) {};
    const auto reconstructed = [](NodeFixture& f) {
        f.node.laws.source_law = PhaseSourceLaw::Reconstructed20;
    };
    // A single size could match a plan whose fixed and per-item parts are both wrong. Several
    // counts of one kind, such as additive at 3 and 64 here and 4 above, tell the two parts apart.
    std::vector<NodeFixture> kinds;
    kinds.push_back(of(NodeKind::fm_operator(), reconstructed));
    kinds.push_back(of(NodeKind::fm_operator(), [&](NodeFixture& f) {
        reconstructed(f);
        f.node.laws.fm_numerics = NumericsLaw::Binary64;
    }));
    kinds.push_back(of(NodeKind::additive(3), same));
    kinds.push_back(of(NodeKind::additive(64), same));
    kinds.push_back(
        of(NodeKind::spectral_morph(2, SpectrumId{0}, SpectralInterpolation::Cartesian), same));
    kinds.push_back(of(NodeKind::granular(SampleId{0}, 3), same));
    kinds.push_back(of(NodeKind::granular(SampleId{0}, 64), same));
    kinds.push_back(of(NodeKind::unison(Waveform::Pulse, 16), same));
    kinds.push_back(of(NodeKind::sample_hold_bank(32), same));
    // A count of zero must be planned as exactly as the largest one in this list.
    kinds.push_back(of(NodeKind::trigger_delay(0), same));
    kinds.push_back(of(NodeKind::trigger_delay(32), same));
    kinds.push_back(of(NodeKind::sample_hold_bank(1), [](NodeFixture& f) {
        f.node.laws.signal_law = NumericPrecision::Binary64;
    }));
    kinds.push_back(of(NodeKind::physical_noise(8), same));
    kinds.push_back(of(NodeKind::control_sequencer(16), same));
    kinds.push_back(of(NodeKind::function_generator(64, FunctionMode::Gated), same));
    // The layout comes from this fixture's own row. The one for a minimum of 20 above would not
    // match, because the minimum frequency is part of what construction compares.
    kinds.push_back(of(NodeKind::comb_resonator(1000, {}), [](NodeFixture& f) {
        f.construction.comb_layout = comb_layout_of(f.row());
    }));
    return kinds;
}

// Plans each node, builds it under an allocation counter, compares the measured bytes and
// allocations with the plan, then destroys it and compares frees with allocations. An equality
// check catches a plan that is too large as well as one that is too small.
TEST(NodeState, EveryKindAllocatesExactlyItsPlannedState) {
    const ProgramResources program = ProgramResources::create();
    const NodeConstructionInputs shared = program.inputs();
    std::vector<NodeFixture> kinds = every_kind();
    // A compiled kind added without an entry in every_kind stops the test here, before positions
    // are compared.
    ASSERT_EQ(kinds.size(), COMPILED_NODE_KIND_COUNT);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        ASSERT_EQ(static_cast<std::size_t>(kinds[k].row().descriptor.kind), k);
    }
    // Appended only after the position check, because variants repeat kinds and would break the
    // match between index and enum value.
    for (NodeFixture& variant : size_variants()) {
        kinds.push_back(std::move(variant));
    }
    for (const NodeFixture& fixture : kinds) {
        SCOPED_TRACE(fixture.node.kind.debug_text());
        const NodeStorageRow row = fixture.row();
        // A copy per fixture, since the comb layout differs between nodes. The copy and the row
        // are made before the counter starts, so their own allocations are not measured.
        NodeConstructionInputs inputs = shared;
        inputs.comb_layout = fixture.construction.comb_layout;
        base_core::testing::CountAllocations counter;
        {
            const NodeStorage storage = NodeStorage::build_node(fixture.node, fixture.sample_rate,
                                                                1, fixture.values, inputs, row);
            // Read straight after the build, before the expectations, whose failure messages may
            // allocate.
            const auto counts = counter.counts();
            EXPECT_EQ(storage.state.kind, row.descriptor.kind);
            // Only the unit delay may hold the variant's first alternative. For other kinds, index
            // 0 would mean that their state was not put in place.
            EXPECT_EQ(storage.state.payload.index() == 0,
                      row.descriptor.kind == CompiledNodeKind::UnitDelay);
            // The totals include more than the kind's own state, so the message subtracts the rest
            // to make both figures comparable. With a total of 500, a kind state of 300 and 520
            // measured, the rest is 200 and it reports 300 planned, 320 built.
            EXPECT_EQ(counts.bytes, row.total.bytes)
                << fixture.node.kind.debug_text() << ": state planned " << row.kind_state.bytes
                << " bytes, built " << counts.bytes - (row.total.bytes - row.kind_state.bytes);
            EXPECT_EQ(counts.allocations, row.total.allocations)
                << fixture.node.kind.debug_text() << ": state planned "
                << row.kind_state.allocations << " allocations, built "
                << counts.allocations - (row.total.allocations - row.kind_state.allocations);
        }
        // The inner block has ended and destroyed the storage, while the counter outside it is
        // still running.
        const auto dropped = counter.counts();
        EXPECT_EQ(dropped.frees, dropped.allocations); // everything released with the state
    }
}

// The construction edge cases, one row each: the node, its authored changes and what its
// built state must hold.
TEST(NodeState, ConstructionEdgeCases) {
    const ProgramResources program = ProgramResources::create();
    // Node-wide slots come first, followed by one fixed-size group per partial, so partial 1, slot
    // 0 lies one whole group after partial 0, slot 0.
    const auto additive_slot = [](std::size_t partial, std::size_t k) {
        return ADDITIVE_NODE_SLOTS + PARTIAL_GROUP_SLOTS * partial + k;
    };
    struct Case {
        const char* name;
        NodeFixture fixture;
        // Each check reads the payload with std::get, which throws if the node was built with
        // another state type, so a wrong kind fails the test too.
        std::function<void(const NodeState&)> check;
    };
    // Makes a row for one authored rate. The rows expect NaN to become 1, not a range end, while
    // 100 is limited to 40 and -3 to 0.
    const auto lfo = [](double rate, float expected) {
        NodeFixture f = NodeFixture::of(NodeKind::lfo(LfoShape::Sine));
        f.set(0, rate);
        // The expected value is captured by copy because the check runs long after this call has
        // returned.
        return Case{"LFO rate", f, [expected](const NodeState& s) {
                        EXPECT_EQ(std::get<LfoNode>(s.payload).rate, expected);
                    }};
    };
    NodeFixture additive = NodeFixture::of(NodeKind::additive(2));
    // Each partial starts at the note phase times its ratio, wrapped to one cycle: 0.25 * 3 = 0.75
    // stays, and 0.25 * 5 = 1.25 wraps to 0.25.
    additive.set(5, 0.25).set(additive_slot(0, 0), 3.0).set(additive_slot(1, 0), 5.0);
    NodeFixture player = NodeFixture::of(NodeKind::sample_player(SampleId{0}));
    player.node.asset_resolved = true;
    // Only the node's rate changes. The shared sample stays at 48000 Hz, so the player must
    // advance 48000 / 96000 = 0.5 sample frames per output frame.
    player.sample_rate = 96000.0f;
    NodeFixture contour = NodeFixture::of(NodeKind::contour_envelope());
    // One value per kind of repair: NaN in slot 1 becomes 5, while 50000, 2 and -20 are pulled to
    // the limits 30000, 1 and -8.
    contour.set(1, NAN).set(5, 50000.0).set(4, 2.0).set(6, -20.0);
    NodeFixture slew = NodeFixture::of(NodeKind::slew(SlewMode::Linear));
    slew.set(0, -0.0).set(1, -0.0);
    NodeFixture noise = NodeFixture::of(NodeKind::noise());
    // Voice 3 of identity 77. The check expects both the stored seed and the running state to
    // equal it, so no draw may happen during construction.
    noise.seed = node_seed(3, 77);
    const Case cases[] = {
        lfo(NAN, 1.0f),
        lfo(100.0, 40.0f),
        lfo(-3.0, 0.0f),
        {"additive phases from the note start phase", additive,
         [](const NodeState& s) {
             const auto& partials = std::get<AdditiveNode>(s.payload).bank.partials;
             EXPECT_EQ(partials[0].phase, 0.75);
             EXPECT_EQ(partials[1].phase, 0.25);
         }},
        {"sample player at 96 kHz over a 48 kHz sample", player,
         [](const NodeState& s) {
             EXPECT_EQ(std::get<std::unique_ptr<SamplePlayerNode>>(s.payload)->player.rate_scale(),
                       0.5);
         }},
        {"contour stages sanitised", contour,
         [](const NodeState& s) {
             const auto& settings =
                 std::get<std::unique_ptr<ContourEnvelopeNode>>(s.payload)->envelope.settings;
             EXPECT_EQ(settings[1], 5.0f);
             EXPECT_EQ(settings[5], 30000.0f);
             EXPECT_EQ(settings[4], 1.0f);
             EXPECT_EQ(settings[6], -8.0f);
         }},
        {"slew negative zeros become positive", slew,
         [](const NodeState& s) {
             const Slew& law = std::get<SlewNode>(s.payload).slew;
             // Compares bits because -0.0 == 0.0 holds for floats: a negative zero has the pattern
             // 0x80000000 and would pass a plain float comparison.
             EXPECT_EQ(std::bit_cast<uint32_t>(law.rise), 0u);
             EXPECT_EQ(std::bit_cast<uint32_t>(law.fall), 0u);
         }},
        {"white noise starts from the node seed", noise,
         [](const NodeState& s) {
             const auto& white = std::get<WhiteNoiseState>(s.payload);
             EXPECT_EQ(white.seed, node_seed(3, 77));
             EXPECT_EQ(white.state, node_seed(3, 77));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The storage is a local of the loop body, so it outlives the check that reads its state.
        const NodeStorage storage = c.fixture.build(program.inputs());
        c.check(storage.state);
    }
}

// Covers 256 voices for four identities, including zero and the largest 32-bit value. Forcing the
// low bit merges two values that differ in that bit alone, so distinct seeds do not follow by
// themselves and are counted in a set.
TEST(NodeState, SeedsAreOddDistinctPerVoiceAndStable) {
    for (const uint32_t identity : {0u, 1u, 77u, 0xFFFFFFFFu}) {
        std::set<uint32_t> seen;
        for (uint32_t voice = 0; voice < 256; ++voice) {
            const uint32_t seed = node_seed(voice, identity);
            EXPECT_EQ(seed & 1u, 1u);
            EXPECT_EQ(seed, node_seed(voice, identity));
            seen.insert(seed);
        }
        EXPECT_EQ(seen.size(), 256u) << identity;
    }
    // Fixed values pin the formula, since changing it would change the noise of existing patches
    // even if the properties above still held.
    EXPECT_EQ(node_seed(0, 0), 0x9E3779B9u);
    // Unsigned arithmetic wraps at 32 bits: 2 * 0x9E3779B9 becomes 0x3C6EF372, the exclusive or
    // gives 0xB9853919, and the low bit is already set.
    EXPECT_EQ(node_seed(1, 1), ((2u * 0x9E3779B9u) ^ 0x85EBCA6Bu) | 1u);
}

using NodeStateDeathTest = ::testing::Test;

TEST(NodeStateDeathTest, CombNeedsItsPreparedLayout) {
    // In this style the child process runs the test again from its start up to the death
    // statement, instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    NodeFixture comb = NodeFixture::of(NodeKind::comb_resonator(20, {}));
    // The row can be planned without a prepared layout. It then supplies the correct values from
    // which the wrong ones are made.
    const NodeStorageRow row = comb.row();
    EXPECT_DEATH(comb.build(), "prepared comb layout"); // none given
    for (int field = 0; field < 4; ++field) {
        // Starts from a correct layout on each pass, so exactly one field is wrong and the death
        // can be put down to that field.
        CombLayout layout = comb_layout_of(row);
        switch (field) {
        case 0:
            layout.sample_rate = 96000.0;
            break;
        case 1:
            layout.capacity += 1;
            break;
        case 2:
            layout.bytes += 8;
            break;
        default:
            layout.minimum_frequency_hz = 21;
            // One above the 20 the node was created with, so even the smallest difference must be
            // refused.
            break;
        }
        comb.construction.comb_layout = layout;
        EXPECT_DEATH(comb.build(), "prepared comb layout") << field;
    }
    // The counterpart to the deaths above: the same fixture builds once the unaltered layout is
    // back, so the changed fields were the cause.
    comb.construction.comb_layout = comb_layout_of(row);
    EXPECT_EQ(comb.build().state.kind, CompiledNodeKind::CombResonator);
}

} // namespace

} // namespace modular_node_state_test
