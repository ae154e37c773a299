/*
 * Exchanges the program and the per-voice overlays of an instrument for prepared ones while its
 * banks and voices stay in place. The request overloads match pointers and forward to the record
 * overloads. preflight_mapping tests the record against the live bank, the staged twin, the
 * control updates, the settings and the credits, and changes nothing. install_mapping repeats
 * those tests, then changes voices and program handles, credits, controls, settings and effective
 * values in that order. Once the tests pass, a failing step is a broken invariant and no longer an
 * error return.
 */
#include "synth_core/modular/host/instrument/staged_storage.hpp"
#include "synth_core/modular/host/mapping/mapping_install.hpp"

#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"
#include "base_core/overloaded.hpp"

#include "base_core/arith.hpp"
#include <algorithm>
#include <bit>
#include <cmath>
#include <variant>

namespace synth_core::instrument {

// Takes ownership of the record. A null pointer is accepted here and refused later by
// install_mapping.
MappingInstallData::MappingInstallData(
    std::unique_ptr<modular::host::MappingInstall> prepared) noexcept
    : record(std::move(prepared)) {}
// These members are defined where MappingInstall is a complete type, which unique_ptr needs in
// order to destroy the record.
MappingInstallData::MappingInstallData() noexcept = default;
MappingInstallData::MappingInstallData(MappingInstallData&&) noexcept = default;
MappingInstallData& MappingInstallData::operator=(MappingInstallData&&) noexcept = default;
MappingInstallData::~MappingInstallData() = default;

} // namespace synth_core::instrument

