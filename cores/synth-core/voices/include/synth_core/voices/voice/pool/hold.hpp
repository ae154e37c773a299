#pragma once

// The sustain pedal, held keys and all-notes-off of a voice pool (included by
// voice_pool.hpp).
#include "synth_core/voices/voice/pool/voice_pool.hpp"

namespace synth_core::voice {

// An unchanged value does nothing; lifting the pedal releases every gated voice that
// neither its note nor its key holds.
template <PoolVoice V> void VoicePool<V>::set_sustain(bool down) noexcept {
    const uint8_t value = down ? 1 : 0;
    if (value == pedal_) {
        return;
    }
    pedal_ = value;
    if (value != 0) {
        return;
    }
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        if (voices_[i].gated() && holds_[i].note_held == 0 && holds_[i].key_held == 0) {
            voices_[i].release();
        }
    }
}

// The key went up: every voice it held loses that hold, and is released when nothing else
// holds it.
template <PoolVoice V> void VoicePool<V>::release_key(uint8_t key) noexcept {
    key = instrument::clamp_key(key);
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        NoteHolds& holds = holds_[i];
        if (holds.key_held != 0 && holds.held_key == key) {
            holds.key_held = 0;
            if (pedal_ == 0 && holds.note_held == 0 && voices_[i].gated()) {
                voices_[i].release();
            }
        }
    }
}

// Clears every hold and the pedal and releases every gated voice; stamps, keys and
// identities stay.
template <PoolVoice V> void VoicePool<V>::release_all() noexcept {
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        holds_[i] = NoteHolds{};
        if (voices_[i].gated()) {
            voices_[i].release();
        }
    }
    pedal_ = 0;
}

template <PoolVoice V> void VoicePool<V>::clear_holds() noexcept {
    for (NoteHolds& holds : holds_) {
        holds = NoteHolds{};
    }
    pedal_ = 0;
}

template <PoolVoice V> void VoicePool<V>::clear() noexcept {
    clear_holds();
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        ages_[i] = 0;
        keys_[i] = 0;
        identities_[i] = IdentityEntry{};
    }
    age_counter_ = 0;
}

} // namespace synth_core::voice
