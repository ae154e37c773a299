#pragma once

#include "score_core/model/measure.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

// What the context model read on one page: every measure's opening signs and every note's or
// rest's value, voice and onset, with the queries that accept them.
namespace omr_core::lumerra::context {

namespace model = score_core::model;

inline constexpr size_t TIME_CLASS_COUNT = 24;
inline constexpr size_t CLEF_CLASS_COUNT = 21;
inline constexpr size_t KEY_CLASS_COUNT = 16;

// The classes of the "clef" head; "perc", "other" and the empty name are no clef.
inline constexpr std::array<std::string_view, CLEF_CLASS_COUNT> CLEF_CLASSES{
    "clef_G2",     "clef_F4",     "clef_C3",
    "clef_C4",     "clef_C1",     "clef_C2",
    "clef_C5",     "clef_G1",     "clef_F3",
    "clef_F5",     "clef_G2_8b",  "clef_G2_8a",
    "clef_G2_15b", "clef_G2_15a", "clef_F4_8b",
    "clef_F4_8a",  "clef_F4_15b", "clef_F4_15a",
    "perc",        "other",       ""};

// The classes of the "time" head; the last two are no time signature (0/0).
inline constexpr std::array<model::TimeSignature, TIME_CLASS_COUNT> TIME_SIGNATURE_CLASSES{{
    {2, 2}, {3, 2}, {4, 2}, {2, 4}, {3, 4}, {4, 4},   {5, 4},  {6, 4},
    {7, 4}, {3, 8}, {5, 8}, {6, 8}, {7, 8}, {9, 8},   {12, 8}, {1, 4},
    {1, 8}, {2, 8}, {4, 8}, {8, 8}, {9, 4}, {12, 16}, {0, 0},  {0, 0},
}};

// The "key" head's class that means no key signature; class k below it is k - 7 fifths.
inline constexpr uint64_t NO_KEY_CLASS = 15;

// The category of a token reading that does not exist.
inline constexpr uint32_t NO_READING = 4;

// What the model read for one measure of one staff. An absent part's confidence means nothing.
struct MeasureReading {
    std::optional<model::TimeSignature> time;
    float time_confidence = 0.0f;
    std::optional<int8_t> key; // fifths
    float key_confidence = 0.0f;
    std::optional<model::Clef> clef;
    float clef_confidence = 0.0f;
    // The softmax of the "time" head, in the order of TIME_SIGNATURE_CLASSES.
    std::array<float, TIME_CLASS_COUNT> time_distribution{};

    bool operator==(const MeasureReading&) const = default;
};

// What the model read for one note or rest. A default reading is no reading (category 4).
struct TokenReading {
    uint32_t category = NO_READING; // 0 note, 1 rest, 2 whole-measure rest, 3 other
    uint32_t base_ticks = 0;        // the class's undotted value; only for categories 0 and 1
    float class_confidence = 0.0f;
    float voice_confidence = 0.0f;
    uint32_t onset_ticks = 0; // within the measure
    float onset_confidence = 0.0f;
    float chord_probability = 0.0f;
    float tie_probability = 0.0f;
    float tuplet_probability = 0.0f; // the "tup" head's confidence when it chose class 1, else 0
    uint8_t dots = 0;
    float dots_confidence = 0.0f;
    uint16_t voice = 1; // 1..4

    bool exists() const noexcept { return category != NO_READING; }

    bool operator==(const TokenReading&) const = default;
};

// One measure of one staff of one system on the page.
struct MeasureKey {
    uint64_t system = 0;
    uint64_t measure = 0; // within the system
    uint64_t staff = 0;   // within the system

    auto operator<=>(const MeasureKey&) const = default;
};

// The readings of one page. Storing under a key already present replaces the reading.
struct ContextReadings {
    std::map<MeasureKey, MeasureReading> measures;
    std::map<uint64_t, TokenReading> tokens; // by the detection's peak rank

    // The reading of a note's or rest's detection; no reading (category 4) when there is none.
    TokenReading token(uint64_t peak_rank) const;

    // A key or time signature that every staff of the measure reads alike: a lone staff at
    // confidence 0.97 or more, several staves each at 0.86 or more.
    std::optional<int8_t> measure_key(uint64_t system, uint64_t measure) const;
    std::optional<model::TimeSignature> measure_time(uint64_t system, uint64_t measure) const;
    // The staff's clef at confidence 0.86 or more, or at 0.65 or more when the next measure of
    // the staff reads the same clef at 0.65 or more.
    std::optional<model::Clef> staff_clef(uint64_t system, uint64_t measure, uint64_t staff) const;
    // The time signatures the page's first measure most likely has, most likely first: the
    // classes whose summed probability over the staves is at least 0.12 of the total.
    std::vector<model::TimeSignature> opening_time_candidates() const;
    // Every time signature class, the page's first measure's likeliest first.
    std::vector<model::TimeSignature> opening_time_ranking() const;

    bool operator==(const ContextReadings&) const = default;
};

} // namespace omr_core::lumerra::context
