#pragma once

#include "score_core/model/measure.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

// The meaning of the detector's class names ("clef_G2", "meterSig_3_4", "note_quarter"),
// read out of the names by fixed rules.
namespace omr_core::lumerra::tokens {

// "clef_" + sign G, F or C + line 1..5, optionally "_8a", "_8b", "_15a" or "_15b".
std::optional<score_core::model::Clef> clef_of_class(std::string_view name) noexcept;

// "meterSig_" + beats + "_" + beat type, each a decimal number that fits 0..=255.
std::optional<score_core::model::TimeSignature> meter_of_class(std::string_view name) noexcept;

// "keySig_0", or "keySig_" + 1..7 + "s" (sharps) or "f" (flats): the key in fifths.
std::optional<int8_t> key_of_class(std::string_view name) noexcept;

enum class ValueKind : uint8_t { Note, Rest, MeasureRest, None };

struct ValueReading {
    ValueKind kind = ValueKind::None;
    uint32_t duration = 0; // ticks; 0 for a whole-measure rest and for no value

    bool operator==(const ValueReading&) const = default;
};

// A value of `base` ticks with `dots` augmentation dots (at most 4 count):
// base x (2^(d+1) - 1) / 2^d.
uint32_t dotted_duration(uint32_t base, uint8_t dots) noexcept;

// "note_" or "rest_" + a value name ("quarter", "16th", ...) with `dots` augmentation dots
// (at most 4 count); "mRest_measure" is a whole-measure rest.
ValueReading value_of_class(std::string_view name, uint8_t dots) noexcept;

} // namespace omr_core::lumerra::tokens
