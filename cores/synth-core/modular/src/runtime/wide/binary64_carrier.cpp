/*
 * Allocates a voice's binary64 working storage from its compiled program and storage plan. The
 * plan's signal and input counts are checked against the program before anything is allocated,
 * after which the buffers start at zero and the pitch state is built from the compiled voice mode.
 */
#include "synth_core/modular/runtime/wide/binary64_carrier.hpp"

#include "synth_core/modular/runtime/wide/transport.hpp"
#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

namespace synth_core::modular::runtime {

// A voice's plan counts these records at their sizes.
static_assert(sizeof(WideCarrier) == storage::WIDE_CARRIER_BYTES);
static_assert(sizeof(WideGlide) == storage::WIDE_MONO_BYTES);

std::unique_ptr<WideCarrier> WideCarrier::create(const storage::ModularProgram& program,
                                                 const storage::VoiceStoragePlan& plan,
                                                 float graph_rate) {
    base_core::check(program.wide_carrier, "compiled wide carrier domain");
    base_core::check(plan.wide_shape.has_value(), "planned wide carrier");
    const storage::WideCarrierShape& shape = *plan.wide_shape;
    base_core::check(shape.signals == program.carrier_signals, "planned wide signal count");
    base_core::check(shape.inputs == program.carrier_inputs, "planned wide input count");
    std::optional<WideHistory> history;
    // A planned ring length of 0 leaves the history empty, and the timed epoch checks for a
    // history before it runs. Otherwise create_ring compares the planned length with the program's
    // timing entries.
    if (shape.ring > 0) {
        base_core::check(program.transport.has_value(), "wide timing plan");
        base_core::check(program.timing.has_value(), "wide timing plan");
        history = WideTransport::create_ring(*program.transport, program.timing->entries,
                                             shape.ring, shape.section);
    }
    // The initialisers are positional. The two float buffers are the ones the epoch hands to node
    // rendering next to the double signals.
    auto carrier = std::make_unique<WideCarrier>(WideCarrier{
        std::vector<double>(shape.signals, 0.0), std::vector<double>(shape.inputs, 0.0),
        std::vector<float>(shape.inputs, 0.0f), std::vector<float>(shape.binary32_outputs, 0.0f),
        std::move(history), WidePitch::create(graph_rate, program.compiled_voice_mode)});
    return carrier;
}

} // namespace synth_core::modular::runtime
