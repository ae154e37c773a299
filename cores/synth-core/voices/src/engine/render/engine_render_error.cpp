/*
 * Turns the variant cause of a render error into a numeric kind and a short text. Both visits list
 * the alternatives one by one without a catch-all, so a new cause has to be given a kind and a
 * text here.
 */
#include "synth_core/voices/engine/render/engine_render_error.hpp"

#include "base_core/overloaded.hpp"

#include <sstream>

namespace synth_core::engine::render {

uint8_t EngineRenderError::kind() const noexcept {
    // A visit needs one common return type from its handlers, so the render_error constants must
    // share a type.
    return std::visit(
        base_core::Overloaded{
            [](const Phase&) { return render_error::PHASE; },
            [](const WavetablePreparation&) { return render_error::WAVETABLE_PREPARATION; },
            [](const NonfiniteSample&) { return render_error::NONFINITE_SAMPLE; },
            [](const WorkOverflow&) { return render_error::WORK_OVERFLOW; },
            [](const SourceRejected&) { return render_error::SOURCE_REJECTED; },
            [](const SourceProgram&) { return render_error::SOURCE_PROGRAM; },
        },
        cause);
}

std::string EngineRenderError::message() const {
    std::ostringstream out;
    std::visit(base_core::Overloaded{
                   [&](const Phase& phase) { out << "Phase(" << phase.error << ")"; },
                   [&](const WavetablePreparation& preparation) {
                       // The stored reason is converted to its enumeration before streaming, so
                       // the text follows that type's stream output. Besides the phase error, this
                       // is the only cause that prints a detail.
                       out << "WavetablePreparation("
                           << static_cast<phase_reconstruction::WavetablePreparationFailure>(
                                  preparation.reason)
                           << ")";
                   },
                   [&](const NonfiniteSample&) { out << "NonfiniteSample"; },
                   [&](const WorkOverflow&) { out << "WorkOverflow"; },
                   [&](const SourceRejected&) { out << "SourceRejected"; },
                   [&](const SourceProgram&) { out << "SourceProgram"; },
               },
               cause);
    return out.str();
}

} // namespace synth_core::engine::render
