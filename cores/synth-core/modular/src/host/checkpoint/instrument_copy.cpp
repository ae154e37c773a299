/*
 * Copies the running state of one instrument into another instance that shares its program and
 * resources. Everything that can refuse the copy is tested before the first write, so a refusal
 * leaves the destination as it was. After that the voices, both parameter matrices and the
 * instrument-level controls are overwritten without a further way back.
 */
#include "synth_core/modular/host/instrument/modular_instrument.hpp"

#include "synth_core/modular/voice/pool/checkpoint.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bit>
#include <variant>

// The checkpoint copy of a whole modular instrument from another instance of its program.
namespace synth_core::modular::host {

namespace {

// Same row count, and row by row the same precision and length.
bool same_shape(const storage::ParameterMatrix& a, const storage::ParameterMatrix& b) noexcept {
    if (a.rows.size() != b.rows.size()) {
        return false;
    }
    // Equal row counts are established above, so indexing b with a's count stays in range.
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        if (a.rows[i].precision() != b.rows[i].precision() ||
            a.rows[i].size() != b.rows[i].size()) {
            return false;
        }
    }
    return true;
}

// Requires that same_shape has accepted the pair: the values go into the destination's existing
// rows, which are neither resized nor checked for length here.
void copy_values(storage::ParameterMatrix& destination,
                 const storage::ParameterMatrix& source) noexcept {
    for (std::size_t i = 0; i < destination.rows.size(); ++i) {
        auto& to = destination.rows[i].values;
        const auto& from = source.rows[i].values;
        // Both variants must hold the same alternative, or the std::get below would throw inside a
        // noexcept function.
        base_core::check(to.index() == from.index(), "admitted parameter domain");
        std::visit(
            [&from](auto& values) {
                const auto& given = std::get<std::decay_t<decltype(values)>>(from);
                std::copy(given.begin(), given.end(), values.begin());
            },
            to);
    }
}

} // namespace

nodes::CheckpointCopy
ModularInstrument::copy_checkpoint_from(const ModularInstrument& source) noexcept {
    // The rate is compared by bits, so equality means the identical float, and voices are compared
    // last.
    if (!program_.same_block(source.program_) ||
        !resources_.owner.same_block(source.resources_.owner) ||
        std::bit_cast<uint32_t>(sample_rate_) != std::bit_cast<uint32_t>(source.sample_rate_) ||
        !same_shape(authored_, source.authored_) || !same_shape(effective_, source.effective_) ||
        !voices_->same_topology(*source.voices_)) {
        return nodes::CheckpointCopy::Refused;
    }
    voices_->copy_checkpoint_from(*source.voices_);
    copy_values(authored_, source.authored_);
    copy_values(effective_, source.effective_);
    transport_ = source.transport_;
    has_musical_clock_ = source.has_musical_clock_;
    macros_ = source.macros_;
    voice_controls_ = source.voice_controls_;
    expression_ = source.expression_;
    tuning_ = source.tuning_;
    control_memory_ = source.control_memory_;
    return nodes::CheckpointCopy::Copied;
}

} // namespace synth_core::modular::host
