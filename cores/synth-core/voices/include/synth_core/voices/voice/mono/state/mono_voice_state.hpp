#pragma once

#include "base_core/check.hpp"
#include "synth_core/voices/voice/held.hpp"
#include "synth_core/voices/voice/voice_types.hpp"

#include <cstdint>
#include <utility>

// Monophonic play of a modular patch: one voice and the stack of held notes. After every
// change of the stack the note that sounds is chosen by the configured priority, and the
// voice moves to it by a fresh start, a legato move or a glide. Nothing allocates after
// construction.
namespace synth_core::voice {

template <ModularPoolVoice V> class MonoVoiceState {
public:
    // A config with an invalid glide is replaced whole by the fallback config.
    MonoVoiceState(V voice, MonophonicConfig config)
        : voice_(std::move(voice)),
          config_(config.glide.is_valid() ? config : MonophonicConfig::fallback()) {
        voice_.set_glide(config_);
    }

    void note_on(uint8_t key, float cents, float velocity) noexcept;
    // A key note-off is {by key} with key_held 0; an identified end carries the event's
    // key hold. True when the note was held or is the sounding note.
    bool note_off(const NoteRef& ref, uint8_t key_held, uint8_t held_key) noexcept;
    bool start_identified(const instrument::NoteStart& start,
                          const instrument::Expression& targets) noexcept;
    bool set_note_expression(instrument::NoteIdentity identity,
                             const instrument::Expression& values) noexcept;
    bool set_note_targets(instrument::NoteIdentity identity,
                          const instrument::Expression& values) noexcept;
    void release_key(uint8_t key) noexcept;
    void set_sustain(bool down) noexcept;
    // An invalid glide changes nothing.
    void set_glide(const MonophonicConfig& config) noexcept;
    // Empties the stack, lifts the pedal and releases a gated voice; the current note and
    // sounding key stay recorded.
    void release_all() noexcept;
    // checkpoint (defined in voice/pool/checkpoint.hpp): the voice and the whole monophonic
    // state from a twin.
    void copy_state_from(const MonoVoiceState& source) noexcept;
    // Forgets every held note and lifts the pedal, releasing nothing.
    void clear_holds() noexcept {
        held_.clear();
        pedal_ = 0;
    }
    // As built: no held note, no current note, pedal up. The voice is the caller's to reset.
    void clear() noexcept {
        clear_holds();
        current_ = NoteRef::none();
    }

    V& voice() noexcept { return voice_; }
    const V& voice() const noexcept { return voice_; }
    const MonophonicConfig& config() const noexcept { return config_; }
    const NoteRef& current() const noexcept { return current_; }
    const HeldNotes& held() const noexcept { return held_; }
    bool pedal() const noexcept { return pedal_ != 0; }
    uint8_t sounding_key() const noexcept { return sounding_key_; }

private:
    // The sounding note is still held, so a next note overlaps it.
    bool overlap() const noexcept {
        return voice_.gated() && !current_.is_none() && held_.find(current_) != nullptr;
    }
    void resolve(const NoteRef& event, bool overlap) noexcept;
    template <typename ChangeEntry, typename ChangeVoice>
    bool change_expression(instrument::NoteIdentity identity, const instrument::Expression& values,
                           ChangeEntry change_entry, ChangeVoice change_voice) noexcept;

    V voice_;
    MonophonicConfig config_;
    NoteRef current_;
    HeldNotes held_;
    uint8_t pedal_ = 0;
    uint8_t sounding_key_ = 0;
};

template <ModularPoolVoice V>
void MonoVoiceState<V>::resolve(const NoteRef& event, bool overlap) noexcept {
    const HeldNote* top = held_.top(config_.priority);
    if (top == nullptr) {
        if (voice_.gated()) {
            voice_.release();
        }
        return;
    }
    if (current_.same_note(top->ref) && !event.same_note(top->ref)) {
        return;
    }
    const bool legato = overlap && config_.legato != 0;
    uint32_t flags = 0;
    flags |= legato ? MONO_LEGATO : 0;
    flags |= overlap ? MONO_OVERLAP : 0;
    flags |= legato && config_.velocity == VelocityMode::KeepInitial ? MONO_KEEP_VELOCITY : 0;
    const HeldNote entry = *top;
    voice_.start_mono_note(entry, flags);
    voice_.set_performance_targets(entry.targets, true);
    current_ = entry.ref;
    sounding_key_ = entry.key;
}

template <ModularPoolVoice V>
void MonoVoiceState<V>::note_on(uint8_t key, float cents, float velocity) noexcept {
    const NoteRef ref = NoteRef::by_key(instrument::clamp_key(key));
    if (instrument::velocity_byte(velocity) == 0) {
        note_off(ref, 0, 0);
        return;
    }
    const bool overlapping = overlap();
    if (!held_.push(ref, StartExpression{StartExpression::ABSENT, {}}, cents, velocity, ref.key,
                    {})) {
        return;
    }
    resolve(ref, overlapping);
}

template <ModularPoolVoice V>
bool MonoVoiceState<V>::note_off(const NoteRef& ref, uint8_t key_held, uint8_t held_key) noexcept {
    const bool overlapping = overlap();
    if (held_.release(ref, pedal_ != 0, key_held, held_key)) {
        resolve(NoteRef::none(), overlapping);
        return true;
    }
    return current_.same_note(ref) && voice_.sounding();
}

template <ModularPoolVoice V>
bool MonoVoiceState<V>::start_identified(const instrument::NoteStart& start,
                                         const instrument::Expression& targets) noexcept {
    const NoteRef ref = NoteRef::by_identity(start.identity);
    if (instrument::velocity_byte(start.velocity) == 0) {
        return note_off(ref, 0, 0);
    }
    if (held_.find(ref) != nullptr || (current_.same_note(ref) && voice_.sounding())) {
        return false;
    }
    const bool overlapping = overlap();
    if (!held_.push(ref,
                    StartExpression{StartExpression::PRESENT,
                                    instrument::sanitize_expression(start.expression)},
                    start.cents, start.velocity, instrument::clamp_key(start.key),
                    instrument::sanitize_expression(targets))) {
        return false;
    }
    resolve(ref, overlapping);
    return true;
}

// Expression for an identity that is held, or that is the sounding note: the entry takes
// the sanitised values through `change_entry`, the voice (when the note is current) through
// `change_voice`.
template <ModularPoolVoice V>
template <typename ChangeEntry, typename ChangeVoice>
bool MonoVoiceState<V>::change_expression(instrument::NoteIdentity identity,
                                          const instrument::Expression& values,
                                          ChangeEntry change_entry,
                                          ChangeVoice change_voice) noexcept {
    const NoteRef ref = NoteRef::by_identity(identity);
    HeldNote* entry = held_.find(ref);
    const bool is_current = current_.same_note(ref);
    if (entry == nullptr && !(is_current && voice_.sounding())) {
        return false;
    }
    const instrument::Expression sanitized = instrument::sanitize_expression(values);
    if (entry != nullptr) {
        change_entry(*entry, sanitized);
    }
    if (is_current) {
        change_voice(sanitized);
    }
    return true;
}

template <ModularPoolVoice V>
bool MonoVoiceState<V>::set_note_expression(instrument::NoteIdentity identity,
                                            const instrument::Expression& values) noexcept {
    return change_expression(
        identity, values,
        [](HeldNote& entry, const instrument::Expression& sanitized) {
            entry.start_expression = {StartExpression::PRESENT, sanitized};
        },
        [this](const instrument::Expression& sanitized) { voice_.set_note_expression(sanitized); });
}

template <ModularPoolVoice V>
bool MonoVoiceState<V>::set_note_targets(instrument::NoteIdentity identity,
                                         const instrument::Expression& values) noexcept {
    return change_expression(
        identity, values,
        [](HeldNote& entry, const instrument::Expression& sanitized) { entry.targets = sanitized; },
        [this](const instrument::Expression& sanitized) {
            voice_.set_performance_targets(sanitized, false);
        });
}

template <ModularPoolVoice V> void MonoVoiceState<V>::release_key(uint8_t key) noexcept {
    const bool overlapping = overlap();
    held_.release_key(instrument::clamp_key(key), pedal_ != 0);
    resolve(NoteRef::none(), overlapping);
}

template <ModularPoolVoice V> void MonoVoiceState<V>::set_sustain(bool down) noexcept {
    const uint8_t value = down ? 1 : 0;
    if (value == pedal_) {
        return;
    }
    pedal_ = value;
    if (value != 0) {
        return;
    }
    const bool overlapping = overlap();
    held_.prune();
    resolve(NoteRef::none(), overlapping);
}

template <ModularPoolVoice V>
void MonoVoiceState<V>::set_glide(const MonophonicConfig& config) noexcept {
    if (!config.glide.is_valid()) {
        return;
    }
    const bool overlapping = overlap();
    config_ = config;
    voice_.set_glide(config_);
    resolve(NoteRef::none(), overlapping);
}

template <ModularPoolVoice V> void MonoVoiceState<V>::release_all() noexcept {
    held_.clear();
    pedal_ = 0;
    if (voice_.gated()) {
        voice_.release();
    }
}

} // namespace synth_core::voice
