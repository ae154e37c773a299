#pragma once

#include "score_core/edit/correction.hpp"
#include "score_core/model/measure.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace score_core::musicxml {

// The replacement of the byte range [start, end) of a text: start = end inserts, an empty
// text removes.
struct TextPatch {
    std::string text;
    uint64_t start = 0;
    uint64_t end = 0;

    bool operator==(const TextPatch&) const = default;
};

} // namespace score_core::musicxml

// Rewriting the text of one note element of an opened MusicXML file in place: only the
// children that carry a corrected value (chord mark, pitch, accidental, duration, written
// value) are replaced, inserted or removed; every other byte of the element stays. No
// patch adds whitespace of its own.
namespace score_core::musicxml::fragment {

// The one message of every failure here.
inline constexpr std::string_view UNMATCHED_NOTE_MESSAGE =
    "a corrected note could not be matched to the original engraving";

// One direct child element of an element text; offsets are relative to that text.
struct FragmentChild {
    std::string name;   // exactly as written
    uint64_t start = 0; // the "<" of its start tag
    uint64_t end = 0;   // just past the ">" of its end tag or empty-element tag

    bool operator==(const FragmentChild&) const = default;
};

struct ChildScan {
    std::vector<FragmentChild> children; // in document order
    uint64_t end_tag = 0;                // the "<" of the element's own end tag

    bool operator==(const ChildScan&) const = default;
};

// What one note element must become.
struct NoteRewrite {
    model::Event opened;           // the note as the opened text holds it
    model::Event corrected;        // the note as it must read now
    uint16_t divisions = 1;        // of the corrected bar
    bool write_alteration = false; // write "alter" although the pitch did not change
    bool chord = false;            // the element must carry a "chord" child

    bool operator==(const NoteRewrite&) const = default;
};

// The children that the note content model places after "duration", in order.
inline constexpr std::array<std::string_view, 18> NOTE_CHILD_ORDER{
    "tie",   "instrument", "footnote",          "level", "voice",    "type",
    "dot",   "accidental", "time-modification", "stem",  "notehead", "notehead-text",
    "staff", "beam",       "notations",         "lyric", "play",     "listen",
};

// The accidental words of the alterations -2 ..= 2.
inline constexpr std::array<std::string_view, 5> ACCIDENTAL_NAMES{"flat-flat", "flat", "natural",
                                                                  "sharp", "double-sharp"};

template <typename T> using FragmentResult = std::expected<T, edit::CorrectionError>;

// The note text with its corrected children, or the text itself when nothing changes.
FragmentResult<std::string> rewrite_note(std::string_view note_text, const NoteRewrite& rewrite);

// The text with every patch applied, sorted stably by start and then end; the text itself
// when there is none. Overlapping patches and ranges off character boundaries fail.
FragmentResult<std::string> apply_patches(std::string_view text,
                                          std::span<const TextPatch> patches);

// The direct children of an element text and the offset of its own end tag.
FragmentResult<ChildScan> child_elements(std::string_view element_text);

// An accidental element holding the word of `alteration`, its tags written as they were.
FragmentResult<std::string> rewrite_accidental(std::string_view accidental_text, int8_t alteration);

// The patch that rewrites the note's start tag without its "default-y" attribute, or none
// when it has none. Every other attribute keeps its order, value and quote character.
FragmentResult<std::optional<TextPatch>> drop_default_y(std::string_view note_text);

// "time-modification" under ASCII case folding.
bool is_time_modification(std::string_view name);

// Whether `offset` is where a UTF-8 character starts, or the end of the text.
bool on_character_boundary(std::string_view text, uint64_t offset);

} // namespace score_core::musicxml::fragment
