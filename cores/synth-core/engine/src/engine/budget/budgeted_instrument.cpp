/*
 * Wraps an instrument so that a note start reaches it only while the voice limit and the work
 * budget allow another voice. Both note paths first let through what needs no new voice, then ask
 * one admission check, which counts the notes it drops. Everything else is forwarded unchanged, so
 * releases, controls and rendering are never held back by the budget.
 */
#include "synth_core/engine/engine/budget/budgeted_instrument.hpp"

#include "base_core/arith.hpp"

namespace synth_core::engine::budget {

using namespace synth_core::instrument;

// The voice limit is tested before the work budget, so a note over both counts only as dropped,
// not as a work rejection. With a limit of 8, 5 other voices and 3 here, the sum 8 already
// refuses.
bool BudgetedInstrument::admits_new_voice() noexcept {
    const uint64_t voices = base_core::saturating_add(other_voices_, inner_.active_voice_count());
    if (voices >= voice_limit_) {
        counters_.dropped_notes = base_core::saturating_add(counters_.dropped_notes, uint32_t{1});
        return false;
    }
    return work_state_.admits_one_more_voice(counters_, inner_);
}

void BudgetedInstrument::note_on(uint8_t key, float cents, float velocity) {
    // The admission check must stay last: it counts a drop when it refuses, and the short circuit
    // keeps it from running for a zero velocity or for a note that takes over a sounding voice.
    if (velocity_byte(velocity) == 0 || inner_.reuses_sounding_voice() ||
        (inner_.retrigger_reuses_voice() && inner_.is_key_active(key)) || admits_new_voice()) {
        inner_.note_on(key, cents, velocity);
    }
}

bool BudgetedInstrument::voice_event(const VoiceEvent& event) {
    const NoteStart* start = note_start_of(event);
    if (start == nullptr || velocity_byte(start->velocity) == 0) {
        return inner_.voice_event(event);
    }
    // A start for an identity that is still active is refused before admission, so it does not
    // touch the drop counters.
    if (!inner_.supports_independent_notes() || inner_.is_note_active(start->identity)) {
        return false;
    }
    // Unlike the keyed path, a matching key earns no exemption here; only an instrument that
    // reuses its sounding voice skips admission.
    if (!inner_.reuses_sounding_voice() && !admits_new_voice()) {
        return false;
    }
    return inner_.voice_event(event);
}

std::optional<EffectiveControls> BudgetedInstrument::effective_controls() const {
    return inner_.effective_controls();
}
std::optional<GraphWork> BudgetedInstrument::work_model() const {
    return inner_.work_model();
}
bool BudgetedInstrument::supports_global_expression() const {
    return inner_.supports_global_expression();
}
bool BudgetedInstrument::set_global_expression(const Expression& values) {
    return inner_.set_global_expression(values);
}
bool BudgetedInstrument::supports_independent_notes() const {
    return inner_.supports_independent_notes();
}
bool BudgetedInstrument::is_note_active(NoteIdentity identity) const {
    return inner_.is_note_active(identity);
}
float BudgetedInstrument::latency() const {
    return inner_.latency();
}
void BudgetedInstrument::note_off(uint8_t key) {
    inner_.note_off(key);
}
void BudgetedInstrument::set_sustain(bool down) {
    inner_.set_sustain(down);
}
bool BudgetedInstrument::has_native_sustain() const {
    return inner_.has_native_sustain();
}
bool BudgetedInstrument::reuses_sounding_voice() const {
    return inner_.reuses_sounding_voice();
}
void BudgetedInstrument::release_all() {
    inner_.release_all();
}
void BudgetedInstrument::stop_all() {
    inner_.stop_all();
}
void BudgetedInstrument::set_parameters(const InstrumentParameters& parameters) {
    inner_.set_parameters(parameters);
}
void BudgetedInstrument::render(std::span<float> left, std::span<float> right) {
    inner_.render(left, right);
}
bool BudgetedInstrument::is_silent() const {
    return inner_.is_silent();
}
uint64_t BudgetedInstrument::active_voice_count() const {
    return inner_.active_voice_count();
}
bool BudgetedInstrument::is_key_active(uint8_t key) const {
    return inner_.is_key_active(key);
}
bool BudgetedInstrument::retrigger_reuses_voice() const {
    return inner_.retrigger_reuses_voice();
}
void BudgetedInstrument::reset() {
    inner_.reset();
}

} // namespace synth_core::engine::budget
