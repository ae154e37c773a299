/*
 * Builds modular programs and ready-made mapping installs by hand. sine_vca_program assembles a
 * small program with one macro route, and add_silent_modulation gives a node a modulation plan
 * that adds zero. MappingFixture::prepare takes such a program as the successor of an instrument's
 * current one, plans both at the same rate and voice count, builds the overlays for each voice of
 * each bank and claims pool space where the instrument has a reservation. Broken preconditions
 * stop at base_core::check.
 */
#include "synth_core/testing/mapping_fixture.hpp"

#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/nodes/modulation/overlay.hpp"
#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/program_fixture.hpp"
#include "synth_core/testing/voice_fixture.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace synth_core::testing {

namespace {

using dsp_core::memory::StorageSize;

// The overlays of one voice at `targets` as `program`'s plan sizes them.
StorageSize overlay_size(const modular::storage::VoiceStoragePlan& plan,
                         const std::vector<uint64_t>& targets) {
    StorageSize size;
    // Targets are counted as listed, so a repeated target is charged twice. That matches prepare,
    // which builds one overlay per listed entry.
    for (const uint64_t t : targets) {
        // The range test has to come first, since it guards the row lookup. A node may also lie in
        // range and still have no row in the plan.
        base_core::check(t < plan.rows.size() && plan.rows[t].has_value(), "fixture target row");
        size.bytes += plan.rows[t]->modulation.size.bytes;
        size.allocations += plan.rows[t]->modulation.size.allocations;
    }
    return size;
}

} // namespace

modular::storage::ModularProgram sine_vca_program(float depth) {
    using modular::patch::NodeKind;
    using modular::patch::ParameterValue;
    // Slot 0 starts at 0 here, while the macro below is held at 1 and carries a single route with
    // the given depth.
    NodeFixture vca = NodeFixture::of(NodeKind::vca()).set(0, 0.0).set(1, 1.0);
    vca.node.input_count = 2;
    vca.node.output_count = 1;
    ProgramFixture f = ProgramFixture::of(
        {NodeFixture::oscillator(modular::patch::Waveform::Sine, 0), vca, output_node_fixture()});
    // Numbers here are row positions counted from 0, unlike document ids: 0 is the oscillator, 1
    // the VCA and 2 the output. The VCA goes to both output inputs.
    f.default_source(0, 0, modular::nodes::DefaultSource::Frequency)
        .connect(0, 0, 1, 0)
        .connect(1, 0, 2, 0)
        .connect(1, 0, 2, 1);
    modular::storage::ModularProgram& p = f.program;
    p.voice.envelope = {1.0f, 1.0f, 1.0f, 100.0f};
    p.voice.gain = 0.5f;
    p.voice.velocity_amount = 0.0f;
    for (std::size_t key = 0; key < p.key_frequencies.size(); ++key) {
        // Equal temperament around key 69 at 440 Hz: key 81 gives 440 * 2^(12/12) = 880 and key 57
        // gives 220. The cast comes before the subtraction because key is unsigned and would wrap
        // below 69.
        p.key_frequencies[key] = 440.0 * std::exp2((static_cast<double>(key) - 69.0) / 12.0);
    }
    p.macros = {{ParameterValue::binary32(1.0f), 0, {{ParameterValue::binary32(depth), 1, 0}}, 1}};
    return f.finish(2).program;
}

// Replaces the node's whole modulation plan, so earlier modulation on it is dropped.
void add_silent_modulation(modular::storage::ModularProgram& program, std::size_t node,
                           std::vector<uint32_t> slots) {
    base_core::check(node < program.nodes.size(), "fixture modulated node");
    modular::nodes::CompiledNode& compiled = program.nodes[node].compiled;
    modular::nodes::ModulationPlan plan;
    for (const uint32_t slot : slots) {
        // Each slot refers to expression 0, so all the slots share the one expression pushed
        // below.
        plan.direct.push_back({slot, 0});
    }
    modular::nodes::ModulationExpression silent;
    // With a scale of zero the term adds nothing for a finite source, yet the modulation path
    // still has a real source to read.
    silent.term.scale = 0.0;
    silent.term.source = program.nodes[0].compiled.output_offset;
    plan.expressions.push_back(silent);
    plan.source_count = 1;
    compiled.modulation = std::move(plan);
    // These counts describe the plan just moved away and must agree with it: one direct target per
    // slot, one expression.
    compiled.direct_targets = slots.size();
    compiled.expressions = 1;
}

