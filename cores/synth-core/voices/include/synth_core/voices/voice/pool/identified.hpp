#pragma once

// Identified notes of a modular voice pool and their expression (included by
// voice_pool.hpp).
#include "synth_core/voices/voice/pool/voice_pool.hpp"

namespace synth_core::voice {

template <PoolVoice V>
void VoicePool<V>::start_modular(std::size_t index, uint8_t key, float cents, float velocity,
                                 std::optional<instrument::Expression> expression) noexcept requires
    ModularPoolVoice<V> {
    V& voice = voices_[index];
    voice.start_note(key, cents, velocity, expression);
    if (voice.has_pitch_follower()) {
        voice.set_pitch_hz(instrument::clamp_key(key), voice.key_frequency(), voice.bend(), false);
    }
}

// A start whose velocity byte is 0 ends its identity. An identity that already sounds is
// not started again. Every identity gets a voice of its own (no same-key reuse).
template <PoolVoice V>
bool VoicePool<V>::start_identified(const instrument::NoteStart& start) noexcept requires
    ModularPoolVoice<V> {
    if (instrument::velocity_byte(start.velocity) == 0) {
        return end_identified(start.identity, 0, 0);
    }
    if (find_identified(start.identity).has_value()) {
        return false;
    }
    const std::optional<std::size_t> index = choose_voice(instrument::clamp_key(start.key), false);
    if (!index.has_value()) {
        return false;
    }
    stamp(*index, start.key, IdentityEntry{1, start.identity});
    start_modular(*index, start.key, start.cents, start.velocity,
                  instrument::sanitize_expression(start.expression));
    return true;
}

template <PoolVoice V>
bool VoicePool<V>::start_identified_with_targets(
    const instrument::NoteStart& start,
    const instrument::Expression& targets) noexcept requires ModularPoolVoice<V> {
    if (instrument::velocity_byte(start.velocity) == 0) {
        return end_identified(start.identity, 0, 0);
    }
    if (!start_identified(start)) {
        return false;
    }
    const std::optional<std::size_t> index = find_identified(start.identity);
    base_core::check(index.has_value(), "new identified voice");
    voices_[*index].set_performance_targets(instrument::sanitize_expression(targets), true);
    return true;
}

// Ends the first sounding voice of the identity: a voice already released is left alone;
// otherwise it keeps sounding while its key (key_held) or the pedal holds it.
template <PoolVoice V>
bool VoicePool<V>::end_identified(instrument::NoteIdentity identity, uint8_t key_held,
                                  uint8_t held_key) noexcept {
    const std::optional<std::size_t> index = find_identified(identity);
    if (!index.has_value()) {
        return false;
    }
    if (!voices_[*index].gated()) {
        return true;
    }
    holds_[*index] = NoteHolds{0, key_held, held_key};
    if (key_held == 0 && pedal_ == 0) {
        voices_[*index].release();
    }
    return true;
}

template <PoolVoice V>
bool VoicePool<V>::set_note_expression(instrument::NoteIdentity identity,
                                       const instrument::Expression& values) noexcept requires
    ModularPoolVoice<V> {
    const std::optional<std::size_t> index = find_identified(identity);
    if (!index.has_value()) {
        return false;
    }
    voices_[*index].set_note_expression(instrument::sanitize_expression(values));
    return true;
}

template <PoolVoice V>
bool VoicePool<V>::set_note_targets(instrument::NoteIdentity identity,
                                    const instrument::Expression& values) noexcept requires
    ModularPoolVoice<V> {
    const std::optional<std::size_t> index = find_identified(identity);
    if (!index.has_value()) {
        return false;
    }
    voices_[*index].set_performance_targets(instrument::sanitize_expression(values), false);
    return true;
}

} // namespace synth_core::voice
