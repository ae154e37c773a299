/*
 * Builds, on request, a second instrument with the same program, values and bank shape, and keeps
 * it beside the first. Both enable calls go through admit_staged_storage, which plans the memory,
 * reserves it if the instrument itself holds a reservation, and only then creates the twin. Once
 * staged_ is set, further requests succeed without doing anything, and staged_render hands out the
 * instrument instead of null.
 */
#include "synth_core/modular/host/instrument/staged_storage.hpp"

#include "synth_core/modular/host/instrument/modular_instrument.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <span>
#include <utility>

// Staged storage: its admission against the instrument's pool, the frame twin it holds and
// the interface slots that give it out.
namespace synth_core::modular::host {

// Defaulted here, where ModularInstrument is a complete type, as destroying the twin requires.
StagedStorage::StagedStorage() = default;
StagedStorage::~StagedStorage() = default;

std::unique_ptr<ModularInstrument>
ModularInstrument::build_cold_twin(const storage::VoiceStoragePlan& plan) const {
    const storage::ModularProgram& p = *program_;
    const std::size_t nodes = p.nodes.size();
    // The span below reads one layout per node from the plan, so the counts have to agree before
    // it is formed.
    base_core::check(plan.node_count == nodes && authored_.rows.size() == nodes &&
                         effective_.rows.size() == nodes,
                     "cold twin columns follow their plan");
    const std::span<const storage::MatrixRowLayout> layouts(plan.layouts.data(), nodes);
    std::unique_ptr<ModularInstrument> twin(new ModularInstrument());
    twin->authored_ = storage::ParameterMatrix::copy_for_layout(layouts, nodes, authored_.rows);
    twin->effective_ = storage::ParameterMatrix::copy_for_layout(layouts, nodes, effective_.rows);
    twin->macros_ = macros_;
    twin->resources_ = resources_.clone_for_twin({nodes, nodes, p.templates.size()});
    twin->program_ = program_.clone();
    // The matrices, macros, resources and program are in place before from_parts runs on the twin.
    // The state is copied last, once the twin has been set up from the plan.
    twin->from_parts(plan);
    base_core::check(twin->copy_checkpoint_from(*this) == nodes::CheckpointCopy::Copied,
                     "cold twin uses its owner's exact resources");
    return twin;
}

void ModularInstrument::create_staged_storage(const storage::VoiceStoragePlan& plan) {
    if (staged_ != nullptr) {
        return;
    }
    auto storage = std::make_unique<StagedStorage>();
    storage->twin = build_cold_twin(plan);
    storage->block_transport = transport_;
    // Assigned last, so staged_ never points at storage that still lacks its twin or transport.
    staged_ = std::move(storage);
}

// On a refused reservation the error is returned before anything is built, and the instrument
// stays as it was.
std::expected<void, dsp_core::memory::ResourceError> ModularInstrument::admit_staged_storage() {
    if (staged_ != nullptr) {
        return {};
    }
    // The frame twin's plan for the bank as it plays now.
    const storage::ModularProgram& p = *program_;
    patch::VoiceMode mode{patch::VoiceMode::Polyphonic{}};
    if (const auto* mono = voices_->monophonic()) {
        // The configuration comes from the live bank rather than from the program, since a
        // settings update can have changed the glide since the instrument was built.
        mode.value = patch::VoiceMode::Monophonic{mono->config()};
    }
    const auto plan = storage::VoiceStoragePlan::compute(p, sample_rate_, voice_count(), mode);
    base_core::check(plan.has_value(), "an existing instrument retains its validated layout");
    std::optional<dsp_core::memory::Reservation> credit;
    // An instrument without a reservation of its own takes no credit, and staged_reservation_ then
    // stays empty.
    if (reservation_.has_value()) {
        auto reserved = reservation_->pool().reserve(plan->cold_twin);
        if (!reserved) {
            return std::unexpected(reserved.error());
        }
        credit = std::move(*reserved);
    }
    create_staged_storage(*plan);
    // Without staged storage there was no staged credit either.
    staged_reservation_ = std::move(credit);
    return {};
}

// Here a refused admission fails the check; try_enable_staged_storage returns it to the caller as
// an error instead.
bool ModularInstrument::enable_staged_storage() {
    base_core::check(admit_staged_storage().has_value(), "modular staged storage must be admitted");
    return true;
}

std::expected<bool, instrument::AdmissionError> ModularInstrument::try_enable_staged_storage() {
    if (auto admitted = admit_staged_storage(); !admitted) {
        return std::unexpected(instrument::AdmissionError::from(admitted.error()));
    }
    return true;
}

instrument::StagedBlockRender* ModularInstrument::staged_render() {
    return staged_ != nullptr ? this : nullptr;
}

} // namespace synth_core::modular::host
