#pragma once

#include "ui/ui_command.hpp"
#include "ui/workspace/studio_rows.hpp"

#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/shapes.hpp"
#include "score_core/model/measure.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro_core::i18n {
struct Catalog;
}
namespace kestro_core::toolkit {
class Ui;
}
namespace score_core::model {
struct Score;
struct ScoreNotice;
} // namespace score_core::model
namespace score_core::validate::proofread {
struct Finding;
}
namespace tavrin_engine::domain {
class DocumentSession;
}

// The check list of the studio pane: one card per proofreading finding that passes the check
// filter, with its tag, place, message, a cut-out of the printed page and its actions.
namespace tavrin::ui::workspace {

using score_core::model::SourceRegion;
using score_core::validate::proofread::Finding;
using tavrin_engine::domain::DocumentSession;

// The picture of the page the pages view shows, as the check list cuts excerpts from it.
struct PageTexture {
    kestro_core::toolkit::TextureId id;
    kestro_core::toolkit::Vec2 size;
};

// What the check list reads each frame besides the filter.
struct CheckListInputs {
    const DocumentSession* session = nullptr;
    std::optional<PageTexture> page_texture;
};

// The session waits for no job.
bool session_idle(const DocumentSession& session);
// Idle, or the awaited job is a page preview.
bool session_idle_or_previewing(const DocumentSession& session);

// The tag of a card: catalog key and tone (Success once resolved).
struct CheckTag {
    std::string_view key;
    kestro_core::theme::Tone tone = kestro_core::theme::Tone::Neutral;
    bool operator==(const CheckTag&) const = default;
};
CheckTag check_tag(const score_core::model::ScoreNotice& notice, bool resolved);

// The location has a bar, its part exists and the bar is one of that part's bars.
bool location_in_score(const score_core::model::Score& score,
                       const score_core::model::ScoreNotice& notice);

// "Bar 12 · Right hand · F#4"; "Check" when the location does not name a bar of the score.
std::string check_location_text(const score_core::model::Score& score,
                                const score_core::model::ScoreNotice& notice,
                                const kestro_core::i18n::Catalog& catalog);

// A beat count to a quarter beat: "0", "0.25", "1", "0.5", "1.25".
std::string beats_text(float beats);

// The card's message: the beat balance of a bar that is too long or too short, else the
// finding's own text.
std::string check_message(const score_core::model::Score& score,
                          const score_core::model::ScoreNotice& notice,
                          const kestro_core::i18n::Catalog& catalog);

// The place on a page that the card shows, if any.
std::optional<SourceRegion> card_source_region(const score_core::model::Score& score,
                                               const score_core::model::ScoreNotice& notice);

// The part of the page an excerpt shows (fractions of the page) and the marker's corners
// within it (fractions of the excerpt).
struct ExcerptCut {
    float left = 0.0f;
    float top = 0.0f;
    float right = 1.0f;
    float bottom = 1.0f;
    kestro_core::toolkit::Vec2 marker_start;
    kestro_core::toolkit::Vec2 marker_end;
};
ExcerptCut excerpt_cut(const SourceRegion& region);

// The drawn size of an excerpt for a texture size and the available width.
kestro_core::toolkit::Vec2
excerpt_size(const ExcerptCut& cut, kestro_core::toolkit::Vec2 texture_size, float available_width);

// The page the pages view shows: the selected page with a page set, else page 0.
uint64_t shown_page(const DocumentSession& session);

// The action buttons of the finding at `index` of the session's list.
studio::ButtonRow check_actions(const DocumentSession& session, const Finding& finding,
                                uint64_t index, const kestro_core::i18n::Catalog& catalog);

// The text of the card shown when no finding passes the filter, and whether the score has no
// findings at all (text colour and a success dot).
struct EmptyCheckText {
    std::string text;
    bool clean = false;
    bool operator==(const EmptyCheckText&) const = default;
};
EmptyCheckText empty_check_text(const DocumentSession& session,
                                const kestro_core::i18n::Catalog& catalog);

// Whether a finding passes the filter (0 open, 1 resolved, 2 all).
bool passes_filter(uint8_t filter, bool resolved);

// The cards of the findings that pass the filter, or the empty card.
void show_check_list(kestro_core::toolkit::Ui& ui, const CheckListInputs& inputs, uint8_t filter,
                     std::vector<UiCommand>& commands);
void show_check_row(kestro_core::toolkit::Ui& ui, const CheckListInputs& inputs,
                    const Finding& finding, uint64_t index, std::vector<UiCommand>& commands);
void show_check_row_header(kestro_core::toolkit::Ui& ui, const CheckListInputs& inputs,
                           const Finding& finding, uint64_t index, bool resolved,
                           std::vector<UiCommand>& commands);
void show_check_tag(kestro_core::toolkit::Ui& ui, const score_core::model::ScoreNotice& notice,
                    bool resolved);
void show_check_actions(kestro_core::toolkit::Ui& ui, const CheckListInputs& inputs,
                        const Finding& finding, uint64_t index, std::vector<UiCommand>& commands);
void show_check_list_empty(kestro_core::toolkit::Ui& ui, const DocumentSession& session);

} // namespace tavrin::ui::workspace
