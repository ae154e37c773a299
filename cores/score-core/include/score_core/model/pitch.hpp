#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The small value types of a score: written pitch, key signature, clef sign, barline
// style and written note value, with their MusicXML words.
namespace score_core::model {

// Semitone of each letter within its octave, counted from C; letters run A = 0 .. G = 6.
inline constexpr std::array<uint8_t, 7> STEP_SEMITONES{9, 11, 0, 2, 4, 5, 7};
inline constexpr std::array<char, 7> STEP_LETTERS{'A', 'B', 'C', 'D', 'E', 'F', 'G'};

struct Pitch {
    uint8_t step = 2; // A = 0 .. G = 6
    int8_t alter = 0; // semitones: 1 sharp, -1 flat
    int8_t octave = 4;

    // (octave + 1) x 12 + the letter's semitone + alter. Stops on a step outside 0..=6.
    int32_t midi_key() const;
    // True when the MIDI key lies in 0..=127 (never for a step outside 0..=6).
    bool is_midi_playable() const;
    // Staff position in letter steps: C0 is 0, C4 is 28. Stops on a step outside 0..=6.
    int32_t diatonic_index() const;
    // "C#4", "Bb3", "Ebb-1".
    std::string spelled_name() const;

    bool operator==(const Pitch&) const = default;
};

enum class KeyMode : uint8_t { Major = 0, Minor = 1, None = 2 };

// Major for "major", minor for "minor" (ASCII case ignored), none for anything else.
KeyMode parse_key_mode(std::string_view text);

struct Key {
    KeyMode mode = KeyMode::Major;
    int8_t fifths = 0; // sharps (positive) or flats (negative); beyond +-7 counts as +-7

    // The alteration (+1, -1 or 0) that a signature of `fifths` gives the letter `step`.
    static int8_t alter_for_step(int8_t fifths, uint8_t step);

    bool operator==(const Key&) const = default;
};

enum class ClefSign : uint8_t { G = 0, F = 1, C = 2, Percussion = 3, Tab = 4, None = 5, Other = 6 };

// The sign whose MusicXML word equals the text exactly; other for any other text.
ClefSign parse_clef_sign(std::string_view text);
// The MusicXML word of a sign; empty for other.
std::string_view clef_sign_word(ClefSign sign);
// The sign with this number, or none for a byte outside the table.
std::optional<ClefSign> clef_sign_from_byte(uint8_t value);

enum class BarStyle : uint8_t {
    Regular = 0,
    LightLight = 1,
    LightHeavy = 2,
    HeavyLight = 3,
    HeavyHeavy = 4,
    Dashed = 5,
    Dotted = 6,
    Short = 7,
    None = 8,
    Other = 9,
};

// The style whose MusicXML word equals the text exactly; other for any other text.
BarStyle parse_bar_style(std::string_view text);
// The MusicXML word of a style; empty for other.
std::string_view bar_style_word(BarStyle style);
// The style with this number, or none for a byte outside the table.
std::optional<BarStyle> bar_style_from_byte(uint8_t value);

// One of the seven written note values, with its length in quarter notes.
struct NoteValueEntry {
    std::string_view name;
    uint64_t numerator;
    uint64_t denominator;
};

inline constexpr std::array<NoteValueEntry, 7> NOTE_VALUES{{
    {"whole", 4, 1},
    {"half", 2, 1},
    {"quarter", 1, 1},
    {"eighth", 1, 2},
    {"16th", 1, 4},
    {"32nd", 1, 8},
    {"64th", 1, 16},
}};

// actual notes of the written value take the time of normal ones.
struct TupletRatio {
    uint8_t actual = 3;
    uint8_t normal = 2;

    bool operator==(const TupletRatio&) const = default;
};

// The tuplet ratios tried when a length is read as a tuplet, in order.
inline constexpr std::array<TupletRatio, 6> TUPLET_RATIOS{
    {{3, 2}, {2, 3}, {5, 4}, {6, 4}, {7, 4}, {9, 8}}};

struct NoteValue {
    std::string_view type; // always one of the NOTE_VALUES names, viewing the table's text
    uint8_t dots = 0;
    std::optional<TupletRatio> tuplet; // set when derived under a tuplet

    // The NOTE_VALUES name equal to the text, or none ("breve", "Eighth" give none).
    static std::optional<std::string_view> parse_type(std::string_view text);
    // The length of a type name in quarters as numerator and denominator.
    static std::optional<std::pair<uint64_t, uint64_t>> quarters(std::string_view type);
    // The plain, dotted or double-dotted value of exactly `duration` divisions.
    static std::optional<NoteValue> from_duration(uint64_t duration, uint64_t divisions);
    static std::optional<NoteValue> from_divisions(uint64_t duration, uint16_t divisions);
    // A value under one of TUPLET_RATIOS for a length that is no plain value.
    static std::optional<NoteValue> from_tuplet_duration(uint32_t duration, uint16_t divisions);

    bool operator==(const NoteValue&) const = default;
};

} // namespace score_core::model
