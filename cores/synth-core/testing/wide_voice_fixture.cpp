/*
 * Builds voices for tests that need a wide carrier attached. planned_wide_voice computes a storage
 * plan for the program, builds one node storage per program node, creates the carrier from the
 * same plan and hands everything to assembled_wide_voice. That function fills in the ModularVoice
 * fields by hand, taking over the nodes and the carrier.
 */
#include "synth_core/testing/wide_voice_fixture.hpp"

#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/check.hpp"

namespace synth_core::testing {

using modular::runtime::ModularVoice;
using modular::storage::ModularProgram;

ModularVoice assembled_wide_voice(const ModularProgram& program,
                                  std::vector<modular::nodes::NodeStorage> nodes,
                                  std::unique_ptr<modular::runtime::WideCarrier> carrier,
                                  float graph_rate) {
    ModularVoice voice;
    voice.program = dsp_core::memory::Shared<ModularProgram>::create(std::nullopt, program);
    voice.nodes = std::move(nodes);
    voice.performance = modular::performance::PerformanceSignals::create(graph_rate);
    // Set whatever carrier is passed, so a null carrier would still leave the voice marked as wide
    // carried.
    voice.performance.wide_carried = true;
    voice.pitch_offset_smoother =
        filter_core::smoothing::SmoothedParameter::create(0.0, 5.0, graph_rate);
    voice.pitch_offset_active = false;
    voice.graph_rate = graph_rate;
    voice.transport.sample_rate = graph_rate;
    voice.wide_carrier = std::move(carrier);
    return voice;
}

ModularVoice planned_wide_voice(const ModularProgram& program) {
    const auto plan = modular::storage::VoiceStoragePlan::compute(
        program, 48000.0f, 1, modular::patch::VoiceMode{modular::patch::VoiceMode::Polyphonic{}});
    // The plan is dereferenced from here on, so a program that cannot be planned has to stop here.
    base_core::check(plan.has_value(), "fixture program must plan");
    std::vector<modular::nodes::NodeStorage> nodes;
    for (const auto& node : program.nodes) {
        NodeFixture fixture;
        fixture.node = node.compiled;
        fixture.values = node.values;
        // Nodes, carrier and voice share the plan's internal rate, not the 48000 requested above,
        // so they agree if the two differ.
        fixture.sample_rate = plan->internal_rate;
        fixture.precise_control = program.precise_control;
        nodes.push_back(fixture.build());
    }
    auto carrier = modular::runtime::WideCarrier::create(program, *plan, plan->internal_rate);
    return assembled_wide_voice(program, std::move(nodes), std::move(carrier), plan->internal_rate);
}

} // namespace synth_core::testing
