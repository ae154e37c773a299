#pragma once

#include "omr_core/engine/lumerra/symbols.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace omr_core::lumerra::systems {
struct System;
}

// The tokens the context model reads: per system, staff by staff and measure by measure, one
// token for the measure followed by one per symbol in it.
namespace omr_core::lumerra::tokens {

inline constexpr size_t GEOMETRY_FEATURES = 13;

// Family and class ids of the model's class names.
struct TokenVocabulary {
    // Family (the part of a class name before its first "_") to its position among the
    // distinct families in byte order.
    std::map<std::string, uint16_t, std::less<>> families;
    // Class name to its position in the metadata's class list.
    std::map<std::string, uint16_t, std::less<>> classes;

    bool operator==(const TokenVocabulary&) const = default;
};

// What a token stands for: one measure of one staff, a note or rest, or another symbol.
struct MeasureSource {
    uint64_t staff = 0;   // within the system
    uint64_t measure = 0; // within the system
    bool operator==(const MeasureSource&) const = default;
};
// A note or rest, found again later by the detection's peak rank.
struct NoteOrRestSource {
    uint64_t peak_rank = 0;
    bool operator==(const NoteOrRestSource&) const = default;
};
// Any other symbol; the name views the metadata's class list.
struct OtherSource {
    std::string_view class_name;
    bool operator==(const OtherSource&) const = default;
};
using TokenSource = std::variant<MeasureSource, NoteOrRestSource, OtherSource>;

// One token of a system for the context model.
struct ContextToken {
    TokenSource source;
    uint64_t system = 0; // the system's index on the page
    // The detector's attribute estimates, copied from the detection (from the measure box in
    // a measure token; all zero without one).
    std::optional<StaffPosition> staff_position;
    std::optional<VoiceSlot> voice_slot;
    std::array<float, 4> dots_dist{};
    std::array<float, 4> voice_dist{};
    std::array<float, 3> grace_dist{};
    std::array<float, 3> stem_dist{};
    bool grace = false;
    uint8_t dots = 0;
    uint32_t column = 0; // the measure's index on the page
    float score = 0.0f;  // 0.5 for a measure token without a measure box
    std::array<float, GEOMETRY_FEATURES> geometry{};
    uint16_t family = 0;
    uint16_t class_id = 0;
    uint8_t staff_index = 0; // within the system
    uint8_t staves_in_system = 0;

    bool operator==(const ContextToken&) const = default;
};

// A system's box and place on the page.
struct SystemFrame {
    float x0 = 0.0f; // smallest left of its staves
    float y0 = 0.0f; // smallest top-line y
    float x1 = 0.0f; // largest right
    float y1 = 0.0f; // largest bottom-line y
    uint64_t index = 0;
    uint64_t measures = 0;
    uint32_t first_column = 0; // page-level index of its first measure
    uint8_t staves = 0;

    bool operator==(const SystemFrame&) const = default;
};

// One measure of one staff, as the geometry features see it.
struct TokenSlot {
    // The slot box: between two barlines and from the top line to the bottom line, or the
    // measure box that replaced it.
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float unit = 1.0f;     // max((bottom - top) / 4, 1)
    float centre_y = 0.0f; // (top + bottom) / 2
    uint64_t staff = 0;
    uint64_t measure = 0;
    uint64_t symbols = 1; // 1 + the slot's detections other than measure boxes
    SystemFrame frame;

    bool operator==(const TokenSlot&) const = default;
};

// Class ids by position in `class_names` (metadata order); family ids by position among the
// distinct families in byte order.
TokenVocabulary build_vocabulary(std::span<const std::string> class_names);

// One token list per system, in order; the page-level measure index runs on across systems.
// Every class name must be in the vocabulary: a missing one breaks an invariant of the
// reading (EngineInvariantError, "no entry found for key").
std::vector<std::vector<ContextToken>> page_tokens(std::span<const systems::System> systems,
                                                   const TokenVocabulary& vocabulary);

// The tokens of one system: staff by staff, measure by measure, a measure token followed by
// the measure's other symbols left to right.
std::vector<ContextToken> system_tokens(const systems::System& system, const SystemFrame& frame,
                                        const TokenVocabulary& vocabulary);

// One token: `detection` is the symbol's, or for a measure token its measure box when one was
// matched (none otherwise).
ContextToken make_token(const TokenSlot& slot, const TokenVocabulary& vocabulary,
                        TokenSource source, const Detection* detection);

} // namespace omr_core::lumerra::tokens
