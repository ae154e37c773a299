/*
 * Turns symbol class names such as "clef_G2" or "note_quarter" into clefs, meters, key signatures
 * and durations in ticks. Each parser first checks its family prefix, then reads the remaining
 * text strictly. A name it can't read gives an empty result instead of a partly filled one. The
 * clef and meter parsers share the splitter at "_", while note and rest names go through the table
 * of base values and then the dot formula.
 */
#include "omr_core/engine/lumerra/tokens/class_names.hpp"

#include <algorithm>
#include <array>

namespace omr_core::lumerra::tokens {
namespace {

using score_core::model::Clef;
using score_core::model::ClefSign;
using score_core::model::TimeSignature;

// The next piece of a name split at "_": the text up to the next "_" or the end. `rest`
// moves past it and its separator; `more` turns false once the last piece is taken.
std::optional<std::string_view> next_piece(std::string_view& rest, bool& more) noexcept {
    // The flag tells a finished name from an empty piece: "a_" yields "a", then an empty piece,
    // and only then nothing.
    if (!more) {
        return std::nullopt;
    }
    const size_t cut = rest.find('_');
    const std::string_view piece = rest.substr(0, cut);
    if (cut == std::string_view::npos) {
        more = false;
        rest = {};
    } else {
        rest.remove_prefix(cut + 1);
    }
    return piece;
}

// One or more decimal digits, optionally led by "+", that fit 0..=255.
std::optional<uint8_t> small_number(std::string_view text) noexcept {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // A lone "+" is empty by now and is refused like an empty text.
    if (text.empty()) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checked after every digit, so the value never passes 2559 and a long run of digits can't
        // overflow.
        if (value > 255) {
            return std::nullopt;
        }
    }
    return static_cast<uint8_t>(value);
}

struct BaseValue {
    std::string_view name;
    uint32_t ticks;
};

// Ticks at 480 to the quarter; each value is half the one before it. 15 is odd, so a dotted 128th
// rounds down to 22.
constexpr std::array<BaseValue, 10> BASE_VALUES{{
    {"long", 7680},
    {"breve", 3840},
    {"whole", 1920},
    {"half", 960},
    {"quarter", 480},
    {"eighth", 240},
    {"16th", 120},
    {"32nd", 60},
    {"64th", 30},
    {"128th", 15},
}};

} // namespace

std::optional<Clef> clef_of_class(std::string_view name) noexcept {
    constexpr std::string_view prefix = "clef_";
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view rest = name.substr(prefix.size());
    bool more = true;
    const std::optional<std::string_view> sign_line = next_piece(rest, more);
    // The first piece must be exactly a sign letter and a line digit, as in "G2".
    if (!sign_line || sign_line->size() != 2) {
        return std::nullopt;
    }
    Clef clef;
    switch ((*sign_line)[0]) {
    case 'G':
        clef.sign = ClefSign::G;
        break;
    case 'F':
        clef.sign = ClefSign::F;
        break;
    case 'C':
        clef.sign = ClefSign::C;
        break;
    default:
        return std::nullopt;
    }
    const char line = (*sign_line)[1];
    if (line < '1' || line > '5') {
        return std::nullopt;
    }
    clef.line = static_cast<uint8_t>(line - '0');
    clef.octave_change = 0;
    // The octave piece is optional, but once its "_" is there it must be one of the four known
    // forms: "clef_F4_8b" gives -1, while "clef_F4_" has an empty piece and is refused.
    if (const std::optional<std::string_view> octave = next_piece(rest, more)) {
        if (*octave == "8a") {
            clef.octave_change = 1;
        } else if (*octave == "8b") {
            clef.octave_change = -1;
        } else if (*octave == "15a") {
            clef.octave_change = 2;
        } else if (*octave == "15b") {
            clef.octave_change = -2;
        } else {
            return std::nullopt;
        }
    }
    return clef;
}

std::optional<TimeSignature> meter_of_class(std::string_view name) noexcept {
    constexpr std::string_view prefix = "meterSig_";
    if (name.size() <= 8 || !name.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view rest = name.substr(prefix.size());
    bool more = true;
    const std::optional<std::string_view> beats_text = next_piece(rest, more);
    const std::optional<std::string_view> beat_type_text = next_piece(rest, more);
    // Both numbers are required: "meterSig_6_8" gives 6 and 8, "meterSig_6" nothing.
    if (!beats_text || !beat_type_text) {
        return std::nullopt;
    }
    const std::optional<uint8_t> beats = small_number(*beats_text);
    const std::optional<uint8_t> beat_type = small_number(*beat_type_text);
    if (!beats || !beat_type) {
        return std::nullopt;
    }
    return TimeSignature{*beats, *beat_type};
}

// The count is signed: "keySig_2s" gives 2 and "keySig_3f" gives -3. Zero is written without a
// letter, so "keySig_0s" is refused.
std::optional<int8_t> key_of_class(std::string_view name) noexcept {
    constexpr std::string_view prefix = "keySig_";
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view rest = name.substr(prefix.size());
    if (rest == "0") {
        return int8_t{0};
    }
    if (rest.size() != 2 || rest[0] < '1' || rest[0] > '7') {
        return std::nullopt;
    }
    const auto count = static_cast<int8_t>(rest[0] - '0');
    if (rest[1] == 's') {
        return count;
    }
    if (rest[1] == 'f') {
        return static_cast<int8_t>(-count);
    }
    return std::nullopt;
}

ValueReading value_of_class(std::string_view name, uint8_t dots) noexcept {
    if (name == "mRest_measure") {
        // Matched whole before the split, because its family is neither "note" nor "rest". The
        // name carries no length, so the ticks are 0.
        return {ValueKind::MeasureRest, 0};
    }
    const size_t cut = name.find('_');
    if (cut == std::string_view::npos) {
        return {};
    }
    const std::string_view family = name.substr(0, cut);
    // Everything after the first "_" must equal a table name, so a further suffix makes the lookup
    // fail.
    const std::string_view value = name.substr(cut + 1);
    ValueKind kind = ValueKind::None;
    if (family == "note") {
        kind = ValueKind::Note;
    } else if (family == "rest") {
        kind = ValueKind::Rest;
    } else {
        return {};
    }
    const auto* base = std::find_if(BASE_VALUES.begin(), BASE_VALUES.end(),
                                    [&](const BaseValue& entry) { return entry.name == value; });
    if (base == BASE_VALUES.end()) {
        return {};
    }
    return {kind, dotted_duration(base->ticks, dots)};
}

// Each dot adds half of the previous addition, which sums to base * (2^(d+1) - 1) / 2^d: 480 ticks
// become 720 with one dot and 840 with two. Dots beyond four count as four.
uint32_t dotted_duration(uint32_t base, uint8_t dots) noexcept {
    const uint32_t d = std::min<uint32_t>(dots, 4);
    // Multiplying before dividing keeps the fraction until the end, and the 64-bit product leaves
    // room for it.
    return static_cast<uint32_t>(uint64_t{base} * ((2u << d) - 1u) / (1u << d));
}

} // namespace omr_core::lumerra::tokens
