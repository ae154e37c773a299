#pragma once

#include "score_core/model/measure.hpp"
#include "score_core/model/notice.hpp"
#include "score_core/model/pitch.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

// The records that the stages of the recognition engine hand to each other and to score
// assembly: the engine's failure value and the events, measures and notes of a page reading.
namespace omr_core::lumerra {

namespace model = score_core::model;

// Musical time inside the engine: ticks of 480 per quarter note.
inline constexpr uint32_t TICKS_PER_QUARTER = 480;
inline constexpr uint32_t TICKS_PER_WHOLE = 4 * TICKS_PER_QUARTER;

// The length of a bar of beats/beat_type in ticks; a beat type of 0 counts as 1.
constexpr uint32_t bar_length(uint8_t beats, uint8_t beat_type) noexcept {
    return uint32_t{beats} * TICKS_PER_WHOLE / (beat_type == 0 ? 1u : uint32_t{beat_type});
}
inline uint32_t bar_length(const model::Attributes& attributes) noexcept {
    return bar_length(attributes.beats, attributes.beat_type);
}

// The engine's one failure value; returned, never thrown.
struct LumerraError {
    // No readable staff, or no music, on the page. `staves_per_system` is set (3 or more)
    // when the page was refused for its layout: its systems hold that many staves.
    struct NoStaff {
        uint8_t staves_per_system = 0;

        // Why the page is not read, for the user beside the refusal; empty without a layout.
        std::string reason() const;

        bool operator==(const NoStaff&) const = default;
    };
    // The page is unreadable.
    struct Unreadable {
        std::string message;
        bool operator==(const Unreadable&) const = default;
    };
    // The stop flag was found set.
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    // The local reader failed: a model file, the metadata, the runtime, a poisoned lock.
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };

    std::variant<NoStaff, Unreadable, Stopped, Failed> value;

    // A plain text: the page is unreadable.
    static LumerraError unreadable(std::string text) { return {Unreadable{std::move(text)}}; }
    // The display text of an I/O, JSON or runtime error: the reader failed.
    static LumerraError failed(std::string text) { return {Failed{std::move(text)}}; }
    // A page whose systems hold `staves` staves, more than the reader takes.
    static LumerraError layout(uint8_t staves) { return {NoStaff{staves}}; }

    // 0 no staff, 1 unreadable, 2 stopped, 3 failed.
    uint8_t tag() const noexcept { return static_cast<uint8_t>(value.index()); }
    std::string message() const;

    bool operator==(const LumerraError&) const = default;
};

// A broken invariant inside a page reading (an index outside its table): it ends the whole
// reading job, whose guard turns it into the job's failure, instead of reading out of bounds.
class EngineInvariantError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

inline constexpr uint8_t REST_MARKER = 2;

// One note or rest of one staff in one read measure.
struct ReadEvent {
    std::optional<model::SourceRegion> region; // present only when it is valid
    uint32_t start = 0;                        // ticks from the start of the measure
    uint32_t duration = 0;
    float confidence = 0.0f; // 0 to 1
    uint16_t voice = 1;      // 1-based
    uint8_t rest_marker = 0; // 2 a rest; in a note 1 when it starts a tie, else 0
    uint8_t tie_stop = 0;    // 1 when the note ends a tie
    model::Pitch pitch;      // meaningless in a rest
    // Why the event may need review: in a note 0 uncertain staff position, 1 low confidence;
    // in a rest 2 low confidence; 3 confident.
    uint8_t reason = 0;
    uint8_t staff_number = 1; // within the system, 1-based
    // In a note: its alteration is printed beside it (an accidental), not taken from the key
    // or from an earlier note of the bar.
    bool accidental_printed = false;

    bool is_rest() const noexcept { return rest_marker == REST_MARKER; }
    // start + duration, saturating at the u32 limit.
    uint32_t end() const noexcept;

    bool operator==(const ReadEvent&) const = default;
};

// One measure slot of a page.
struct ReadMeasure {
    std::vector<ReadEvent> events; // all staves, in measure-event order
    std::vector<model::BarText> texts;
    bool repeat_end = false;
    uint8_t repeat_times = 2;
    bool repeat_start = false;
    uint8_t left_style = 0;
    uint8_t right_style = 0; // 0 plain, 1 double, 2 final, 5 dashed, 6 dotted
    std::optional<model::AttributesChange> change;
    std::optional<std::string> number_text;
    std::optional<float> tempo; // beats per minute

    // A repeat sign or a left barline style sets the measure apart.
    bool is_marked() const noexcept { return repeat_start || repeat_end || left_style != 0; }

    bool operator==(const ReadMeasure&) const = default;
};

// A reading's page notes: each at most once, in the order of their values.
using PageNotes = std::set<model::PageNote>;

struct PageSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PageSize&) const = default;
};

// The reading of one page.
struct PageReading {
    std::vector<ReadMeasure> measures; // system by system, left to right
    PageNotes notes;
    uint64_t page_index = 0;
    PageSize page_size; // of the source page, in pixels

    bool operator==(const PageReading&) const = default;
};

// Whether two boxes on the same source page count as the same place: their centres lie
// closer than 0.55 of the larger width and of the larger height. A NaN distance never matches.
bool region_match(const model::SourceRegion& a, const model::SourceRegion& b) noexcept;

} // namespace omr_core::lumerra
