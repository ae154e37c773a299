#pragma once

#include "score_core/edit/correction.hpp"
#include "score_core/model/score.hpp"
#include "score_core/musicxml/reader.hpp"
#include "score_core/score_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Saving a corrected score by patching only its corrected note elements into the text it
// was opened from. Everything else in the file (layout, credits, comments, line ends,
// whatever this program does not read) stays byte for byte. The result is read back and
// accepted only when it reads as the corrected score; otherwise the save is refused.
namespace score_core::musicxml::preserve {

// The refusal of a correction the patching cannot carry.
inline constexpr std::string_view CHANGES_OTHERS_MESSAGE =
    "the corrected copy would change other notes or markings. Undo the last change before saving";

// The opened and corrected event at one position of a bar, with the opened note source.
struct NoteMatch {
    NoteSource source;
    model::Event opened;
    model::Event corrected;

    bool operator==(const NoteMatch&) const = default;
};

// The text to store for the corrected score: the opened text itself (the same object)
// when nothing needs patching, else the patched text. `opened_text` must not be null.
std::expected<std::shared_ptr<const std::string>, ScoreError>
save_corrected(const std::shared_ptr<const std::string>& opened_text,
               const model::Score& corrected);

// The whole re-save; `save_corrected` forwards to it.
std::expected<std::shared_ptr<const std::string>, ScoreError>
rewrite_opened_text(const std::shared_ptr<const std::string>& opened_text,
                    const model::Score& corrected);

// Pairs the events of one bar position by position with the note sources of the opened
// reading: the ids must agree and name a source.
std::expected<std::vector<NoteMatch>, edit::CorrectionError>
match_opened_events(std::span<const model::Event> opened, std::span<const model::Event> corrected,
                    std::span<const NoteSource> sources);

// Gives every event of a re-read score the corrected id that `translation` holds for its
// read id (read id i at index i - 1), moves its markings record along and sorts each bar's
// events by id.
std::expected<void, edit::CorrectionError> translate_ids(std::vector<model::Part>& parts,
                                                         std::span<const uint64_t> translation);

// Checks that each re-timed note was read back with the written value its new length
// implies, then gives it the markings record of the corrected score.
std::expected<void, edit::CorrectionError>
check_written_values(std::vector<model::Part>& reread, const std::vector<model::Part>& corrected,
                     const std::set<uint64_t>& retimed);

// The markings entry the reader would keep for a note with this record and the event's
// length, or none.
std::optional<model::Notations> expected_notations(const model::Notations& record,
                                                   const model::Event& event, uint16_t divisions);

} // namespace score_core::musicxml::preserve
