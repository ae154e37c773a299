#pragma once

#include "score_core/model/score.hpp"
#include "score_core/musicxml/utf8.hpp"
#include "score_core/score_error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Reading a score-partwise MusicXML text into a Score, in one forward pass over the events
// of the XML tokenizer. What cannot be represented is approximated and reported as an
// import notice; reading fails only on text that is not score-partwise MusicXML at all.
namespace score_core::musicxml {

// The failure of reading a score file.
struct ScoreReadError {
    struct NotMusicXml {
        bool operator==(const NotMusicXml&) const = default;
    };
    struct Timewise {
        bool operator==(const Timewise&) const = default;
    };
    struct NotUtf8 {
        Utf8Error error;
        bool operator==(const NotUtf8&) const = default;
    };
    struct Archive {
        ScoreError error;
        bool operator==(const Archive&) const = default;
    };
    struct Read {
        ScoreError error;
        bool operator==(const Read&) const = default;
    };
    // A score-partwise document without a part that holds a bar: nothing is damaged, there
    // is just no music in it.
    struct Empty {
        bool operator==(const Empty&) const = default;
    };

    std::variant<NotMusicXml, Timewise, NotUtf8, Archive, Read, Empty> value;

    // A failed read with kind ReadFailed and this message.
    static ScoreReadError read_failed(std::string message);

    std::string message() const;
    // The carried error for Archive and Read; otherwise ReadFailed with `message()`.
    ScoreError to_score_error() const;

    bool operator==(const ScoreReadError&) const = default;
};

// Where a note element that produced an event lies in the text that was read.
struct NoteSource {
    uint64_t start = 0; // offset of the "<" of the note's start tag, byte-order marks counted
    uint64_t end = 0;   // offset just past its end tag (or past "/>")
    int8_t key_fifths = 0;
    bool chord_continuation = false;  // a chord note that joined an earlier note
    bool explicit_alteration = false; // the note wrote an alter or a known accidental

    bool operator==(const NoteSource&) const = default;
};

struct ScoreWithSources {
    model::Score score;
    std::vector<NoteSource> sources; // one per event made from a note element, in order

    bool operator==(const ScoreWithSources&) const = default;
};

std::expected<model::Score, ScoreReadError> read_partwise(std::string_view text);

// The same reading, keeping the source range of every note element that made an event.
std::expected<ScoreWithSources, ScoreError> read_partwise_with_sources(std::string_view text);

// The phrases that a markings-not-heard import note stores, one per kind of marking, in
// the order: touch mark, slur, trill or turn, slide, rolled chord, pedal mark.
inline constexpr std::array<std::string_view, 6> MARKING_PHRASES{
    "a touch mark", "a slur", "a trill or turn", "a slide", "a rolled chord", "a pedal mark",
};

// The beat count of a `beats` text such as "3+2": the sum of its pieces, lowered to 32;
// none when a piece is not a number or the sum overflows.
std::optional<uint8_t> parse_beats(std::string_view text);

// The MIDI velocity of a dynamics mark ("pppp" .. "fff"), none for other marks.
std::optional<uint8_t> velocity_for_dynamics(std::string_view name);

} // namespace score_core::musicxml
