#pragma once

#include "ui/ui_command.hpp"

#include "tavrin_engine/domain/drop.hpp"
#include "tavrin_engine/domain/notice.hpp"

#include "kestro_core/i18n/catalog.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro_core::toolkit {
class Ui;
}
namespace tavrin::app {
class App;
struct ViewState;
} // namespace tavrin::app

// The screens of an open in progress or gone wrong: the reading screen with its progress
// and Stop button, the read-failure banner with its two ways on, and the pages frame.
namespace tavrin::ui::workspace {

using Commands = std::vector<UiCommand>;
using tavrin_engine::domain::OpenFailure;
using tavrin_engine::domain::ReadProgress;

// The bar's state for a read: none while the amount is not known (indeterminate), else the
// fraction clamped to 0..1 (0 when not a number).
std::optional<float> reading_bar_fraction(const std::optional<ReadProgress>& progress);

// The text under the bar for a progress of known fraction.
std::string reading_progress_text(const kestro_core::i18n::Catalog& app,
                                  const ReadProgress& progress);

// Whether "Stop reading" is offered: the session expects progress and waits for a job.
bool stop_reading_allowed(bool progress_expected, bool waiting);

void show_reading_screen(kestro_core::toolkit::Ui& ui, std::string_view title, bool stop_allowed,
                         const std::optional<ReadProgress>& progress, Commands& commands);

// The space above the failure banner for an available height.
float read_failure_top_space(float available_height);

// The read-failure banner: the failure's reason in the active language, and the two ways on.
void show_read_failure(kestro_core::toolkit::Ui& ui, std::string_view title,
                       const OpenFailure& failure, Commands& commands);

// The pages frame around the pages view, while a page set is open without a document.
void show_pages_frame(kestro_core::toolkit::Ui& ui, const app::App& app, app::ViewState& draft,
                      Commands& commands);

} // namespace tavrin::ui::workspace

namespace tavrin::ui {

// The banner's buttons: "Try another file", then "Try {name} again".
void show_read_failure_actions(kestro_core::toolkit::Ui& ui, std::string_view title,
                               std::vector<UiCommand>& commands);
// The score pane's empty state's one button.
void show_try_another_file_action(kestro_core::toolkit::Ui& ui, std::vector<UiCommand>& commands);

} // namespace tavrin::ui
