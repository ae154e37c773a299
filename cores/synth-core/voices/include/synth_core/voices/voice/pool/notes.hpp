#pragma once

// Key note-ons and note-offs of a voice pool (included by voice_pool.hpp).
#include "synth_core/voices/voice/pool/voice_pool.hpp"

namespace synth_core::voice {

// One pass collects four candidates: a sounding voice of the same key started by key (the
// newest), a free voice (never started first, then the least recently started), a
// releasing voice (the oldest) and any sounding voice (the oldest). Ties keep the earlier
// index. The first candidate present in that order wins.
template <PoolVoice V>
std::optional<std::size_t> VoicePool<V>::choose_voice(uint8_t key,
                                                      bool allow_same_key) const noexcept {
    std::optional<std::size_t> same;
    std::optional<std::size_t> free;
    std::optional<std::size_t> releasing;
    std::optional<std::size_t> oldest;
    const bool reuse = allow_same_key && stack_same_key_ == 0;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        const uint64_t stamp = ages_[i];
        if (!voices_[i].sounding()) {
            if (!free.has_value() || stamp < ages_[*free]) {
                free = i;
            }
            continue;
        }
        if (reuse && identities_[i].present == 0 && keys_[i] == key &&
            (!same.has_value() || stamp > ages_[*same])) {
            same = i;
        }
        if (!voices_[i].gated() && (!releasing.has_value() || stamp < ages_[*releasing])) {
            releasing = i;
        }
        if (!oldest.has_value() || stamp < ages_[*oldest]) {
            oldest = i;
        }
    }
    if (same.has_value()) {
        return same;
    }
    if (free.has_value()) {
        return free;
    }
    return releasing.has_value() ? releasing : oldest;
}

template <PoolVoice V>
void VoicePool<V>::note_on(uint8_t key, float cents, float velocity) noexcept {
    key = instrument::clamp_key(key);
    const std::optional<std::size_t> index = choose_voice(key, true);
    if (!index.has_value()) {
        return;
    }
    stamp(*index, key, IdentityEntry{});
    if constexpr (ModularPoolVoice<V>) {
        start_modular(*index, key, cents, velocity, std::nullopt);
    } else {
        voices_[*index].start(key, cents, velocity);
    }
}

// Releases the newest gated voice started by this key; with the pedal down it only loses
// its holds.
template <PoolVoice V> void VoicePool<V>::note_off(uint8_t key) noexcept {
    key = instrument::clamp_key(key);
    std::optional<std::size_t> newest;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        if (identities_[i].present == 0 && keys_[i] == key && voices_[i].gated() &&
            (!newest.has_value() || ages_[i] > ages_[*newest])) {
            newest = i;
        }
    }
    if (!newest.has_value()) {
        return;
    }
    holds_[*newest].note_held = 0;
    holds_[*newest].key_held = 0;
    if (pedal_ == 0) {
        voices_[*newest].release();
    }
}

// The piano's note-off: every gated voice started by this key.
template <PoolVoice V> void VoicePool<V>::note_off_with_pedal(uint8_t key) noexcept {
    key = instrument::clamp_key(key);
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        if (identities_[i].present == 0 && keys_[i] == key && voices_[i].gated()) {
            holds_[i].note_held = 0;
            holds_[i].key_held = 0;
            if (pedal_ == 0) {
                voices_[i].release();
            }
        }
    }
}

} // namespace synth_core::voice
