#pragma once

#include "base_core/check.hpp"
#include "dsp_core/memory/resources.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/voice/voice_types.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

// The polyphonic voice allocator of one instrument: a fixed set of voices of one type and
// the bookkeeping that decides which voice a note starts on, which one a note-off or the
// pedal releases, which voices a pedal or a still-pressed key keeps alive and which voice a
// note identity owns. Every operation is one pass over the voices, on the thread that
// renders the instrument; nothing allocates after construction.
namespace synth_core::voice {

// The storage plan of a modular pool: five parts (voices, keys, identities, ages, holds),
// each a count and a byte size.
struct VoiceStorageLayout {
    struct Part {
        uint64_t count = 0;
        uint64_t bytes = 0;
        bool operator==(const Part&) const = default;
    };

    std::array<Part, 5> parts{};

    // N voice records of `voice_bytes` each, N keys of 1 byte, N identities of 16, N ages of
    // 8 and N holds of 3 (products saturating, so an impossible size overflows the total).
    static VoiceStorageLayout of(uint64_t voice_count, uint64_t voice_bytes) noexcept;
    uint64_t voice_count() const noexcept { return parts[0].count; }
    // The bytes of the five parts and one allocation per part with bytes, or the overflow.
    std::expected<dsp_core::memory::StorageSize, dsp_core::memory::StorageLayoutError>
    total() const noexcept;

    bool operator==(const VoiceStorageLayout&) const = default;
};

// A voice's note identity: a presence word and the identity.
struct IdentityEntry {
    uint64_t present = 0;
    instrument::NoteIdentity identity = 0;

    bool carries(instrument::NoteIdentity other) const noexcept {
        return present != 0 && identity == other;
    }
    bool operator==(const IdentityEntry&) const = default;
};

// What keeps a voice gated: its note's start (no note-off yet), or its key still being down
// after its identity ended (cleared by the release of held_key).
struct NoteHolds {
    uint8_t note_held = 0;
    uint8_t key_held = 0;
    uint8_t held_key = 0;

