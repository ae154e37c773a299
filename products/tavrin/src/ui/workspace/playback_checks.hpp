#pragma once

#include "ui/ui_command.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestro_core::toolkit {
class Ui;
}
namespace kestro_core::i18n {
struct Catalog;
}
namespace score_core::model {
struct ScoreNotice;
}
namespace tavrin_engine::domain {
class DocumentSession;
struct ScoreDocument;
} // namespace tavrin_engine::domain

// The playback checks above the notation: a disclosure "3 places may need a look" whose body
// lists the checks (a link to each bar that playback reaches) and the plain notes.
namespace tavrin::ui::workspace {

using Commands = std::vector<UiCommand>;

// The section's title: the check count's plural, "Playback notes" with notes only, none
// with neither.
std::optional<std::string>
playback_checks_title(const kestro_core::i18n::Catalog& app,
                      const tavrin_engine::domain::ScoreDocument& document);

// The checks, highest severity first, equal ones in the document's order.
std::vector<const score_core::model::ScoreNotice*>
sorted_checks(const tavrin_engine::domain::ScoreDocument& document);

// A check's line: its text, after the part's name when the score has more than one part.
std::string check_line_text(const kestro_core::i18n::Catalog& app,
                            const tavrin_engine::domain::ScoreDocument& document,
                            const score_core::model::ScoreNotice& check);

// The played bar a click on a check's bar goes to: the pass of the bar nearest the pass
// under the playback position (the first without one); none when the bar is never played.
std::optional<uint64_t> check_target_pass(const tavrin_engine::domain::DocumentSession& session,
                                          const tavrin_engine::domain::ScoreDocument& document,
                                          uint64_t bar);

// The section, or nothing; appends the open or close command when its header changed it.
void show_playback_checks(kestro_core::toolkit::Ui& ui,
                          const tavrin_engine::domain::DocumentSession& session,
                          const tavrin_engine::domain::ScoreDocument& document, bool open,
                          Commands& commands);

// The body at full width, its scroll area at most `max_height` high, and its content.
void show_playback_check_body(kestro_core::toolkit::Ui& ui,
                              const tavrin_engine::domain::DocumentSession& session,
                              const tavrin_engine::domain::ScoreDocument& document,
                              float max_height, Commands& commands);
void show_playback_check_scroll(kestro_core::toolkit::Ui& ui,
                                const tavrin_engine::domain::DocumentSession& session,
                                const tavrin_engine::domain::ScoreDocument& document,
                                float max_height, Commands& commands);
void show_playback_check_list(kestro_core::toolkit::Ui& ui,
                              const tavrin_engine::domain::DocumentSession& session,
                              const tavrin_engine::domain::ScoreDocument& document,
                              Commands& commands);

} // namespace tavrin::ui::workspace