namespace synth_core::modular::host {

namespace {

using instrument::MappingContinuationError;
using instrument::MappingContinuationFault;
using Outcome = std::expected<void, MappingContinuationError>;

Outcome refuse(MappingContinuationFault fault) noexcept {
    return std::unexpected(MappingContinuationError{fault});
}

using base_core::same_bits;

// The elements of bank `bank_index`; a slice past the list is a broken invariant.
std::span<const runtime::VoiceMappingElement> bank_elements(const MappingInstall& record,
                                                            uint64_t bank_index) noexcept {
    const uint64_t count = record.voices_per_bank;
    uint64_t first = 0;
    uint64_t end = 0;
    // Elements lie bank after bank. With 8 voices per bank, bank 1 covers elements 8 to 15 and
    // needs a list of at least 16. The tests are chained so that `end` is computed only from a
    // `first` that did not overflow.
    const bool fits = !__builtin_mul_overflow(bank_index, count, &first) &&
                      !__builtin_add_overflow(first, count, &end) &&
                      end <= record.voice_elements.size();
    base_core::check(fits, "mapping elements of a bank within the record");
    return std::span<const runtime::VoiceMappingElement>(record.voice_elements)
        .subspan(first, count);
}

// The per-voice continuation test: the voice runs the old program and the element carries
// the new one, the voice shares the bank's prepared resources and rates, and every target's
// overlay fits its row on both sides.
bool matches_voice(const runtime::ModularVoice& voice, const runtime::VoiceMappingElement& element,
                   const MappingInstall& record,
                   const dsp_core::memory::Shared<std::monostate>& resources) noexcept {
    // Programs are compared by identity, not by content, so an equal copy of the old program is
    // refused. The null tests come first because the handle is dereferenced.
    if (voice.program.is_null() || &*voice.program != record.old_program ||
        element.program.is_null() || !element.program.same_block(record.new_program)) {
        return false;
    }
    if (!voice.resources.same_block(resources)) {
        return false;
    }
    const storage::ModularProgram& old_program = *voice.program;
    // At a sample rate of 48000 and a quality factor of 2 the graph rate must be 96000. The
    // comparison is bitwise, so the voice has to hold this very float product, without tolerance.
    const float graph_rate = record.sample_rate * static_cast<float>(old_program.quality_factor());
    if (!same_bits(voice.output_rate, record.sample_rate) ||
        !same_bits(voice.graph_rate, graph_rate) ||
        voice.nodes.size() != old_program.nodes.size()) {
        return false;
    }
    // The overlays belong to the targets by position, so the counts must agree before the two
    // lists are walked together.
    if (element.overlays.size() != record.targets.size()) {
        return false;
    }
    // The cursor is local to the call, so the walk over one voice leaves no position behind for
    // the next.
    runtime::TargetCursor cursor;
    return !runtime::targets_differ(voice, old_program, *record.new_program, record.targets,
                                    element.overlays, cursor);
}

// A parameter or macro update the new program can take as it stands.
bool control_fits(const storage::ModularProgram& program, const ModularUpdate& update) noexcept {
    // Values out of range are refused here, not clamped: for a parameter ranging from 0 to 10, 10
    // passes and 10.5 does not.
    const auto parameter = [&program](uint64_t address, double value, bool wide) {
        const patch::ParameterLocation location = patch::ParameterKey::locate(program, address);
        // The node index is tested even for a found location because it indexes the node list
        // below. A binary64 value is refused unless the program keeps its matrix in binary64.
        if (!location.found || location.node >= program.nodes.size() ||
            (wide && !program.matrix_binary64) || !std::isfinite(value)) {
            return false;
        }
        const auto catalog = nodes::parameter_catalog(program.nodes[location.node].compiled.kind);
        if (location.slot >= catalog.size()) {
            return false;
        }
        const nodes::ParameterDescriptor& d = catalog[location.slot];
        return double{d.minimum} <= value && value <= double{d.maximum};
    };
    // Macro values run from 0 to 1, both ends included. Their wide form depends on
    // mapping_binary64, a different flag from the one parameters use.
    const auto macro = [&program](uint32_t id, double value, bool wide) {
        if (!std::isfinite(value) || value < 0.0 || value > 1.0 ||
            (wide && !program.mapping_binary64)) {
            return false;
        }
        // A macro id the new program does not define is refused, even if the old program had it.
        return std::any_of(program.macros.begin(), program.macros.end(),
                           [id](const laws::Macro& m) { return m.id == id; });
    };
    // Binary32 values widen to double exactly, so one range test serves both precisions. Update
    // kinds other than parameters and macros reach the last lambda and are refused.
    return std::visit(
        base_core::Overloaded{
            [&](const update::Parameter32& p) {
                return parameter(p.address, double{p.value}, false);
            },
            [&](const update::Parameter64& p) { return parameter(p.address, p.value, true); },
            [&](const update::Macro32& m) { return macro(m.id, double{m.value}, false); },
            [&](const update::Macro64& m) { return macro(m.id, m.value, true); },
            [](const auto&) { return false; },
        },
        update.value);
}

} // namespace

// Answers whether one bank can take the record as it stands. It returns a plain bool, and the
// caller picks the fault, which differs between the live bank and the twin.
bool ModularInstrument::mapping_continues(const ModularInstrument& bank,
                                          const MappingInstall& record,
                                          uint64_t bank_index) noexcept {
    // Slicing stops on a list that is too short instead of returning false, so the caller has to
    // compare the element count first.
    const std::span<const runtime::VoiceMappingElement> elements =
        bank_elements(record, bank_index);
    // Only two program handles exist in the record, live for bank 0 and staged for bank 1, so a
    // higher index has nothing to install.
    if (bank.program_.is_null() || &*bank.program_ != record.old_program || bank_index > 1 ||
        record.new_program.is_null()) {
        return false;
    }
    const auto& handle = bank_index == 0 ? record.live_program : record.staged_program;
    // Each bank swaps in its own handle, but both handles must share the block of new_program, or
    // the banks would end up on different programs.
    if (!handle.has_value() || handle->is_null() || !handle->same_block(record.new_program)) {
        return false;
    }
    // Equal voice counts are what give each voice exactly one element in the slice.
    if (!same_bits(bank.sample_rate_, record.sample_rate) ||
        bank.voice_count() != record.voices_per_bank) {
        return false;
    }
    // The same storage shape: column counts and lengths, and the precisions the effective
    // values are derived in again.
    const storage::ModularProgram& old_program = *bank.program_;
    const storage::ModularProgram& next = *record.new_program;
    const std::size_t rows = next.nodes.size();
    // install_mapping resizes neither table, so the existing rows must already have the shape the
    // new program expects.
    if (bank.authored_.rows.size() != rows || bank.effective_.rows.size() != rows ||
        next.matrix_binary64 != old_program.matrix_binary64 ||
        next.mapping_binary64 != old_program.mapping_binary64) {
        return false;
    }
    for (std::size_t n = 0; n < rows; ++n) {
        // Three lengths must agree for each node: authored values, effective values and the stored
        // count of the new program. A node with 6 stored parameters and a row of 5 ends the test.
        const std::size_t length = bank.authored_.rows[n].size();
        if (length != next.nodes[n].stored_parameter_count ||
            length != bank.effective_.rows[n].size()) {
            return false;
        }
    }
    const dsp_core::memory::Shared<std::monostate>& resources = bank.resources_.owner;
    // A host that is not monophonic must be polyphonic, because the other pointer is used below
    // without a null test.
    if (const auto* mono = bank.voices_->monophonic()) {
        base_core::check(!elements.empty(), "mapping elements of a bank within the record");
        return matches_voice(mono->voice().voice, elements[0], record, resources);
    }
    const std::span<const HostedVoice> voices = bank.voices_->polyphonic()->voices();
    for (std::size_t i = 0; i < voices.size(); ++i) {
        base_core::check(i < elements.size(), "mapping elements of a bank within the record");
        if (!matches_voice(voices[i].voice, elements[i], record, resources)) {
            return false;
        }
    }
    return true;
}

// Covers the credit step alone; whether the record was installed before or fits the voices is not
// looked at here.
std::expected<void, instrument::MappingContinuationError>
ModularInstrument::preflight_mapping_credits(const MappingInstall& record) const noexcept {
    return mapping::check_credits(record, reservation(), staged_reservation());
}

std::expected<void, instrument::MappingContinuationError>
ModularInstrument::preflight_mapping(const MappingInstall& record) const noexcept {
    using Fault = MappingContinuationFault;
    // 1, 2. Installed once; one bank per storage this instrument has, every voice covered.
    const bool has_staged = staged_ != nullptr;
    // The element count is tested before mapping_continues, which depends on it for its slices.
    // Two banks of 8 voices need exactly 16 elements, and a product that overflows counts as a
    // mismatch.
    uint64_t elements = 0;
    if (record.installed || record.staged != has_staged ||
        __builtin_mul_overflow(record.banks(), record.voices_per_bank, &elements) ||
        elements != record.voice_elements.size()) {
        return refuse(Fault::WrongSource);
    }
    // 3. The live bank continues.
    if (!mapping_continues(*this, record, 0)) {
        return refuse(Fault::WrongSource);
    }
    // 4. The staged twin, between frames on this instrument's resources, continues too.
    if (has_staged) {
        const ModularInstrument* twin = staged_->twin.get();
        // The null test has to precede the uses of the twin. A twin with a pending or attempted
        // frame is refused even if its voices would match.
        if (staged_->pending_ready || staged_->attempted || twin == nullptr ||
            !twin->resources_.owner.same_block(resources_.owner) ||
            !mapping_continues(*twin, record, 1)) {
            return refuse(Fault::IncompatibleRuntime);
        }
    }
    // 5. Control updates, against the new program.
    const storage::ModularProgram& next = *record.new_program;
    for (const ModularUpdate& update : record.control_updates) {
        if (!control_fits(next, update)) {
            return refuse(Fault::InvalidControls);
        }
    }
    // 6. The merged settings must hold under both programs: they are applied after the
    // exchange, against the new program's reference.
    if (record.settings_delta.has_value()) {
        // The delta is applied to a local copy, so a refused merge leaves the instrument's
        // settings as they were.
        performance::PerformanceControls merged = global_settings();
        const bool pool = voices_->polyphonic() != nullptr;
        // The last comparison refuses both wrong pairings: a polyphonic host whose merged settings
        // carry a mono part, and a monophonic host whose settings lack one.
        if (!merged.apply_update(*record.settings_delta) || !merged.validate() ||
            !same_bits(merged.base_reference_hz, program_->reference_hz) ||
            !same_bits(merged.base_reference_hz, next.reference_hz) ||
            merged.mono.has_value() == pool) {
            return refuse(Fault::InvalidControls);
        }
    }
    // 7. Credits.
    return preflight_mapping_credits(record);
}

// Needs a record that passed preflight_mapping; what is missing here is a broken invariant. The
// voices are changed first and the bank's program handle last.
void ModularInstrument::install_mapping_voices(ModularInstrument& bank, MappingInstall& record,
                                               uint64_t bank_index) noexcept {
    const uint64_t count = record.voices_per_bank;
    // No overflow test is needed, since preflight_mapping has already formed the product for the
    // full bank count.
    const uint64_t first = bank_index * count;
    base_core::check(first + count <= record.voice_elements.size(),
                     "mapping elements split after each bank");
    const std::span<runtime::VoiceMappingElement> elements =
        std::span<runtime::VoiceMappingElement>(record.voice_elements).subspan(first, count);
    if (auto* mono = bank.voices_->monophonic()) {
        base_core::check(!elements.empty(), "preflighted mapping voice");
        runtime::install_mapping(mono->voice().voice, elements[0], record.targets);
    } else {
        const std::span<HostedVoice> voices = bank.voices_->polyphonic()->voices();
        for (std::size_t i = 0; i < voices.size(); ++i) {
            base_core::check(i < elements.size(), "preflighted mapping voice");
            runtime::install_mapping(voices[i].voice, elements[i], record.targets);
        }
    }
    auto& handle = bank_index == 0 ? record.live_program : record.staged_program;
    base_core::check(handle.has_value() && !handle->is_null(), "preflighted mapping host");
    // The swap leaves the old program's handle in the record, so this step does not release that
    // reference.
    bank.program_.swap(*handle);
}

std::expected<void, instrument::MappingContinuationError>
ModularInstrument::install_mapping(MappingInstall& record) noexcept {
    // This is the last point at which the call can be refused, and nothing has changed yet.
    if (auto checked = preflight_mapping(record); !checked) {
        return checked;
    }
    // The merge starts from the settings in force before the exchange and is held until the new
    // program is in place. Its result is ignored below because the preflight ran the same merge
    // with success.
    std::optional<performance::PerformanceControls> merged;
    if (record.settings_delta.has_value()) {
        merged = global_settings();
        (void)merged->apply_update(*record.settings_delta);
    }
    install_mapping_voices(*this, record, 0);
    if (staged_ != nullptr) {
        install_mapping_voices(*staged_->twin, record, 1);
    }
    // An absent reservation is passed as null, which move_credits takes as an instrument without
    // accounting.
    mapping::move_credits(record, reservation_ ? &*reservation_ : nullptr,
                          staged_reservation_ ? &*staged_reservation_ : nullptr);
    // The updates were tested against the new program, so they may only run after the handles are
    // swapped.
    for (const ModularUpdate& update : record.control_updates) {
        base_core::check(apply_update(update), "preflighted mapping control");
    }
    if (merged.has_value()) {
        base_core::check(apply_global_settings(*merged), "preflighted mapping global delta");
    }
    // Every effective value again under the new program's routes.
    for (std::size_t row = 0; row < effective_.rows.size(); ++row) {
        const std::size_t slots = effective_.rows[row].size();
        for (std::size_t slot = 0; slot < slots; ++slot) {
            refresh_effective(row, slot);
        }
    }
    // Set only after all steps are done; from then on preflight_mapping refuses this record as a
    // wrong source.
    record.installed = true;
    return {};
}

std::expected<void, instrument::MappingContinuationError>
ModularInstrument::preflight_mapping(const instrument::MappingContinuationRequest& request) {
    if (request.record == nullptr) {
        return refuse(MappingContinuationFault::WrongSource);
    }
    return preflight_mapping(*request.record);
}

std::expected<void, instrument::MappingContinuationError>
ModularInstrument::install_mapping(const instrument::MappingContinuationRequest& request,
                                   const instrument::MappingInstallData& data) {
    // The request must point at the very record that `data` owns; another record with equal
    // content is refused. The install then changes that record through `data`, since a const
    // unique_ptr still gives access to a mutable object.
    if (data.record == nullptr || request.record != data.record.get()) {
        return refuse(MappingContinuationFault::WrongSource);
    }
    return install_mapping(*data.record);
}

} // namespace synth_core::modular::host
