#pragma once

#include "synth_core/modular/host/instrument/modular_instrument.hpp"
#include "synth_core/modular/runtime/control_targets.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/modular/performance/performance_controls.hpp"

#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

// A re-mapped program of the same storage shape taken by a running modular instrument: the
// record the engine prepares off the audio thread, and the credit rules that move storage
// claims between the record and the instrument without touching the pool's totals.
namespace synth_core::modular::host {

struct MappingInstall {
    // Merged into the instrument's current settings and applied; none for no change.
    std::optional<performance::PerformanceUpdate> settings_delta;
    // The program the mapping continues from, by identity only.
    const storage::ModularProgram* old_program = nullptr;
    dsp_core::memory::Shared<storage::ModularProgram> new_program;
    // Parameter and macro updates only (tags 2 to 5), checked against the new program.
    std::vector<ModularUpdate> control_updates;
    // Node indices whose modulation storage is replaced.
    std::vector<uint64_t> targets;
    // One per voice of each bank: the instrument's voices in slot order, then the staged
    // twin's. After installation each holds its voice's old program and overlays.
    std::vector<runtime::VoiceMappingElement> voice_elements;
    // Handles on the new program for the instrument and its staged twin; after installation
    // each holds the handle its bank gave up.
    std::optional<dsp_core::memory::Shared<storage::ModularProgram>> live_program;
    std::optional<dsp_core::memory::Shared<storage::ModularProgram>> staged_program;
    uint64_t voices_per_bank = 0;
    dsp_core::memory::StorageSize retired_size;                 // the retired overlays of one bank
    dsp_core::memory::StorageSize new_size;                     // the new overlays of one bank
    std::optional<dsp_core::memory::Reservation> mapping_claim; // covers every bank's new ones
    std::optional<dsp_core::memory::Reservation> retired_claim; // empty before; then the credit
    std::optional<dsp_core::memory::Reservation> staged_retired_claim;
    std::optional<dsp_core::memory::ResourcePool> pool;
    float sample_rate = 48000.0f;
    bool staged = false;    // two banks: the instrument and its staged twin
    bool installed = false; // an installed record is refused

    // 2 when staged, else 1.
    uint64_t banks() const noexcept { return staged ? 2 : 1; }
};

namespace mapping {

using instrument::MappingContinuationError;

// The credit checks of a record against the instrument's live credit and its staged one
// (either may be absent). Nothing changes.
std::expected<void, MappingContinuationError>
check_credits(const MappingInstall& record, const dsp_core::memory::Reservation* live,
              const dsp_core::memory::Reservation* staged) noexcept;

// The moves a successful check proved possible: the retired credit out of the live (and
// staged) credit into the record, the new one from the record's claim into them. Without a
// live credit nothing moves. A refused move is a broken invariant.
void move_credits(MappingInstall& record, dsp_core::memory::Reservation* live,
                  dsp_core::memory::Reservation* staged) noexcept;

} // namespace mapping

} // namespace synth_core::modular::host