    bool operator==(const NoteHolds&) const = default;
};

static_assert(sizeof(IdentityEntry) == 16 && sizeof(NoteHolds) == 3,
              "the bookkeeping entries have the sizes the storage layout counts");

// A found voice, for observation.
template <typename V> struct VoiceView {
    IdentityEntry identity;
    uint8_t releasing = 0; // 0 while gated
    uint8_t index = 0;
    uint8_t key = 0;
    const V* voice = nullptr;
};

template <typename V> struct NewestVoice {
    uint64_t stamp = 0;
    std::size_t index = 0;
    const V* voice = nullptr;
};

template <PoolVoice V> class VoicePool {
public:
    // The models' form: the bookkeeping sized to the voices, nothing started, pedal up.
    VoicePool(std::vector<V> voices, bool stack_same_key)
        : voices_(std::move(voices)), keys_(voices_.size(), 0), identities_(voices_.size()),
          ages_(voices_.size(), 0), holds_(voices_.size()),
          stack_same_key_(stack_same_key ? 1 : 0) {}

    // The modular form; the layout's voice count must be the number of voices.
    static VoicePool from_layout(const VoiceStorageLayout& layout, std::vector<V> voices,
                                 bool stack_same_key) {
        base_core::check(layout.voice_count() == voices.size(),
                         "voice storage layout matches its voices");
        return VoicePool(std::move(voices), stack_same_key);
    }

    // notes: key note-ons and note-offs.
    std::optional<std::size_t> choose_voice(uint8_t key, bool allow_same_key) const noexcept;
    void note_on(uint8_t key, float cents, float velocity) noexcept;
    void note_off(uint8_t key) noexcept;
    void note_off_with_pedal(uint8_t key) noexcept;

    // hold: the pedal, held keys, all notes off.
    void set_sustain(bool down) noexcept;
    void release_key(uint8_t key) noexcept;
    void release_all() noexcept;
    // Clears every hold and the pedal, releasing nothing.
    void clear_holds() noexcept;
    // The bookkeeping as built: ages, keys, identities, holds, the age counter and the pedal
    // back to zero. The voices are the caller's to reset.
    void clear() noexcept;

    // Every voice takes a model's new parameters (its apply_parameters).
    template <typename P> void apply_parameters(const P& parameters) noexcept {
        for (V& voice : voices_) {
            voice.apply_parameters(parameters);
        }
    }

    // Every voice takes the instrument-wide expression values (modular pools).
    void apply_expression(const instrument::Expression& values) noexcept requires requires(V& v) {
        v.set_expression(values);
    }
    {
        for (V& voice : voices_) {
            voice.set_expression(values);
        }
    }
    // Every voice, in slot order, takes new voice controls through `apply(voice)`.
    template <typename Apply> void apply_controls(const Apply& apply) noexcept {
        for (V& voice : voices_) {
            apply(voice);
        }
    }

    // The mono voice sum of the models whose voices render one sample at a time (the pluck
    // and every model on the instrument skeleton): voice after voice, each sounding voice
    // adds its next sample into `mono`, frame by frame while it still sounds, under its stop
    // fade; a voice whose fade ends is cleared after that sample. A voice with `add_run`
    // adds the same samples itself, a run at a time.
    void render_pluck(std::span<float> mono) noexcept requires requires(V& v, float& s) {
        v.next_sample();
        v.fade.apply(s);
        v.clear_after_fade();
    }
    {
        const std::size_t frames = mono.size();
        for (V& v : voices_) {
            if constexpr (requires { v.add_run(mono); }) {
                if (v.sounding()) {
                    v.add_run(mono);
                }
                continue;
            }
            for (std::size_t i = 0; i < frames && v.sounding(); ++i) {
                float s = v.next_sample();
                if (v.fade.apply(s)) {
                    v.clear_after_fade();
                }
                mono[i] += s;
            }
        }
    }

    // identified: notes by identity and their expression (modular pools).
    bool start_identified(const instrument::NoteStart& start) noexcept requires ModularPoolVoice<V>;
    bool start_identified_with_targets(const instrument::NoteStart& start,
                                       const instrument::Expression& targets) noexcept requires
        ModularPoolVoice<V>;
    bool end_identified(instrument::NoteIdentity identity, uint8_t key_held,
                        uint8_t held_key) noexcept;
    bool
    set_note_expression(instrument::NoteIdentity identity,
                        const instrument::Expression& values) noexcept requires ModularPoolVoice<V>;
    bool
    set_note_targets(instrument::NoteIdentity identity,
                     const instrument::Expression& values) noexcept requires ModularPoolVoice<V>;

    // Queries.
    bool is_key_active(uint8_t key) const noexcept;
    bool is_note_active(instrument::NoteIdentity identity) const noexcept;
    std::optional<NewestVoice<V>> newest_sounding_voice() const noexcept;
    std::optional<VoiceView<V>>
    find_voice(const instrument::VoiceSelector& selector) const noexcept;
    bool same_topology(const VoicePool& other) const noexcept requires ModularPoolVoice<V>;

    // checkpoint (defined in voice/pool/checkpoint.hpp, for voices with checkpoint copies):
    // the whole pool from a twin of the same topology; the sounding voices into a frame twin,
    // their flags out; and the restore of the flagged voices from the frame twin. Silent
    // voices move only their transport, and only when `transports` is set.
    void copy_state_from(const VoicePool& source) noexcept;
    void copy_frame_twin_into(VoicePool& twin, std::array<bool, 64>& sounding,
                              bool transports) const noexcept;
    void copy_checkpoint_from(const VoicePool& twin, const std::array<bool, 64>& sounding,
                              bool transports) noexcept;

    std::size_t size() const noexcept { return voices_.size(); }
    std::vector<V>& voices() noexcept { return voices_; }
    const std::vector<V>& voices() const noexcept { return voices_; }
    const std::vector<uint8_t>& keys() const noexcept { return keys_; }
    const std::vector<IdentityEntry>& identities() const noexcept { return identities_; }
    const std::vector<uint64_t>& ages() const noexcept { return ages_; }
    const std::vector<NoteHolds>& holds() const noexcept { return holds_; }
    uint64_t age_counter() const noexcept { return age_counter_; }
    bool stack_same_key() const noexcept { return stack_same_key_ != 0; }
    bool pedal() const noexcept { return pedal_ != 0; }

private:
    // Stamps voice `index` for a start on `key` with the given identity.
    void stamp(std::size_t index, uint8_t key, IdentityEntry identity) noexcept;
    // The first sounding voice that carries the identity.
    std::optional<std::size_t> find_identified(instrument::NoteIdentity identity) const noexcept;
    // The modular start: no or a start expression, then the pitch follower without legato.
    void start_modular(std::size_t index, uint8_t key, float cents, float velocity,
                       std::optional<instrument::Expression> expression) noexcept requires
        ModularPoolVoice<V>;

    std::vector<V> voices_;
    std::vector<uint8_t> keys_;
    std::vector<IdentityEntry> identities_;
    std::vector<uint64_t> ages_;
    std::vector<NoteHolds> holds_;
    uint64_t age_counter_ = 0;
    uint8_t stack_same_key_ = 0;
    uint8_t pedal_ = 0;
};

// ---- Queries and shared steps.

template <PoolVoice V>
void VoicePool<V>::stamp(std::size_t index, uint8_t key, IdentityEntry identity) noexcept {
    ++age_counter_;
    ages_[index] = age_counter_;
    keys_[index] = instrument::clamp_key(key);
    identities_[index] = identity;
    holds_[index].note_held = 1;
    holds_[index].key_held = 0;
}

template <PoolVoice V>
std::optional<std::size_t>
VoicePool<V>::find_identified(instrument::NoteIdentity identity) const noexcept {
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        if (identities_[i].carries(identity) && voices_[i].sounding()) {
            return i;
        }
    }
    return std::nullopt;
}

