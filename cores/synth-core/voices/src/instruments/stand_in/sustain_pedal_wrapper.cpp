/*
 * Gives an instrument without its own sustain pedal one, by holding back note ends while the pedal
 * is down and sending them on when it is lifted. Ends arrive in two forms with a store each:
 * note-offs by key set a flag in held_, and ends by note identity take a slot in table_. Starting
 * the same note again cancels its deferred end. When the inner instrument reports native sustain,
 * pedal moves and note ends go straight through and pedal_ stays 0. Queries, probes, parameters
 * and rendering are plain forwards.
 */
#include "synth_core/voices/instruments/stand_in/sustain_pedal_wrapper.hpp"

#include <algorithm>

namespace synth_core::instruments::stand_in {

using namespace synth_core::instrument;

// The inner instrument must not be null, as it is asked about native sustain at once. The question
// goes through inner_ because the parameter has already been moved from.
SustainPedalWrapper::SustainPedalWrapper(std::unique_ptr<Instrument> inner)
    : inner_(std::move(inner)), native_sustain_(inner_->has_native_sustain()) {}

std::optional<EffectiveControls> SustainPedalWrapper::effective_controls() const {
    return inner_->effective_controls();
}
bool SustainPedalWrapper::enable_staged_storage() {
    return inner_->enable_staged_storage();
}
std::expected<bool, AdmissionError> SustainPedalWrapper::try_enable_staged_storage() {
    return inner_->try_enable_staged_storage();
}
StagedBlockRender* SustainPedalWrapper::staged_render() {
    return inner_->staged_render();
}
std::expected<CompactProbeResult, ProbeError>
SustainPedalWrapper::probe_compact(const ProbeRequest& request) {
    return inner_->probe_compact(request);
}
std::expected<ProbeResult, ProbeError> SustainPedalWrapper::probe(const ProbeRequest& request) {
    return inner_->probe(request);
}
std::optional<engine::budget::GraphWork> SustainPedalWrapper::work_model() const {
    return inner_->work_model();
}
std::expected<void, MappingContinuationError>
SustainPedalWrapper::preflight_mapping(const MappingContinuationRequest& request) {
    return inner_->preflight_mapping(request);
}
std::expected<void, MappingContinuationError>
SustainPedalWrapper::install_mapping(const MappingContinuationRequest& request,
                                     const MappingInstallData& data) {
    return inner_->install_mapping(request, data);
}
bool SustainPedalWrapper::supports_global_expression() const {
    return inner_->supports_global_expression();
}
bool SustainPedalWrapper::set_global_expression(const Expression& values) {
    return inner_->set_global_expression(values);
}
bool SustainPedalWrapper::supports_independent_notes() const {
    return inner_->supports_independent_notes();
}
bool SustainPedalWrapper::voice_event(const VoiceEvent& event) {
    if (native_sustain_) {
        return inner_->voice_event(event);
    }
    if (const NoteStart* start = note_start_of(event)) {
        // A start whose velocity comes out as byte 0 counts as an end, so the pedal can defer it
        // like an End event.
        if (velocity_byte(start->velocity) == 0) {
            return end_identity(start->identity);
        }
        const bool accepted = inner_->voice_event(event);
        // The slot is freed after the start is accepted. If the inner instrument refuses the
        // start, the earlier note keeps its deferred end.
        if (accepted) {
            // A deferred end must not end the new note.
            for (ActiveKeySlot& slot : table_) {
                if (slot.occupied != 0 && slot.identity == start->identity) {
                    slot = ActiveKeySlot{};
                }
            }
        }
        return accepted;
    }
    if (const auto* end = std::get_if<voice_event::End>(&event)) {
        return end_identity(end->identity);
    }
    return inner_->voice_event(event);
}

bool SustainPedalWrapper::end_identity(NoteIdentity identity) {
    if (pedal_ == 0) {
        return inner_->voice_event(voice_event::End{identity});
    }
    return claim(identity);
}

// Defers the end of one identity. True means the end is held, including when it was held before;
// false means the inner instrument has no independent notes or the note is not sounding, so there
// is nothing to defer.
bool SustainPedalWrapper::claim(NoteIdentity identity) {
    if (!inner_->supports_independent_notes() || !inner_->is_note_active(identity)) {
        return false;
    }
    for (const ActiveKeySlot& slot : table_) {
        if (slot.occupied != 0 && slot.identity == identity) {
            return true;
        }
    }
    const auto occupied = [](const ActiveKeySlot& slot) { return slot.occupied != 0; };
    // Slots whose notes have stopped in the meantime are reclaimed here, when the table is full,
    // rather than on every claim.
    if (std::all_of(table_.begin(), table_.end(), occupied)) {
        for (ActiveKeySlot& slot : table_) {
            if (!inner_->is_note_active(slot.identity)) {
                slot = ActiveKeySlot{};
            }
        }
    }
    for (ActiveKeySlot& slot : table_) {
        if (slot.occupied == 0) {
            slot = ActiveKeySlot{1, identity};
            return true;
        }
    }
    // All slots belong to notes that still sound, so this note ends now despite the pedal. Without
    // a slot, lifting the pedal would not end it.
    return inner_->voice_event(voice_event::End{identity});
}

// Drops deferred ends without sending them, so each caller follows it with an inner call that
// deals with the notes. The pedal counts as up afterwards, and the next set_sustain(true) is
// handled as a change.
void SustainPedalWrapper::clear() noexcept {
    pedal_ = 0;
    held_.fill(0);
    table_.fill(ActiveKeySlot{});
}
// The inner instrument has not been told about a deferred end, so its answer does not reflect that
// the player has let go.
bool SustainPedalWrapper::is_note_active(NoteIdentity identity) const {
    return inner_->is_note_active(identity);
}
float SustainPedalWrapper::latency() const {
    return inner_->latency();
}
void SustainPedalWrapper::note_on(uint8_t key, float cents, float velocity) {
    key = clamp_key(key);
    if (velocity_byte(velocity) != 0) {
        held_[key] = 0; // a new strike cancels the key's deferred note-off
        inner_->note_on(key, cents, velocity);
        return;
    }
    note_off(key);
}
void SustainPedalWrapper::note_off(uint8_t key) {
    key = clamp_key(key);
    if (native_sustain_ || pedal_ == 0) {
        inner_->note_off(key);
    } else {
        // The flag just records that an end is due: two note-offs for one key during a pedal press
        // become one when the pedal lifts.
        held_[key] = 1;
    }
}
void SustainPedalWrapper::set_sustain(bool down) {
    if (native_sustain_) {
        inner_->set_sustain(down);
        return;
    }
    const uint8_t value = down ? 1 : 0;
    // A repeated pedal position does nothing, so the deferred ends are sent once per lift.
    if (value == pedal_) {
        return;
    }
    if (down) {
        pedal_ = 1;
        inner_->set_sustain(true);
        return;
    }
    // Deferred ends go out before the inner instrument hears that the pedal is up: first the keys
    // in ascending order, then the identities in slot order.
    for (unsigned key = 0; key < held_.size(); ++key) {
        if (held_[key] != 0) {
            held_[key] = 0;
            inner_->note_off(static_cast<uint8_t>(key));
        }
    }
    // The slots are copied and emptied first, so the table holds no claims by the time the ends
    // are sent.
    const std::array<ActiveKeySlot, DEFERRED_IDENTITIES> deferred = table_;
    table_.fill(ActiveKeySlot{});
    for (const ActiveKeySlot& slot : deferred) {
        if (slot.occupied != 0) {
            inner_->voice_event(voice_event::End{slot.identity});
        }
    }
    pedal_ = 0;
    inner_->set_sustain(false);
}
bool SustainPedalWrapper::reuses_sounding_voice() const {
    return inner_->reuses_sounding_voice();
}
void SustainPedalWrapper::release_all() {
    clear();
    inner_->release_all();
}
void SustainPedalWrapper::stop_all() {
    clear();
    inner_->stop_all();
}
void SustainPedalWrapper::set_parameters(const InstrumentParameters& parameters) {
    inner_->set_parameters(parameters);
}
void SustainPedalWrapper::render(std::span<float> left, std::span<float> right) {
    inner_->render(left, right);
}
void SustainPedalWrapper::set_transport(MusicalTransport& transport) {
    inner_->set_transport(transport);
}
bool SustainPedalWrapper::is_silent() const {
    return inner_->is_silent();
}
uint64_t SustainPedalWrapper::active_voice_count() const {
    return inner_->active_voice_count();
}
bool SustainPedalWrapper::is_key_active(uint8_t key) const {
    return inner_->is_key_active(key);
}
bool SustainPedalWrapper::retrigger_reuses_voice() const {
    return inner_->retrigger_reuses_voice();
}
void SustainPedalWrapper::reset() {
    clear();
    inner_->reset();
}

} // namespace synth_core::instruments::stand_in
