/*
 * Each copy writes into voices that already exist in the destination, so both sides must have the
 * same voice count and bank mode before anything is written. VoiceBank picks the mono or the pool
 * path and hands the work down. A whole bank copy takes voices and bookkeeping. A frame copy takes
 * only the voices, records in SoundingFlags which slots were copied whole, and the later restore
 * reads those same flags to choose what to bring back.
 */
#pragma once

#include "synth_core/modular/nodes/checkpoint/checkpoint_copy.hpp"
#include "synth_core/voices/voice/allocation/bank.hpp"
#include "synth_core/voices/voice/mono/state/mono_voice_state.hpp"
#include "synth_core/voices/voice/pool/voice_pool.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>

// Checkpoint copies of voice banks between twin instruments of one program: a whole bank into
// a twin (the cold twin), the sounding voices into a frame twin before a pending frame, and
// their restore when the frame is discarded. Voices copy through their own checkpoint copy;
// nothing allocates, and every mismatch between twins ends the program with its text.
namespace synth_core::voice {

// A bank has at most this many voices; the frame twin keeps one sounding flag per slot.
inline constexpr std::size_t CHECKPOINT_SLOTS = 64;
using SoundingFlags = std::array<bool, CHECKPOINT_SLOTS>;

// What the copies need of a voice: its whole copy (refused for another program, resources or
// rate) and the copy of its musical transport alone.
template <typename V>
concept CheckpointVoice = ModularPoolVoice<V> && requires(V& voice, const V& twin) {
    { voice.copy_node_states_from(twin) } -> std::same_as<modular::nodes::CheckpointCopy>;
    voice.copy_transport_from(twin);
};

namespace checkpoint_detail {

// A refusal by the voice's own copy ends the program with the caller's text, so a caller never
// goes on with a voice that was not copied.
template <CheckpointVoice V> void copy_whole(V& destination, const V& source, const char* text) {
    base_core::check(
        destination.copy_node_states_from(source) == modular::nodes::CheckpointCopy::Copied, text);
}

// Overwrites elements in place and never resizes, which is why nothing allocates here; the
// destination must already hold at least as many elements as the source.
template <class T> void copy_list(std::vector<T>& destination, const std::vector<T>& source) {
    std::copy(source.begin(), source.end(), destination.begin());
}

} // namespace checkpoint_detail

template <ModularPoolVoice V>
void MonoVoiceState<V>::copy_state_from(const MonoVoiceState& source) noexcept {
    // The voice goes first, so its admission is settled before any key or pedal bookkeeping
    // changes.
    checkpoint_detail::copy_whole(voice_, source.voice_,
                                  "all voices admitted before copying any state");
    config_ = source.config_;
    current_ = source.current_;
    held_ = source.held_;
    pedal_ = source.pedal_;
    sounding_key_ = source.sounding_key_;
}

template <PoolVoice V> void VoicePool<V>::copy_state_from(const VoicePool& source) noexcept {
    const std::size_t n = voices_.size();
    // Sizes are compared before the first write, since the loop below indexes both voice lists
    // with one count.
    base_core::check(source.voices_.size() == n, "checkpoint voice counts must match");
    const auto sized = [n](const VoicePool& pool) {
        return pool.keys_.size() == n && pool.identities_.size() == n && pool.ages_.size() == n &&
               pool.holds_.size() == n;
    };
    // Both pools are tested because copy_list writes into existing elements; a shorter list on
    // either side would read or write past its end.
    base_core::check(sized(*this) && sized(source),
                     "checkpoint bookkeeping must match the voice count");
    for (std::size_t i = 0; i < n; ++i) {
        checkpoint_detail::copy_whole(voices_[i], source.voices_[i],
                                      "all voices admitted before copying any state");
    }
    checkpoint_detail::copy_list(keys_, source.keys_);
    checkpoint_detail::copy_list(identities_, source.identities_);
    checkpoint_detail::copy_list(ages_, source.ages_);
    // The age counter travels with the ages, so the copied ages keep their relation to the next
    // one handed out.
    age_counter_ = source.age_counter_;
    stack_same_key_ = source.stack_same_key_;
    checkpoint_detail::copy_list(holds_, source.holds_);
    pedal_ = source.pedal_;
}

// Fills the twin from this pool, one slot at a time: a sounding voice is copied whole, a silent
// one gives at most its transport. Keys, ages, holds and the pedal are not touched.
template <PoolVoice V>
void VoicePool<V>::copy_frame_twin_into(VoicePool& twin, SoundingFlags& sounding,
                                        bool transports) const noexcept {
    const std::size_t n = voices_.size();
    base_core::check(twin.voices_.size() == n, "cold frame voice counts");
    // Guards the flag array, which is indexed by voice: 64 voices fill it exactly, 65 end the
    // program here.
    base_core::check(n <= CHECKPOINT_SLOTS, "a frame twin holds at most 64 voices");
    // Clears the slots past the voice count too, so a pool of 8 leaves slots 8 to 63 false.
    sounding.fill(false);
    for (std::size_t i = 0; i < n; ++i) {
        sounding[i] = voices_[i].sounding();
        if (sounding[i]) {
            checkpoint_detail::copy_whole(twin.voices_[i], voices_[i],
                                          "private frame twins retain exact resources");
        } else if (transports) {
            twin.voices_[i].copy_transport_from(voices_[i]);
        }
    }
}

// The reverse of copy_frame_twin_into, with the voices of this pool as the destination. It needs
// the flags filled by that call and the same transports choice, or it would read twin voices that
// were not refreshed.
template <PoolVoice V>
void VoicePool<V>::copy_checkpoint_from(const VoicePool& twin, const SoundingFlags& sounding,
                                        bool transports) noexcept {
    const std::size_t n = voices_.size();
    base_core::check(twin.voices_.size() == n, "cold frame voice counts");
    base_core::check(n <= CHECKPOINT_SLOTS, "a frame twin holds at most 64 voices");
    for (std::size_t i = 0; i < n; ++i) {
        // Reads the recorded flag, not the voice's present sounding(), because the flag tells
        // whether the twin received a whole copy of this slot.
        if (sounding[i]) {
            checkpoint_detail::copy_whole(voices_[i], twin.voices_[i],
                                          "private frame twins retain exact resources");
        } else if (transports) {
            voices_[i].copy_transport_from(twin.voices_[i]);
        }
    }
}

template <ModularPoolVoice V>
void VoiceBank<V>::copy_checkpoint_from(const VoiceBank& source) noexcept {
    // With equal modes, the source pointer dereferenced below is of the same kind as the one
    // tested here.
    base_core::check(is_monophonic() == source.is_monophonic(), "checkpoint bank modes must match");
    if (MonoVoiceState<V>* mono = monophonic()) {
        mono->copy_state_from(*source.monophonic());
    } else {
        polyphonic()->copy_state_from(*source.polyphonic());
    }
}

template <ModularPoolVoice V>
void VoiceBank<V>::copy_frame_twin(VoiceBank& twin, SoundingFlags& sounding,
                                   bool transports) const noexcept {
    base_core::check(is_monophonic() == twin.is_monophonic(),
                     "cold frame twins retain one bank topology");
    if (const MonoVoiceState<V>* mono = monophonic()) {
        // A mono bank uses slot 0 alone, and the other 63 flags stay false. Its held keys, pedal
        // and configuration are not part of the frame copy.
        sounding.fill(false);
        const V& voice = mono->voice();
        V& twin_voice = twin.monophonic()->voice();
        sounding[0] = voice.sounding();
        if (sounding[0]) {
            checkpoint_detail::copy_whole(twin_voice, voice,
                                          "private frame twins retain exact resources");
        } else if (transports) {
            twin_voice.copy_transport_from(voice);
        }
        return;
    }
    polyphonic()->copy_frame_twin_into(*twin.polyphonic(), sounding, transports);
}

} // namespace synth_core::voice
