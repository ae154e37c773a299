/*
 * Holds the single-precision FM operator, the wavetable node and the frame source behind the
 * wavetable's moment law. The FM operator and the point wavetable share one pattern: resolve a
 * frequency, clamp it to 0.45 of the sample rate, step a binary64 phase and read at the phase from
 * before the step. Laws that need reconstruction hand the work to a source object built from
 * prepared tables instead. The phase helpers defined here also serve the binary64 operator and the
 * building of node state.
 */
#include "synth_core/modular/nodes/sources/source.hpp"

#include "synth_core/modular/nodes/sources/reconstructed_frame_source.hpp"

#include "synth_core/modular/nodes/resources/prepared_resources.hpp"
#include "synth_core/modular/sync/laws/wave.hpp"
#include "synth_core/proven/phase_reconstruction/source/oscillator_source.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"

#include "base_core/check.hpp"

#include "base_core/numbers.hpp"
#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth_core::modular::nodes {

namespace {

using phase_reconstruction::GeometryHandle;
using phase_reconstruction::WavetablePreparationFailure;

using base_core::TWO_PI;

// The check rules out a NaN or negative rate, which would give std::clamp a lower bound above the
// upper one or no order at all. At 48000 Hz the result stays within about 21600 Hz either way;
// negative frequencies are kept and run the phase backwards.
float clamped_frequency(float frequency, float sample_rate) noexcept {
    base_core::check(!std::isnan(sample_rate) && sample_rate >= 0.0f,
                     "frequency clamp needs a non-negative sample rate");
    const float limit = 0.45f * sample_rate;
    return std::clamp(frequency, -limit, limit);
}

} // namespace

// The callers here clamp the frequency first, so one increment moves the phase by at most about
// 0.45 of a cycle in either direction.
double wrap_phase_step(double phase, double increment) noexcept {
    return phase_reconstruction::wrap_step(phase + increment);
}

// Start phases may lie many cycles away, unlike the result of a single step, so they go through
// the wave law's own wrap. Creation, restart and the additive partials use this same function and
// so agree on where a given start lands.
double start_phase_of(double phase) noexcept {
    return sync::laws::wave::wrap(phase);
}

// --- FM operator ------------------------------------------------------------------------

FmOperatorNode FmOperatorNode::new_binary32(uint8_t law, float start_phase, float sample_rate,
                                            const PreparedResources* resources) {
    FmOperatorNode node;
    node.law = law;
    node.sample_rate = sample_rate;
    if (law == 0) {
        node.phase = start_phase_of(start_phase);
    } else if (law == 1) {
        // Only law 1 needs the prepared resources; law 0 may be built with a null pointer. The
        // tables are cloned, so the source holds a handle of its own.
        base_core::check(resources != nullptr && !resources->tables.is_null(),
                         "prepared reconstructed phase source plan");
        node.source = std::make_unique<phase_reconstruction::PhaseSource>(
            phase_reconstruction::PhaseSource::create(sample_rate, start_phase,
                                                      resources->tables.clone()));
    } else {
        // Law 2, the moment law, is accepted by WavetableNode::new_moment alone, so it ends the
        // program here.
        base_core::fail_check("compiler restricts Moment20 to wavetables");
    }
    return node;
}

float FmOperatorNode::render_binary32(std::span<const float> inputs, std::span<const float> values,
                                      float sample_rate) noexcept {
    base_core::check(inputs.size() >= 4 && values.size() >= 5,
                     "FM operator needs four inputs and five control values");
    const float f =
        clamped_frequency(tuning::resolve_frequency(cache, inputs, values), sample_rate);
    // The modulation is in radians, since it is added after the phase has been multiplied by two
    // pi. It is computed in binary64 even though its factors are floats.
    const double modulation = static_cast<double>(inputs[3]) * static_cast<double>(values[4]);
    if (source != nullptr) {
        const phase_reconstruction::SourceControls controls{
            .phase_modulation = modulation, .frequency = f, .level = values[3], .position = 0.0f};
        return static_cast<float>(
            phase_reconstruction::OscillatorSource::render_block(*source, controls));
    }
    const double before = phase;
    // The accumulator stays in binary64 because it is summed once per sample and float rounding
    // would build up in it. The rate comes from the argument, not from the node's stored one.
    phase = wrap_phase_step(phase, static_cast<double>(f) / static_cast<double>(sample_rate));
    return values[3] * static_cast<float>(std::sin(TWO_PI * before + modulation));
}

// With a source present the node's own phase is never read by rendering, so only the source is
// restarted.
void FmOperatorNode::restart(double start_phase) noexcept {
    if (source != nullptr) {
        source->restart(start_phase);
    } else {
        phase = start_phase_of(start_phase);
    }
}

// --- moment source ----------------------------------------------------------------------

float ReconstructedFrameSource::source_rate() const noexcept {
    return source_.source.phase.rate;
}

