/*
 * Converts pitches, keys, clefs, bar styles and note lengths between numbers and text. Steps run
 * from A as 0 to G as 6, so octave arithmetic, which counts from C, goes through a table. Unknown
 * clef and bar style words become a catch-all value, while unknown bytes and note lengths give an
 * empty optional. The note length functions that take a duration share one exact fraction test,
 * and the tuplet one repeats it with scaled arguments.
 */
#include "score_core/model/pitch.hpp"

#include "base_core/check.hpp"
#include "base_core/text.hpp"

#include <algorithm>

namespace score_core::model {
namespace {

// A, step 0, is five letters above C, and C, step 2, is zero above it.
constexpr std::array<uint8_t, 7> STEP_FROM_C{5, 6, 0, 1, 2, 3, 4};

// The position of a word is the numeric value of its enumerator, so the table and the enum must
// keep the same order.
constexpr std::array<std::string_view, 7> CLEF_SIGN_WORDS{"G",   "F",    "C", "percussion",
                                                          "TAB", "none", ""};
constexpr std::array<std::string_view, 10> BAR_STYLE_WORDS{
    "regular", "light-light", "light-heavy", "heavy-light", "heavy-heavy",
    "dashed",  "dotted",      "short",       "none",        ""};

void check_step(uint8_t step) {
    base_core::check(step < 7, "staff letters contain every step");
}

// The value of exactly d divisions at q divisions per quarter, tested without rounding.
std::optional<NoteValue> exact_value(uint64_t d, uint64_t q) {
    if (d == 0 || q == 0) {
        return std::nullopt;
    }
    // Lengths: n/m quarters plain, x3/2 dotted, x7/4 double-dotted. Cross-multiplied in
    // 128-bit so that no product can wrap.
    __extension__ typedef unsigned __int128 u128;
    // The first entry that fits wins. With d = 3, q = 2 and an entry of 1/1, the plain test
    // compares 3 with 2 and fails, then the dotted test compares 6 with 6 and gives one dot.
    for (const NoteValueEntry& entry : NOTE_VALUES) {
        const u128 n = entry.numerator;
        const u128 m = entry.denominator;
        if (u128{d} * m == u128{q} * n) {
            return NoteValue{entry.name, 0, std::nullopt};
        }
        if (u128{d} * m * 2 == u128{q} * n * 3) {
            return NoteValue{entry.name, 1, std::nullopt};
        }
        if (u128{d} * m * 4 == u128{q} * n * 7) {
            return NoteValue{entry.name, 2, std::nullopt};
        }
    }
    return std::nullopt;
}

} // namespace

int32_t Pitch::midi_key() const {
    check_step(step);
    // The added 1 puts the base of octave 4 at (4 + 1) * 12 = 60.
    return (int32_t{octave} + 1) * 12 + STEP_SEMITONES[step] + alter;
}

bool Pitch::is_midi_playable() const {
    // A bad step is answered with false here, where midi_key would run into the check.
    if (step >= 7) {
        return false;
    }
    const auto key =
        static_cast<int16_t>((int16_t{octave} + 1) * 12 + STEP_SEMITONES[step] + alter);
    // The unsigned cast lets one comparison cover both ends of the range: a key of -1 becomes
    // 65535 and fails just as 128 does.
    return static_cast<uint16_t>(key) <= 127;
}

int32_t Pitch::diatonic_index() const {
    check_step(step);
    // The alteration plays no part. B in octave 3 gives 6 + 21 = 27 and C in octave 4 gives 0 + 28
    // = 28, so neighbouring staff positions differ by one across the octave break.
    return STEP_FROM_C[step] + 7 * int32_t{octave};
}

std::string Pitch::spelled_name() const {
    std::string text;
    // A step out of range is spelled as a question mark, so this can name a pitch that midi_key
    // would reject.
    text += step < 7 ? STEP_LETTERS[step] : '?';
    if (alter > 0) {
        text.append(static_cast<size_t>(alter), '#');
    } else if (alter < 0) {
        text.append(static_cast<size_t>(-int32_t{alter}), 'b');
    }
    text += std::to_string(int32_t{octave});
    return text;
}

KeyMode parse_key_mode(std::string_view text) {
    if (base_core::equals_ignoring_ascii_case(text, "major")) {
        return KeyMode::Major;
    }
    if (base_core::equals_ignoring_ascii_case(text, "minor")) {
        return KeyMode::Minor;
    }
    // Empty or unknown text is not an error and means no mode.
    return KeyMode::None;
}

int8_t Key::alter_for_step(int8_t fifths, uint8_t step) {
    // Sharps come in the order F C G D A E B, flats in the order B E A D G C F.
    constexpr std::array<uint8_t, 7> SHARP_ORDER{5, 2, 6, 3, 0, 4, 1};
    constexpr std::array<uint8_t, 7> FLAT_ORDER{1, 4, 0, 3, 6, 2, 5};
    if (fifths == 0) {
        return 0;
    }
    const bool sharps = fifths > 0;
    // Counts beyond seven are cut to seven, which keeps the loop inside the order table. Widening
    // to int first lets -128 be negated.
    const int count = sharps ? std::min<int>(fifths, 7) : std::min<int>(-int{fifths}, 7);
    const auto& order = sharps ? SHARP_ORDER : FLAT_ORDER;
    // Only the first count letters are altered. With fifths = 3 these are F, C and G, so step 2
    // gives 1 and step 3 gives 0.
    for (int i = 0; i < count; ++i) {
        if (order[static_cast<size_t>(i)] == step) {
            return sharps ? 1 : -1;
        }
    }
    return 0;
}

ClefSign parse_clef_sign(std::string_view text) {
    // The match is case sensitive, and the bound leaves the last slot out of the search.
    for (size_t i = 0; i + 1 < CLEF_SIGN_WORDS.size(); ++i) {
        if (CLEF_SIGN_WORDS[i] == text) {
            return static_cast<ClefSign>(i);
        }
    }
    return ClefSign::Other;
}

std::string_view clef_sign_word(ClefSign sign) {
    const auto index = static_cast<size_t>(sign);
    // The bounds check turns an enumerator value outside the table into an empty view.
    return index < CLEF_SIGN_WORDS.size() ? CLEF_SIGN_WORDS[index] : std::string_view{};
}

std::optional<ClefSign> clef_sign_from_byte(uint8_t value) {
    // Other has to stay the highest enumerator, because this check takes it as the upper limit.
    if (value > static_cast<uint8_t>(ClefSign::Other)) {
        return std::nullopt;
    }
    return static_cast<ClefSign>(value);
}

BarStyle parse_bar_style(std::string_view text) {
    for (size_t i = 0; i + 1 < BAR_STYLE_WORDS.size(); ++i) {
        if (BAR_STYLE_WORDS[i] == text) {
            return static_cast<BarStyle>(i);
        }
    }
    return BarStyle::Other;
}

std::string_view bar_style_word(BarStyle style) {
    const auto index = static_cast<size_t>(style);
    return index < BAR_STYLE_WORDS.size() ? BAR_STYLE_WORDS[index] : std::string_view{};
}

std::optional<BarStyle> bar_style_from_byte(uint8_t value) {
    if (value > static_cast<uint8_t>(BarStyle::Other)) {
        return std::nullopt;
    }
    return static_cast<BarStyle>(value);
}

std::optional<std::string_view> NoteValue::parse_type(std::string_view text) {
    for (const NoteValueEntry& entry : NOTE_VALUES) {
        if (entry.name == text) {
            // The view returned is the table's own name, so it does not depend on the lifetime of
            // the argument.
            return entry.name;
        }
    }
    return std::nullopt;
}

// The length is a fraction of a quarter, numerator first, and leaves out dots and tuplets.
std::optional<std::pair<uint64_t, uint64_t>> NoteValue::quarters(std::string_view type) {
    for (const NoteValueEntry& entry : NOTE_VALUES) {
        if (entry.name == type) {
            return std::pair{entry.numerator, entry.denominator};
        }
    }
    return std::nullopt;
}

std::optional<NoteValue> NoteValue::from_duration(uint64_t duration, uint64_t divisions) {
    return exact_value(duration, divisions);
}

std::optional<NoteValue> NoteValue::from_divisions(uint64_t duration, uint16_t divisions) {
    return exact_value(duration, divisions);
}

std::optional<NoteValue> NoteValue::from_tuplet_duration(uint32_t duration, uint16_t divisions) {
    // A length that can be written without a tuplet is refused, so a result from here always
    // carries a ratio.
    if (duration == 0 || divisions == 0 || exact_value(duration, divisions)) {
        return std::nullopt;
    }
    // The first ratio that fits wins, so table order matters. For duration 1 at 3 divisions and a
    // ratio of 3 to 2, the test sees 3 over 6, half a quarter.
    for (const TupletRatio& ratio : TUPLET_RATIOS) {
        // Written length: duration x actual in units of divisions x normal per quarter.
        if (auto value = exact_value(uint64_t{duration} * ratio.actual,
                                     uint64_t{divisions} * ratio.normal)) {
            value->tuplet = ratio;
            return value;
        }
    }
    return std::nullopt;
}

} // namespace score_core::model