template <PoolVoice V> bool VoicePool<V>::is_key_active(uint8_t key) const noexcept {
    key = instrument::clamp_key(key);
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        if (identities_[i].present == 0 && keys_[i] == key && voices_[i].sounding()) {
            return true;
        }
    }
    return false;
}

template <PoolVoice V>
bool VoicePool<V>::is_note_active(instrument::NoteIdentity identity) const noexcept {
    return find_identified(identity).has_value();
}

template <PoolVoice V>
std::optional<NewestVoice<V>> VoicePool<V>::newest_sounding_voice() const noexcept {
    std::optional<NewestVoice<V>> newest;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        if (voices_[i].sounding() && (!newest.has_value() || ages_[i] >= newest->stamp)) {
            newest = NewestVoice<V>{ages_[i], i, &voices_[i]};
        }
    }
    return newest;
}

template <PoolVoice V>
std::optional<VoiceView<V>>
VoicePool<V>::find_voice(const instrument::VoiceSelector& selector) const noexcept {
    std::optional<std::size_t> index;
    if (std::holds_alternative<instrument::NewestVoice>(selector)) {
        if (const auto newest = newest_sounding_voice()) {
            index = newest->index;
        }
    } else if (const auto* by_index = std::get_if<instrument::VoiceByIndex>(&selector)) {
        if (by_index->index < voices_.size()) {
            index = by_index->index;
        }
    } else {
        index = find_identified(std::get<instrument::VoiceByIdentity>(selector).identity);
    }
    if (!index.has_value() || !voices_[*index].sounding()) {
        return std::nullopt;
    }
    const std::size_t i = *index;
    return VoiceView<V>{identities_[i], static_cast<uint8_t>(voices_[i].gated() ? 0 : 1),
                        static_cast<uint8_t>(i), keys_[i], &voices_[i]};
}

template <PoolVoice V>
bool VoicePool<V>::same_topology(const VoicePool& other) const noexcept requires
    ModularPoolVoice<V> {
    const std::size_t n = voices_.size();
    const auto sized = [n](const VoicePool& pool) {
        return pool.voices_.size() == n && pool.keys_.size() == n && pool.identities_.size() == n &&
               pool.ages_.size() == n && pool.holds_.size() == n;
    };
    if (!sized(*this) || !sized(other)) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!same_voice_topology(voices_[i], other.voices_[i])) {
            return false;
        }
    }
    return true;
}

} // namespace synth_core::voice

#include "synth_core/voices/voice/pool/hold.hpp"
#include "synth_core/voices/voice/pool/identified.hpp"
#include "synth_core/voices/voice/pool/notes.hpp"