std::unique_ptr<modular::host::MappingInstall>
MappingFixture::prepare(const modular::host::ModularInstrument& instrument,
                        modular::storage::ModularProgram next, std::vector<uint64_t> targets,
                        bool staged) {
    using Program = dsp_core::memory::Shared<modular::storage::ModularProgram>;
    auto record = std::make_unique<modular::host::MappingInstall>();
    const float rate = instrument.sample_rate();
    const uint64_t voices = instrument.voice_count();
    const auto old_recipe =
        modular::storage::StorageRecipe::build(*instrument.program(), rate, voices, false);
    // Planned from next before it is moved into the shared program below; after that move, next
    // must not be read.
    const auto new_recipe = modular::storage::StorageRecipe::build(next, rate, voices, false);
    base_core::check(old_recipe.has_value() && new_recipe.has_value(), "fixture programs plan");
    const modular::storage::VoiceStoragePlan& plan = new_recipe->plan;

    // Taken as an address, where the new program is shared by cloning, so this does not keep the
    // old program alive.
    record->old_program = &*instrument.program();
    record->new_program = Program::create(std::nullopt, std::move(next));
    const modular::storage::ModularProgram& program = *record->new_program;
    record->targets = targets;
    record->voices_per_bank = voices;
    record->sample_rate = rate;
    record->staged = staged;
    record->live_program = record->new_program.clone();
    if (staged) {
        record->staged_program = record->new_program.clone();
    }
    // New overlays are sized by the new plan and retired ones by the old plan, so each target
    // needs a row in both or the check in overlay_size fails.
    const StorageSize one_voice = overlay_size(plan, targets);
    const StorageSize retired_voice = overlay_size(old_recipe->plan, targets);
    // Both sizes cover one bank. With 8 voices and 100 bytes a voice this is 800, and the claim
    // below multiplies by the number of banks.
    record->new_size = {one_voice.bytes * voices, one_voice.allocations * voices};
    record->retired_size = {retired_voice.bytes * voices, retired_voice.allocations * voices};

    const uint64_t banks = record->banks();
    record->voice_elements.reserve(banks * voices);
    for (uint64_t i = 0; i < banks * voices; ++i) {
        modular::runtime::VoiceMappingElement element;
        element.program = record->new_program.clone();
        for (const uint64_t t : targets) {
            const auto& row = program.nodes[t].compiled;
            // Overlays are pushed in the order of targets, so entry i of an element belongs to
            // targets[i].
            element.overlays.push_back(modular::nodes::EffectiveOverlay::build(
                row.modulation, modular::nodes::parameter_catalog(row.kind), plan.internal_rate,
                plan.rows[t]->modulation));
        }
        record->voice_elements.push_back(std::move(element));
    }

    // An instrument without a reservation leaves the record's claims and pool as they were
    // constructed.
    if (const dsp_core::memory::Reservation* live = instrument.reservation()) {
        const dsp_core::memory::ResourcePool& pool = live->pool();
        auto claim =
            pool.reserve({record->new_size.bytes * banks, record->new_size.allocations * banks});
        // The two retired claims start with an empty request, so only the mapping claim asks the
        // pool for the new overlays' space.
        auto retired = pool.reserve({});
        auto staged_retired = pool.reserve({});
        base_core::check(claim.has_value() && retired.has_value() && staged_retired.has_value(),
                         "fixture claims fit the pool");
        record->mapping_claim = std::move(*claim);
        record->retired_claim = std::move(*retired);
        record->staged_retired_claim = std::move(*staged_retired);
        record->pool = pool;
    }
    return record;
}

} // namespace synth_core::testing