// The bank slot holds either a geometry or a preparation failure. A failed bank has no rate, so a
// NaN stands for it, which compares unequal to any rate.
double ReconstructedFrameSource::bank_rate() const noexcept {
    const auto* geometry = std::get_if<GeometryHandle>(&source_.bank);
    return geometry != nullptr ? geometry->get().rate : std::nan("");
}

std::optional<WavetablePreparationFailure> ReconstructedFrameSource::bank_failure() const noexcept {
    if (const auto* failure = std::get_if<WavetablePreparationFailure>(&source_.bank)) {
        return *failure;
    }
    return std::nullopt;
}

// Needs a bank slot that holds a geometry: std::get would throw on a failure, and in a noexcept
// function that ends the program. bank_failure tells beforehand which of the two is there.
std::expected<MomentFrame, phase_reconstruction::ReconstructionError>
ReconstructedFrameSource::render_frame(
    const phase_reconstruction::SourceControls& controls) noexcept {
    const auto& geometry = std::get<GeometryHandle>(source_.bank).get();
    const auto frame = phase_reconstruction::ReconstructedSource::render_block(
        source_.source, controls, source_.budget, geometry);
    if (!frame) {
        return std::unexpected(frame.error());
    }
    // The block is computed first and committed only on success, so an error returns without
    // committing a frame to the source.
    phase_reconstruction::ReconstructedSource::commit(source_.source, *frame);
    return MomentFrame{frame->y, frame->work};
}

void ReconstructedFrameSource::restart(double start_phase) noexcept {
    source_.source.restart(start_phase);
}

// Copies the running state of the phase source only; bank and budget stay as they were built. The
// dynamic_cast gives null when the other object is of a different class, and the check stops the
// program then.
void ReconstructedFrameSource::copy_checkpoint_from(const MomentFrameSource& other) noexcept {
    const auto* twin = dynamic_cast<const ReconstructedFrameSource*>(&other);
    base_core::check(twin != nullptr, "checkpoint program binds source law");
    source_.source.copy_state_from(twin->source_.source);
}

// --- wavetable --------------------------------------------------------------------------

std::variant<WavetableNode, MomentWavetableState>
WavetableNode::new_moment(WavetableBankHandle bank, float start_phase, uint8_t law,
                          float sample_rate, const PreparedResources* resources,
                          const TemplateItem* item) {
    // The point law needs only the bank and returns before any prepared resource or template item
    // is looked at, so those may be null.
    if (law == 0) {
        base_core::check(bank != nullptr, "wavetable bank");
        return WavetableNode{std::move(bank), start_phase_of(start_phase), {}};
    }
    base_core::check(law == 2, "compiler restricts Reconstructed20 to FM");
    base_core::check(resources != nullptr && !resources->tables.is_null(),
                     "prepared source reconstruction");
    base_core::check(!resources->prefilter.is_null(), "prepared moment prefilter");
    base_core::check(item != nullptr && item->tag() != TemplateItem::ABSENT,
                     "compiled moment bank");
    // The slot starts with the item's failure code and is replaced by the geometry only if the
    // item is bound. An unbound item therefore does not stop the build: its failure is stored and
    // can be read through bank_failure.
    std::variant<GeometryHandle, WavetablePreparationFailure> slot = item->code();
    if (item->tag() != TemplateItem::UNBOUND) {
        slot = item->geometry().clone();
    }
    phase_reconstruction::ReconstructedSource source{
        phase_reconstruction::MomentPhaseSource::create(sample_rate, start_phase,
                                                        resources->tables.clone(),
                                                        resources->prefilter.clone(), true),
        std::move(slot), phase_reconstruction::MixtureBudget::moment20()};
    bank.reset(); // the moment path does not read the point bank
    return MomentWavetableState{{}, std::make_unique<ReconstructedFrameSource>(std::move(source))};
}

float WavetableNode::render(std::span<const float> inputs, std::span<const float> values,
                            float sample_rate) noexcept {
    base_core::check(inputs.size() >= 5 && values.size() >= 8,
                     "wavetable needs five inputs and eight control values");
    const float f =
        clamped_frequency(tuning::resolve_frequency(cache, inputs, values), sample_rate);
    const double before = phase;
    phase = wrap_phase_step(phase, static_cast<double>(f) / static_cast<double>(sample_rate));
    // The modulation is given in radians and the read phase in cycles, hence the division. With a
    // depth of 1 an input of pi moves the read point by half a cycle. The offset goes into the
    // read phase only, so it does not accumulate.
    const double read_phase =
        before + static_cast<double>(values[7]) * static_cast<double>(inputs[3]) / TWO_PI;
    const float position = values[4] + inputs[4];
    return bank->read(read_phase, position, f, sample_rate) * values[3];
}

} // namespace synth_core::modular::nodes
