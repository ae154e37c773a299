#pragma once

#include "synth_core/voices/records/instrument_records.hpp"

#include <array>
#include <cstdint>
#include <optional>

// The records of monophonic play: the settings of a monophonic patch and the stack of held
// notes from which the sounding note is chosen.
namespace synth_core::voice {

enum class GlideKind : uint32_t {
    Off = 0,
    Linear = 1,      // rise and fall in semitones per second
    Exponential = 2, // rise and fall in ms
};

struct Glide {
    GlideKind kind = GlideKind::Off;
    float rise = 0.0f;
    float fall = 0.0f;

    // "off"; "linear" with rise and fall finite in 0..=1e9; "exponential" with rise and fall
    // finite in 0.01..=60000.
    bool is_valid() const noexcept;
    bool operator==(const Glide&) const = default;
};

enum class VelocityMode : uint8_t { KeepInitial = 0, FollowNote = 1 };
enum class GlideApplication : uint8_t { Always = 0, OverlapOnly = 1 };
enum class Priority : uint8_t { Last = 0, HighestKey = 1, LowestKey = 2 };

struct MonophonicConfig {
    Glide glide;
    uint8_t legato = 1;
    VelocityMode velocity = VelocityMode::KeepInitial;
    GlideApplication glide_application = GlideApplication::OverlapOnly;
    Priority priority = Priority::Last;

    // Glide off, legato, keep_initial, overlap_only, last.
    static MonophonicConfig fallback() noexcept { return {}; }
    bool operator==(const MonophonicConfig&) const = default;
};

// How a note is named: by key, by note identity, or none.
struct NoteRef {
    static constexpr uint8_t BY_KEY = 0;
    static constexpr uint8_t BY_IDENTITY = 1;
    static constexpr uint8_t NONE = 2;

    uint8_t kind = NONE;
    uint8_t key = 0;
    instrument::NoteIdentity identity = 0;

    static NoteRef by_key(uint8_t key) noexcept { return {BY_KEY, key, 0}; }
    static NoteRef by_identity(instrument::NoteIdentity identity) noexcept {
        return {BY_IDENTITY, 0, identity};
    }
    static NoteRef none() noexcept { return {}; }

    bool is_none() const noexcept { return kind == NONE; }
    // The same kind, and for a key the same key, for an identity the same identity.
    bool same_note(const NoteRef& other) const noexcept;
    bool operator==(const NoteRef&) const = default;
};

// A start expression: present or not, and the four values.
struct StartExpression {
    static constexpr uint32_t ABSENT = 0;
    static constexpr uint32_t PRESENT = 1;
    static constexpr uint32_t EMPTY_SLOT = 2; // marks an empty slot of the held stack

    uint32_t presence = EMPTY_SLOT;
    instrument::Expression values{};

    bool operator==(const StartExpression&) const = default;
};

struct HeldNote {
    StartExpression start_expression;
    float cents = 0.0f;
    float velocity = 0.0f;
    uint8_t key = 0;
    NoteRef ref;
    instrument::Expression targets{};
    uint8_t note_held = 0;
    uint8_t key_held = 0;
    uint8_t held_key = 0;

    bool is_empty() const noexcept {
        return start_expression.presence == StartExpression::EMPTY_SLOT;
    }
    bool operator==(const HeldNote&) const = default;
};

// The held notes, in press order (a note pressed again moves to the end): at most 128 keys
// and 64 identities. All slots exist from construction.
class HeldNotes {
public:
    static constexpr uint64_t SLOTS = 192;
    static constexpr uint64_t MAX_IDENTITIES = 64;

    // Appends the note (removing an earlier entry for the same note first) with note_held
    // set; refused when the stack is full or 64 identities are held.
    bool push(const NoteRef& ref, const StartExpression& start, float cents, float velocity,
              uint8_t key, const instrument::Expression& targets) noexcept;
    // Ends the note's start; removes its entry unless its key or the pedal holds it. False
    // when the note is not held.
    bool release(const NoteRef& ref, bool pedal, uint8_t key_held, uint8_t held_key) noexcept;
    // Clears the key hold of every entry held by `key`; with the pedal up, removes those
    // whose note has ended.
    void release_key(uint8_t key, bool pedal) noexcept;
    // Removes every entry held neither by its note nor by its key.
    void prune() noexcept;
    // The note that sounds by `priority`: among the entries whose note is held, or all
    // when none is.
    const HeldNote* top(Priority priority) const noexcept;
    // Marks every slot empty.
    void clear() noexcept;

    HeldNote* find(const NoteRef& ref) noexcept;
    const HeldNote* find(const NoteRef& ref) const noexcept;
    uint64_t count() const noexcept { return count_; }
    uint64_t identity_count() const noexcept;
    const std::array<HeldNote, SLOTS>& slots() const noexcept { return slots_; }

private:
    void remove_at(uint64_t index) noexcept;
    // Checks that the occupied slots read as occupied.
    void check_occupied() const noexcept;

    std::array<HeldNote, SLOTS> slots_{};
    uint64_t count_ = 0;
};

} // namespace synth_core::voice
