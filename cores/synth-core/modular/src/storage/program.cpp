/*
 * Keeps a node's inputs beside a list of views built from them, and answers questions about a
 * whole program by scanning its nodes or reading its quality setting.
 */
#include "synth_core/modular/storage/program.hpp"

#include <utility>

namespace synth_core::modular::storage {

ProgramInputs::ProgramInputs(std::vector<ProgramInput> inputs) : inputs_(std::move(inputs)) {
    point_views();
}

// The views are rebuilt from this object's own inputs and not copied, so they don't refer to the
// other object's terms.
ProgramInputs::ProgramInputs(const ProgramInputs& other) : inputs_(other.inputs_) {
    point_views();
}

ProgramInputs& ProgramInputs::operator=(const ProgramInputs& other) {
    if (this != &other) {
        inputs_ = other.inputs_;
        point_views();
    }
    return *this;
}

// Has to run after each change to inputs_; view i then describes input i.
void ProgramInputs::point_views() {
    views_.clear();
    views_.reserve(inputs_.size());
    for (const ProgramInput& input : inputs_) {
        views_.push_back({input.terms, input.default_kind, input.default_argument});
    }
}

bool ModularProgram::has_phase_source() const noexcept {
    for (const ProgramNode& node : nodes) {
        if (node.compiled.laws.source_law != patch::PhaseSourceLaw::LegacyPoint) {
            return true;
        }
    }
    return false;
}

bool ModularProgram::has_staged_node() const noexcept {
    for (const ProgramNode& node : nodes) {
        if (node.compiled.laws.source_law == patch::PhaseSourceLaw::Moment20) {
            return true;
        }
    }
    return false;
}

uint32_t ModularProgram::quality_factor() const noexcept {
    // Any quality above 1 gives a factor of 4.
    return quality == 0 ? 1 : quality == 1 ? 2 : 4;
}

float ModularProgram::latency() const noexcept {
    const float base = quality == 0 ? 0.0f : quality == 1 ? 19.0f : 24.5f;
    if (!latency_count.has_value()) {
        return base;
    }
    // With quality 1 and a count of 16 this is 19 + 16 * 0.03125 / 2 = 19.25.
    return base +
           static_cast<float>(*latency_count) * 0.03125f / static_cast<float>(quality_factor());
}

} // namespace synth_core::modular::storage
