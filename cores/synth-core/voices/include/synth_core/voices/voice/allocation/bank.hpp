/*
 * Holds the voices of an instrument in one of two forms and gives callers a single interface to
 * both. `create` picks the form from the setup, and no method here switches it afterwards. Each
 * operation asks `monophonic()` first: a non-null result sends the call to the mono state, a null
 * one means the pool takes it. Starts pass a key check before they reach either form, while ends,
 * expression and key releases go straight through. Transport is rescaled for each voice on its way
 * in.
 */
#pragma once

#include "base_core/check.hpp"
#include "synth_core/voices/voice/mono/state/mono_voice_state.hpp"
#include "synth_core/voices/voice/pool/voice_pool.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// The voices of one modular instrument: one monophonic state or a polyphonic pool, as the
// patch's voice mode says. The bank dispatches voice events, all-notes-off, transport and
// queries to the form it holds. Nothing allocates after construction.
namespace synth_core::voice {

struct MonophonicSetup {
    MonophonicConfig config;
};
struct PolyphonicSetup {
    VoiceStorageLayout layout;
};
using VoiceBankSetup = std::variant<MonophonicSetup, PolyphonicSetup>;

// The musical transport as a voice running `factor` times faster sees it: frames and rate
// scaled; a frame count whose product passes 128 bits is folded into the beat position.
instrument::MusicalTransport scale_transport(const instrument::MusicalTransport& transport,
                                             uint32_t factor) noexcept;

template <ModularPoolVoice V> class VoiceBank {
public:
    // Builds the bank's form from its setup and the voices already built: one voice for
    // the monophonic form, the layout's voice count for the polyphonic form.
    static VoiceBank create(const VoiceBankSetup& setup, std::vector<V> voices) {
        if (const auto* mono = std::get_if<MonophonicSetup>(&setup)) {
            // The count is tested ahead of `voices.front()`, because an empty vector has no front
            // element to move from.
            base_core::check(voices.size() == 1, "a monophonic bank holds one voice");
            return VoiceBank(
                std::make_unique<MonoVoiceState<V>>(std::move(voices.front()), mono->config));
        }
        // With two alternatives in the setup, ruling out the monophonic one leaves the polyphonic
        // one, so `std::get` finds its type here.
        return VoiceBank(VoicePool<V>::from_layout(std::get<PolyphonicSetup>(setup).layout,
                                                   std::move(voices), false));
    }

    // Kinds 0 to 6 of the voice events; `key_is_mapped(key)` tells whether the compiled
    // program maps a key (its key frequency above 0). Starts of unmapped keys are refused.
    template <typename KeyIsMapped>
    bool dispatch_event(const KeyIsMapped& key_is_mapped,
                        const instrument::VoiceEvent& event) noexcept;
    void release_key(uint8_t key) noexcept;
    void release_all() noexcept;
    void advance_transport(const instrument::MusicalTransport& transport) noexcept;

    bool is_note_active(instrument::NoteIdentity identity) const noexcept;
    bool is_key_active(uint8_t key) const noexcept;
    std::optional<VoiceView<V>>
    find_voice(const instrument::VoiceSelector& selector) const noexcept;
    // True when `accepts(voice)` holds for every voice.
    template <typename Check> bool accepts_mapping(const Check& accepts) const;
    bool same_topology(const VoiceBank& other) const noexcept;

    // checkpoint (defined in voice/pool/checkpoint.hpp): the whole bank from a twin of the
    // same mode, and the sounding voices into a frame twin with their flags.
    void copy_checkpoint_from(const VoiceBank& source) noexcept;
    void copy_frame_twin(VoiceBank& twin, std::array<bool, 64>& sounding,
                         bool transports) const noexcept;

    bool is_monophonic() const noexcept { return form_.index() == 0; }
    // Null for a polyphonic bank, which is how the other methods tell the forms apart. The state
    // sits behind a `unique_ptr`, so its address stays the same when the bank itself is moved; a
    // pointer into the pool has no such guarantee.
    MonoVoiceState<V>* monophonic() noexcept {
        auto* mono = std::get_if<0>(&form_);
        return mono != nullptr ? mono->get() : nullptr;
    }
    const MonoVoiceState<V>* monophonic() const noexcept {
        // Dropping const is sound because the non-const overload only looks up the pointer and
        // changes nothing; the result is const again on return.
        return const_cast<VoiceBank*>(this)->monophonic();
    }
    VoicePool<V>* polyphonic() noexcept { return std::get_if<1>(&form_); }
    const VoicePool<V>* polyphonic() const noexcept { return std::get_if<1>(&form_); }

private:
    explicit VoiceBank(std::unique_ptr<MonoVoiceState<V>> mono) : form_(std::move(mono)) {}
    explicit VoiceBank(VoicePool<V> pool) : form_(std::move(pool)) {}

    // The order of the alternatives matters: index 0 is the mono state and index 1 the pool, and
    // `is_monophonic` and both accessors rely on these numbers. Moving from a monophonic bank
    // leaves index 0 with a null pointer, so both accessors then return null and the bank must not
    // be used.
    std::variant<std::unique_ptr<MonoVoiceState<V>>, VoicePool<V>> form_;
};

template <ModularPoolVoice V>
template <typename KeyIsMapped>
bool VoiceBank<V>::dispatch_event(const KeyIsMapped& key_is_mapped,
                                  const instrument::VoiceEvent& event) noexcept {
    namespace ve = instrument::voice_event;
    MonoVoiceState<V>* mono = monophonic();
    VoicePool<V>* pool = polyphonic();
    if (const instrument::NoteStart* start = instrument::note_start_of(event)) {
        // A start whose velocity byte is 0 acts as a note end, so it skips the mapping test and
        // can still end a note on an unmapped key. For example, velocity 0.003 gives 0.381, which
        // rounds to byte 0 and passes; 0.004 gives 0.508, rounds to 1 and needs a mapped key. The
        // key is clamped first, so key 200 is tested as key 127.
        if (instrument::velocity_byte(start->velocity) != 0 &&
            !key_is_mapped(instrument::clamp_key(start->key))) {
            return false;
        }
        // Null here means a plain start. The mono state has one entry point and receives four zero
        // targets in that case, whereas the pool has a separate method for each kind.
        const auto* with_targets = std::get_if<ve::StartWithTargets>(&event);
        if (mono != nullptr) {
            return mono->start_identified(
                *start, with_targets != nullptr ? with_targets->targets : instrument::Expression{});
        }
        return with_targets != nullptr
                   ? pool->start_identified_with_targets(*start, with_targets->targets)
                   : pool->start_identified(*start);
    }
    if (const auto* end = std::get_if<ve::End>(&event)) {
        // A plain end takes the same path as `EndKeyHeld`, with zeros for the two key fields it
        // does not carry.
        return mono != nullptr ? mono->note_off(NoteRef::by_identity(end->identity), 0, 0)
                               : pool->end_identified(end->identity, 0, 0);
    }
    if (const auto* end = std::get_if<ve::EndKeyHeld>(&event)) {
        return mono != nullptr ? mono->note_off(NoteRef::by_identity(end->identity), end->key_held,
                                                end->held_key)
                               : pool->end_identified(end->identity, end->key_held, end->held_key);
    }
    if (const auto* expression = std::get_if<ve::SetExpression>(&event)) {
        return mono != nullptr
                   ? mono->set_note_expression(expression->identity, expression->values)
                   : pool->set_note_expression(expression->identity, expression->values);
    }
    if (const auto* targets = std::get_if<ve::SetTargets>(&event)) {
        return mono != nullptr ? mono->set_note_targets(targets->identity, targets->values)
                               : pool->set_note_targets(targets->identity, targets->values);
    }
    if (const auto* release = std::get_if<ve::ReleaseKey>(&event)) {
        release_key(release->key);
        // The release reports no result, so the event counts as taken even if no voice was on that
        // key.
        return true;
    }
    // Kinds 7 to 11 become the instrument's own operations before they reach a bank.
    return false;
}

template <ModularPoolVoice V> void VoiceBank<V>::release_key(uint8_t key) noexcept {
    if (MonoVoiceState<V>* mono = monophonic()) {
        mono->release_key(key);
    } else {
        polyphonic()->release_key(key);
    }
}

template <ModularPoolVoice V> void VoiceBank<V>::release_all() noexcept {
    if (MonoVoiceState<V>* mono = monophonic()) {
        mono->release_all();
    } else {
        polyphonic()->release_all();
    }
}

template <ModularPoolVoice V>
void VoiceBank<V>::advance_transport(const instrument::MusicalTransport& transport) noexcept {
    if (MonoVoiceState<V>* mono = monophonic()) {
        V& voice = mono->voice();
        // Frames and rate grow by the same factor, so the beat is unchanged. At factor 4, 480
        // frames at 48000 Hz become 1920 at 192000 Hz; at 120 beats per minute both are 0.02 beats
        // past the anchor position.
        voice.set_transport(scale_transport(transport, voice.oversampling_factor()));
        return;
    }
    for (V& voice : polyphonic()->voices()) {
        // The factor is read from each voice in turn, so the pool's voices need not share one.
        voice.set_transport(scale_transport(transport, voice.oversampling_factor()));
    }
}

template <ModularPoolVoice V>
bool VoiceBank<V>::is_note_active(instrument::NoteIdentity identity) const noexcept {
    if (const MonoVoiceState<V>* mono = monophonic()) {
        const NoteRef ref = NoteRef::by_identity(identity);
        // A note in the held list is active even while another note has the voice. A note no
        // longer held counts only as the current one, and only until the voice falls silent.
        return mono->held().find(ref) != nullptr ||
               (mono->current().same_note(ref) && mono->voice().sounding());
    }
    return polyphonic()->is_note_active(identity);
}

template <ModularPoolVoice V> bool VoiceBank<V>::is_key_active(uint8_t key) const noexcept {
    key = instrument::clamp_key(key);
    if (const MonoVoiceState<V>* mono = monophonic()) {
        // Unlike `is_note_active`, this ignores the held list: a held key that is not the current
        // note reads as inactive.
        return mono->current().same_note(NoteRef::by_key(key)) && mono->voice().sounding();
    }
    return polyphonic()->is_key_active(key);
}

template <ModularPoolVoice V>
std::optional<VoiceView<V>>
VoiceBank<V>::find_voice(const instrument::VoiceSelector& selector) const noexcept {
    const MonoVoiceState<V>* mono = monophonic();
    if (mono == nullptr) {
        return polyphonic()->find_voice(selector);
    }
    const NoteRef& current = mono->current();
    if (!mono->voice().sounding() || current.is_none()) {
        return std::nullopt;
    }
    // A selector that is neither by index nor by identity matches the single voice. By index, only
    // 0 matches.
    bool found = true;
    if (const auto* by_index = std::get_if<instrument::VoiceByIndex>(&selector)) {
        found = by_index->index == 0;
    } else if (const auto* by_identity = std::get_if<instrument::VoiceByIdentity>(&selector)) {
        found = current.same_note(NoteRef::by_identity(by_identity->identity));
    }
    if (!found) {
        return std::nullopt;
    }
    // Keeps its default unless the current note was started by identity.
    IdentityEntry identity;
    if (current.kind == NoteRef::BY_IDENTITY) {
        identity = {1, current.identity};
    }
    // The view points into the bank's own voice, so it must not outlive the bank.
    return VoiceView<V>{identity, static_cast<uint8_t>(mono->voice().gated() ? 0 : 1), 0,
                        mono->sounding_key(), &mono->voice()};
}

template <ModularPoolVoice V>
template <typename Check>
bool VoiceBank<V>::accepts_mapping(const Check& accepts) const {
    if (const MonoVoiceState<V>* mono = monophonic()) {
        return accepts(mono->voice());
    }
    for (const V& voice : polyphonic()->voices()) {
        if (!accepts(voice)) {
            return false;
        }
    }
    // Also the answer for a pool without voices, since nothing refused.
    return true;
}

template <ModularPoolVoice V>
bool VoiceBank<V>::same_topology(const VoiceBank& other) const noexcept {
    const MonoVoiceState<V>* mono = monophonic();
    const MonoVoiceState<V>* other_mono = other.monophonic();
    // Banks of different forms never match. Past this test both have the same form, so the other
    // bank's pointer can be followed without its own null check.
    if ((mono == nullptr) != (other_mono == nullptr)) {
        return false;
    }
    if (mono == nullptr) {
        return polyphonic()->same_topology(*other.polyphonic());
    }
    return same_voice_topology(mono->voice(), other_mono->voice());
}

} // namespace synth_core::voice
