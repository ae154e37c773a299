/*
 * Builds and renders the FM operator in binary64. Creation picks one of two laws: law 0 keeps a
 * bare phase in the node, law 1 gives the node a reconstructed phase source made from prepared
 * tables. Rendering resolves and clamps the frequency, then takes the path that creation set up,
 * told apart by whether the source pointer is set. The sample rate is kept from creation, so
 * rendering takes none.
 */
#include "synth_core/modular/nodes/resources/prepared_resources.hpp"
#include "synth_core/modular/nodes/sources/source.hpp"
#include "synth_core/proven/phase_reconstruction/source/oscillator_source.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

// The binary64 FM operator ("native FM"): the operator's law in binary64 throughout, with
// its own rate.
namespace synth_core::modular::nodes {

FmOperatorNode FmOperatorNode::create(float sample_rate, double start_phase, uint8_t law,
                                      const PreparedResources* resources) {
    // A NaN or infinite start phase becomes 0, so that it reaches neither the stored phase nor the
    // source.
    const double start = std::isfinite(start_phase) ? start_phase : 0.0;
    FmOperatorNode node;
    node.law = law;
    node.sample_rate = sample_rate;
    if (law == 0) {
        node.phase = start_phase_of(start);
    } else if (law == 1) {
        base_core::check(resources != nullptr && !resources->tables.is_null(),
                         "prepared native FM reconstruction plan");
        node.source = std::make_unique<phase_reconstruction::PhaseSource>(
            phase_reconstruction::PhaseSource::create(sample_rate, start,
                                                      resources->tables.clone()));
    } else {
        base_core::fail_check("native FM does not grant Moment20");
    }
    return node;
}

double FmOperatorNode::render_binary64(std::span<const double> inputs,
                                       std::span<const double> values) noexcept {
    base_core::check(inputs.size() >= 4 && values.size() >= 5,
                     "native FM needs four inputs and five control values");
    double f = cache64.frequency_binary64(inputs, values);
    // std::clamp cannot bound a NaN, so this has to come first. An infinite frequency also becomes
    // 440 Hz here instead of landing on the limit.
    if (!std::isfinite(f)) {
        f = 440.0;
    }
    const double rate = sample_rate;
    base_core::check(!std::isnan(rate) && rate >= 0.0,
                     "frequency clamp needs a non-negative sample rate");
    const double limit = 0.45 * rate;
    f = std::clamp(f, -limit, limit);
    const double modulation = inputs[3] * values[4];
    const double level = values[3];
    if (source != nullptr) {
        const phase_reconstruction::SourceControls64 controls{
            .frequency = f, .phase_modulation = modulation, .level = level, .position = 0.0};
        return phase_reconstruction::OscillatorSource::render_block_precise(*source, controls);
    }
    // The sine reads the phase from before the step, so the first sample after creation sounds at
    // the start phase itself.
    const double before = phase;
    phase = wrap_phase_step(phase, f / rate);
    return level * std::sin(2.0 * std::numbers::pi * before + modulation);
}

} // namespace synth_core::modular::nodes
