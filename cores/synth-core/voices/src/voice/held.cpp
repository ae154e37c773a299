/*
 * Keeps held notes in a fixed array, packed at the front in the order they were pushed. push adds
 * an entry; release and release_key end its note and key holds, and an entry with neither leaves
 * at once, or with the pedal down stays until prune. top picks one entry by priority. Removal
 * shifts later entries down, so a pointer from find or top is good only until the next change.
 */
#include "synth_core/voices/voice/held.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace synth_core::voice {

namespace {

bool within(float value, float low, float high) {
    return std::isfinite(value) && value >= low && value <= high;
}

} // namespace

bool Glide::is_valid() const noexcept {
    switch (kind) {
    case GlideKind::Off:
        return true;
    case GlideKind::Linear:
        return within(rise, 0.0f, 1e9f) && within(fall, 0.0f, 1e9f);
    case GlideKind::Exponential:
        // Zero is valid for a linear glide but not here, where both values start at 0.01.
        return within(rise, 0.01f, 60000.0f) && within(fall, 0.01f, 60000.0f);
    }
    return false;
}

bool NoteRef::same_note(const NoteRef& other) const noexcept {
    if (kind != other.kind) {
        return false;
    }
    if (kind == BY_KEY) {
        return key == other.key;
    }
    if (kind == BY_IDENTITY) {
        return identity == other.identity;
    }
    // Other kinds have nothing further to compare, so two refs of the same such kind match.
    return true;
}

void HeldNotes::check_occupied() const noexcept {
    base_core::check(count_ <= SLOTS, "held notes within their 192 slots");
    for (uint64_t i = 0; i < count_; ++i) {
        base_core::check(!slots_[i].is_empty(), "occupied");
    }
}

HeldNote* HeldNotes::find(const NoteRef& ref) noexcept {
    for (uint64_t i = 0; i < count_; ++i) {
        if (slots_[i].ref.same_note(ref)) {
            return &slots_[i];
        }
    }
    return nullptr;
}

const HeldNote* HeldNotes::find(const NoteRef& ref) const noexcept {
    return const_cast<HeldNotes*>(this)->find(ref);
}

uint64_t HeldNotes::identity_count() const noexcept {
    uint64_t identities = 0;
    for (uint64_t i = 0; i < count_; ++i) {
        identities += slots_[i].ref.kind == NoteRef::BY_IDENTITY ? 1 : 0;
    }
    return identities;
}

void HeldNotes::remove_at(uint64_t index) noexcept {
    // Shifting, rather than moving the last entry into the gap, keeps the push order that top
    // relies on: A B C without index 1 becomes A C. The index must be below count_.
    for (uint64_t i = index; i + 1 < count_; ++i) {
        slots_[i] = slots_[i + 1];
    }
    --count_;
    slots_[count_] = HeldNote{};
}

bool HeldNotes::push(const NoteRef& ref, const StartExpression& start, float cents, float velocity,
                     uint8_t key, const instrument::Expression& targets) noexcept {
    // A note already held is taken out first, so it appears once, becomes the newest, and frees
    // its slot before the limits below are tested.
    if (HeldNote* earlier = find(ref)) {
        remove_at(static_cast<uint64_t>(earlier - slots_.data()));
    }
    if (count_ >= SLOTS) {
        return false;
    }
    if (ref.kind == NoteRef::BY_IDENTITY && identity_count() >= MAX_IDENTITIES) {
        return false;
    }
    slots_[count_] = HeldNote{start, cents, velocity, key, ref, targets, 1, 0, 0};
    ++count_;
    return true;
}

bool HeldNotes::release(const NoteRef& ref, bool pedal, uint8_t key_held,
                        uint8_t held_key) noexcept {
    HeldNote* entry = find(ref);
    if (entry == nullptr) {
        return false;
    }
    entry->note_held = 0;
    // Kept in the entry so that a later release_key can match it by held_key, which is stored
    // apart from the note's own key.
    entry->key_held = key_held;
    entry->held_key = held_key;
    if (key_held == 0 && !pedal) {
        remove_at(static_cast<uint64_t>(entry - slots_.data()));
    }
    return true;
}

void HeldNotes::release_key(uint8_t key, bool pedal) noexcept {
    check_occupied();
    uint64_t i = 0;
    while (i < count_) {
        HeldNote& entry = slots_[i];
        if (entry.key_held != 0 && entry.held_key == key) {
            entry.key_held = 0;
            if (!pedal && entry.note_held == 0) {
                // The next entry has now moved into slot i, so i stays put to have that one tested
                // too.
                remove_at(i);
                continue;
            }
        }
        ++i;
    }
}

// Removes the entries that release and release_key left in place for the pedal.
void HeldNotes::prune() noexcept {
    check_occupied();
    uint64_t i = 0;
    while (i < count_) {
        if (slots_[i].note_held == 0 && slots_[i].key_held == 0) {
            remove_at(i);
        } else {
            ++i;
        }
    }
}

const HeldNote* HeldNotes::top(Priority priority) const noexcept {
    check_occupied();
    bool any_note_held = false;
    for (uint64_t i = 0; i < count_; ++i) {
        any_note_held = any_note_held || slots_[i].note_held != 0;
    }
    const HeldNote* candidate = nullptr;
    for (uint64_t i = 0; i < count_; ++i) {
        const HeldNote& entry = slots_[i];
        // Entries kept only by a key or the pedal compete only when no note is held.
        if (any_note_held && entry.note_held == 0) {
            continue;
        }
        bool replace = candidate == nullptr;
        if (!replace) {
            switch (priority) {
            case Priority::HighestKey:
                // Equal keys go to the later push: 60, 64, 64 gives the third entry.
                replace = entry.key >= candidate->key;
                break;
            case Priority::LowestKey:
                replace = entry.key <= candidate->key;
                break;
            case Priority::Last:
            default:
                replace = true;
                break;
            }
        }
        if (replace) {
            candidate = &entry;
        }
    }
    return candidate;
}

void HeldNotes::clear() noexcept {
    slots_.fill(HeldNote{});
    count_ = 0;
}

} // namespace synth_core::voice
