#pragma once

#include "ui/ui_command.hpp"

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/icons/icon.hpp"
#include "score_core/model/pitch.hpp"

#include <array>
#include <cstddef>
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
struct Measure;
}
namespace tavrin_engine::domain {
struct ScoreDocument;
}

// The button rows of the studio editor and the note inspector as small models (label, kind,
// icon, selected, enabled, command), built from the selected note and the editor bar, and the
// one routine that draws a row of them, wrapping when the area is narrow.
namespace tavrin::ui::studio {

using kestro_core::button::ButtonKind;
using kestro_core::icons::Icon;

// One control of a row. A separator draws the kit's toolbar separator and nothing else.
struct ButtonModel {
    std::string label;
    ButtonKind kind = ButtonKind::Secondary;
    Icon icon = Icon::None;
    bool selected = false;
    bool enabled = false;
    // Pushed when the enabled button is clicked.
    std::optional<UiCommand> command;
    // Hover text (icon buttons show their label this way).
    std::string hover;
    bool icon_only = false;
    // A music-font glyph drawn in place of the label (which stays the accessible name).
    std::string music_glyph;
    bool separator = false;
    // A caption in the "score-caption" style and the muted colour instead of a button.
    bool caption = false;

    bool operator==(const ButtonModel&) const = default;
};
using ButtonRow = std::vector<ButtonModel>;

// The flat (-1), natural (0) or sharp (1) button: labelled with its sign, drawn with the
// music font's accidental and named by its tooltip.
ButtonModel accidental_button(int8_t alter, bool enabled, std::optional<UiCommand> command,
                              bool selected, const kestro_core::i18n::Catalog& catalog);

// A plain caption inside a row ("Voice", "Staff").
ButtonModel row_caption(std::string text);

// A button model; the rest of the fields keep their defaults.
ButtonModel make_button(std::string label, ButtonKind kind, bool enabled,
                        std::optional<UiCommand> command, bool selected = false,
                        Icon icon = Icon::None);

// The six value buttons of the editor and the inspector: label and note value name.
struct ValueButton {
    std::string_view label;
    std::string_view type;
};
inline constexpr std::array<ValueButton, 6> VALUE_BUTTONS{{
    {"1/1", "whole"},
    {"1/2", "half"},
    {"1/4", "quarter"},
    {"1/8", "eighth"},
    {"1/16", "16th"},
    {"1/32", "32nd"},
}};

// What the editor shows of the selected event.
struct NoteFacts {
    uint64_t id = 0;
    bool pitched = false;
    score_core::model::Pitch pitch; // meaningful when pitched
    uint16_t voice = 1;             // 1 for a rest
    uint8_t staff = 1;              // 1 for a rest
    bool tie_start = false;
    std::optional<score_core::model::NoteValue> written;
    uint8_t bar_staff_count = 1;
    uint64_t bar_index = 0;

    bool operator==(const NoteFacts&) const = default;
};

// The facts of the event `id` (note or rest); none when no bar holds it.
std::optional<NoteFacts> note_facts(const tavrin_engine::domain::ScoreDocument& document,
                                    uint64_t id);

// The heading of the selected event: "C#4 · V1 S2" for a note, "Note #7" for a rest.
std::string note_heading(const NoteFacts& note);

// The index of a note value name in the score's table of note values.
uint64_t note_value_index(std::string_view type);

// ---- Rows of the selected note (every command carries the note id) ----
ButtonRow pitch_row(const NoteFacts& note, bool idle, const kestro_core::i18n::Catalog& catalog);
ButtonRow value_row(const NoteFacts& note, bool idle, const kestro_core::i18n::Catalog& catalog);
ButtonRow structure_row(const NoteFacts& note, bool idle,
                        const kestro_core::i18n::Catalog& catalog);
ButtonRow voice_staff_row(const NoteFacts& note, bool idle,
                          const kestro_core::i18n::Catalog& catalog);

// ---- Rows of the editor bar (every command carries the part and the bar) ----
struct BarTarget {
    uint64_t part = 0;
    uint64_t bar = 0;
    uint8_t entry_staff = 1;
    uint16_t entry_voice = 1;
    bool idle = false;
};

ButtonRow insert_row(const BarTarget& target);
ButtonRow step_entry_row(const score_core::model::Measure& measure, const BarTarget& target);
ButtonRow tempo_row(const score_core::model::Measure& measure, const BarTarget& target);
ButtonRow meter_row(const score_core::model::Measure& measure, const BarTarget& target);
ButtonRow key_row(const score_core::model::Measure& measure, const BarTarget& target);
ButtonRow sign_row(const score_core::model::Measure& measure, const BarTarget& target,
                   const kestro_core::i18n::Catalog& catalog);
ButtonRow barline_row(const score_core::model::Measure& measure, const BarTarget& target,
                      const kestro_core::i18n::Catalog& catalog);
ButtonRow bar_fix_row(const BarTarget& target, const kestro_core::i18n::Catalog& catalog);

// The barline value a bar shows: 0 normal, 1 start repeat, 2 end repeat, 3 both, 4 double,
// 5 final; none for another right bar style without repeats.
std::optional<uint8_t> current_barline(const score_core::model::Measure& measure);

// The bar's tempo mark rounded to a whole number (halves away from zero), within 0..65535.
std::optional<uint16_t> rounded_tempo(const score_core::model::Measure& measure);

// The key label: "3♭", "♮", "4♯".
std::string key_label(int8_t fifths);

// Draws the row left to right with the given spacing, wrapping to a new line when the next
// control would pass the right edge; each enabled control that is clicked pushes its command.
// `salt` keys the widths remembered from the last frame. Returns the index of the enabled
// control clicked, if any.
std::optional<std::size_t> show_button_row(kestro_core::toolkit::Ui& ui, std::string_view salt,
                                           const ButtonRow& row, float spacing_x, float spacing_y,
                                           std::vector<UiCommand>& commands);

} // namespace tavrin::ui::studio
