/*
 * Turns the state of a selected note or bar into rows of button models, then draws such a row and
 * collects the commands of the buttons clicked. The note rows start from the facts note_facts
 * gathers, while the bar rows read the measure directly and take part, bar, entry staff and entry
 * voice from a BarTarget. Each command is built together with its button, before any click, so a
 * row holds good only for the state it was made from. The score is only read here; a click appends
 * a command to the caller's list. Between frames the drawing keeps just the measured item widths,
 * in the context's temporary memory.
 */
#include "ui/workspace/studio_rows.hpp"

#include "ui/text_styles.hpp"
#include "ui/workspace/screen_parts.hpp"

#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/menu/menu_row.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/memory.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"
#include "score_core/model/measure.hpp"
#include "score_core/model/score.hpp"
#include "tavrin_engine/domain/document.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tavrin::ui::studio {

namespace {

namespace tk = kestro_core::toolkit;
namespace model = score_core::model;

// Copies the catalog text into a string, since a button model owns its label and hover text.
std::string text_of(const kestro_core::i18n::Catalog& catalog, std::string_view key) {
    return std::string(catalog.text(key));
}

// Staves count from 1, and 0 is read as the first staff. A staff past the end of the clef list
// gets a default Clef, so callers need no check of their own.
model::Clef clef_of_staff(const model::Measure& measure, uint8_t staff) {
    const auto& clefs = measure.attributes.clefs;
    const std::size_t index = staff == 0 ? 0 : staff - 1u;
    return index < clefs.size() ? clefs[index] : model::Clef{};
}

} // namespace

// Sets only the common fields; caption, separator, icon_only, music_glyph and hover keep their
// defaults. Without a command, a click shows up only in the index that show_button_row returns.
ButtonModel make_button(std::string label, ButtonKind kind, bool enabled,
                        std::optional<UiCommand> command, bool selected, Icon icon) {
    ButtonModel model;
    model.label = std::move(label);
    model.kind = kind;
    model.icon = icon;
    model.selected = selected;
    model.enabled = enabled;
    model.command = command;
    return model;
}

// The sign is picked by alter clamped to -1..1 and shifted by one: -1 gives entry 0, the flat, and
// 2 is held to 1 and gives entry 2, the sharp. The command is passed on as given, so the clamp
// affects only what is shown.
ButtonModel accidental_button(int8_t alter, bool enabled, std::optional<UiCommand> command,
                              bool selected, const kestro_core::i18n::Catalog& catalog) {
    struct Sign {
        const char* label;
        const char* glyph;
        std::string_view key;
    };
    // The music font's flat, natural and sharp.
    static constexpr std::array<Sign, 3> SIGNS{{{"\u266d", "\uE260", "studio.flat"},
                                                {"\u266e", "\uE261", "studio.natural"},
                                                {"\u266f", "\uE262", "studio.sharp"}}};
    const Sign& sign = SIGNS[static_cast<std::size_t>(std::clamp<int8_t>(alter, -1, 1) + 1)];
    ButtonModel model = make_button(sign.label, ButtonKind::Secondary, enabled, command, selected);
    model.music_glyph = sign.glyph;
    model.hover = text_of(catalog, sign.key);
    return model;
}

// A caption is drawn as muted text instead of a button, and show_button_row does not disable it
// when the buttons beside it are disabled.
ButtonModel row_caption(std::string text) {
    ButtonModel model;
    model.label = std::move(text);
    model.caption = true;
    return model;
}

// Gives nothing when no measure holds the id. Otherwise the bar's facts are filled in even if the
// event has no note part.
std::optional<NoteFacts> note_facts(const tavrin_engine::domain::ScoreDocument& document,
                                    uint64_t id) {
    const model::Score& score = document.score;
    const model::Measure* measure = score.find_measure_of_note(id);
    const std::optional<std::size_t> index = score.measure_index_of_note(id);
    if (measure == nullptr || !index) {
        return std::nullopt;
    }
    NoteFacts facts;
    facts.id = id;
    facts.bar_index = *index;
    facts.bar_staff_count = model::Measure::staff_count(measure->attributes);
    // When this fails, pitched stays false and pitch, voice, staff and tie_start keep their
    // defaults. Code that reads them has to test pitched first, as the row builders below do.
    if (const model::Event* note = document.find_note(id); note != nullptr && note->note) {
        facts.pitched = true;
        facts.pitch = note->note->pitch;
        facts.voice = note->voice;
        facts.staff = note->staff;
        facts.tie_start = note->note->tie_start;
    }
    facts.written = document.written_value_of_note(id);
    return facts;
}

// A pitched note reads as its spelled name followed by, for instance, " · V1 S2"; an unpitched one
// is named by its id, as in "Note #17".
std::string note_heading(const NoteFacts& note) {
    if (!note.pitched) {
        return "Note #" + std::to_string(note.id);
    }
    return note.pitch.spelled_name() + " \u00b7 V" + std::to_string(note.voice) + " S" +
           std::to_string(note.staff);
}

// Commands carry a note value as its position in NOTE_VALUES, not as its name. An unknown name
// gives the table size, one past the last valid index, so the names used by the rows here must
// match the table's spelling.
uint64_t note_value_index(std::string_view type) {
    const auto& table = model::NOTE_VALUES;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == type) {
            return i;
        }
    }
    return table.size();
}

// Every button here needs a pitch to work on, so the row is disabled for an unpitched note even
// when idle. The selected flags test pitched too, or the default pitch could light a sign. A
// double sharp, alter 2, lights none of the three.
ButtonRow pitch_row(const NoteFacts& note, bool idle, const kestro_core::i18n::Catalog& catalog) {
    const bool on = idle && note.pitched;
    const int8_t alter = note.pitch.alter;
    return {
        make_button("-1", ButtonKind::Quiet, on, UiCommand::shift_semitones(-1, note.id), false,
                    Icon::ArrowDown),
        make_button("+1", ButtonKind::Quiet, on, UiCommand::shift_semitones(1, note.id), false,
                    Icon::ArrowUp),
        accidental_button(-1, on, UiCommand::set_alter(-1, note.id), note.pitched && alter == -1,
                          catalog),
        accidental_button(0, on, UiCommand::set_alter(0, note.id), note.pitched && alter == 0,
                          catalog),
        accidental_button(1, on, UiCommand::set_alter(1, note.id), note.pitched && alter == 1,
                          catalog),
        make_button("-8va", ButtonKind::Quiet, on, UiCommand::shift_octave(-1, note.id)),
        make_button("+8va", ButtonKind::Quiet, on, UiCommand::shift_octave(1, note.id)),
    };
}

// Each value button sends the note's present dot count along with the new value, so a note with
// one dot keeps it when its value changes. With no written value, dots count as 0 and no value
// button is lit.
ButtonRow value_row(const NoteFacts& note, bool idle, const kestro_core::i18n::Catalog& catalog) {
    const uint8_t dots = note.written ? note.written->dots : 0;
    ButtonRow row;
    for (const auto& [label, type] : VALUE_BUTTONS) {
        row.push_back(make_button(std::string(label), ButtonKind::Secondary, idle,
                                  UiCommand::set_note_value(dots, note.id, note_value_index(type)),
                                  note.written && note.written->type == type));
    }
    // Lit for one dot or more. Like the value buttons it needs only idle, not a pitch.
    row.push_back(make_button(text_of(catalog, "studio.dot"), ButtonKind::Secondary, idle,
                              UiCommand::toggle_dot(note.id), dots > 0));
    return row;
}

// Chord tones and the tie need a pitch, while the rest toggle and delete need only idle and so
// stay usable on an event without a note. The tone arguments 2 and 4 are scale steps: a third lies
// two steps from the note, a fifth four.
ButtonRow structure_row(const NoteFacts& note, bool idle,
                        const kestro_core::i18n::Catalog& catalog) {
    const bool on = idle && note.pitched;
    return {
        make_button(text_of(catalog, "studio.chord_third"), ButtonKind::Quiet, on,
                    UiCommand::add_chord_tone(2, note.id)),
        make_button(text_of(catalog, "studio.chord_fifth"), ButtonKind::Quiet, on,
                    UiCommand::add_chord_tone(4, note.id)),
        make_button(text_of(catalog, "studio.tie"), ButtonKind::Secondary, on,
                    UiCommand::toggle_tie(note.id), note.pitched && note.tie_start),
        make_button(text_of(catalog, "studio.rest_toggle"), ButtonKind::Quiet, idle,
                    UiCommand::toggle_rest(note.id)),
        make_button(text_of(catalog, "studio.delete"), ButtonKind::Quiet, idle,
                    UiCommand::delete_event(note.id), false, Icon::Trash),
    };
}

// Four voices are offered whatever the bar holds, but the staff buttons appear only when the bar
// has at least two staves.
ButtonRow voice_staff_row(const NoteFacts& note, bool idle,
                          const kestro_core::i18n::Catalog& catalog) {
    ButtonRow row{row_caption(text_of(catalog, "studio.voice_label"))};
    // An unpitched note has no voice or staff in its facts, so V1, and S1 below, are lit in their
    // place.
    const uint16_t voice = note.pitched ? note.voice : 1;
    for (uint16_t v = 1; v <= 4; ++v) {
        row.push_back(make_button("V" + std::to_string(v), ButtonKind::Secondary, idle,
                                  UiCommand::set_note_voice(note.id, v), v == voice));
    }
    if (note.bar_staff_count >= 2) {
        row.push_back(row_caption(text_of(catalog, "studio.staff_label")));
        const uint8_t staff = note.pitched ? note.staff : 1;
        for (uint8_t s = 1; s <= note.bar_staff_count; ++s) {
            row.push_back(make_button("S" + std::to_string(s), ButtonKind::Secondary, idle,
                                      UiCommand::set_note_staff(note.id, s), s == staff));
        }
    }
    return row;
}

// Uses entries 1 to 4 of VALUE_BUTTONS, leaving out the first, so that table needs at least five
// entries and its order decides what is offered. The insert arguments after the staff are step,
// alter and octave, in the same order as in step_entry_row.
ButtonRow insert_row(const BarTarget& target) {
    ButtonRow row;
    for (std::size_t i = 1; i <= 4; ++i) {
        const auto& [label, type] = VALUE_BUTTONS[i];
        row.push_back(
            make_button(std::string(label), ButtonKind::Quiet, target.idle,
                        UiCommand::insert_note(target.part, target.bar, note_value_index(type),
                                               target.entry_staff, 7, 0, 0, target.entry_voice),
                        false, Icon::Plus));
    }
    return row;
}

// Enters a quarter note by letter. Steps are numbered from A as 0, so C is 2 and G is 6, though
// the buttons run from C to B. The alter is taken from the bar's key for each step, so a letter
// names the step and the key decides its accidental.
ButtonRow step_entry_row(const model::Measure& measure, const BarTarget& target) {
    constexpr std::array<std::pair<std::string_view, uint8_t>, 7> STEPS{{
        {"C", 2},
        {"D", 3},
        {"E", 4},
        {"F", 5},
        {"G", 6},
        {"A", 0},
        {"B", 1},
    }};
    // Only the clef's sign counts, not its line: an F clef on the entry staff puts all seven
    // letters in octave 3, anything else in octave 4. Staff 0 or a staff without a clef entry also
    // gets octave 4; the range test must come before the indexing.
    const auto& clefs = measure.attributes.clefs;
    const bool f_clef = target.entry_staff >= 1 && target.entry_staff <= clefs.size() &&
                        clefs[target.entry_staff - 1u].sign == model::ClefSign::F;
    const int8_t octave = f_clef ? 3 : 4;
    const int8_t fifths = measure.attributes.key.fifths;
    ButtonRow row;
    for (const auto& [label, step] : STEPS) {
        row.push_back(make_button(
            std::string(label), ButtonKind::Quiet, target.idle,
            UiCommand::insert_note(
                target.part, target.bar, note_value_index("quarter"), target.entry_staff, step,
                model::Key::alter_for_step(fifths, step), octave, target.entry_voice)));
    }
    return row;
}

// Whole beats per minute for comparing with the tempo buttons: a mark of 119.6 becomes 120 and
// lights that button, 119.4 becomes 119 and lights none.
std::optional<uint16_t> rounded_tempo(const model::Measure& measure) {
    if (!measure.tempo_mark) {
        return std::nullopt;
    }
    const float bpm = *measure.tempo_mark;
    // std::clamp lets NaN through, and converting NaN to an integer is undefined, so it is treated
    // as no tempo.
    if (std::isnan(bpm)) {
        return std::nullopt;
    }
    // The clamp has to come before the cast, because converting a float outside the range of
    // uint16_t is undefined. Negative marks become 0.
    return static_cast<uint16_t>(std::clamp(std::round(bpm), 0.0f, 65535.0f));
}

// An empty optional equals no number, so a bar without a tempo mark lights no button.
ButtonRow tempo_row(const model::Measure& measure, const BarTarget& target) {
    const std::optional<uint16_t> current = rounded_tempo(measure);
    ButtonRow row;
    for (const uint16_t bpm : {60, 84, 108, 120, 144}) {
        row.push_back(make_button(std::to_string(bpm), ButtonKind::Secondary, target.idle,
                                  UiCommand::set_tempo(target.part, target.bar, bpm),
                                  current == bpm));
    }
    return row;
}

// Both numbers must match, so 2/2 is not lit in a 4/4 bar although the two last equally long. A
// meter outside the list lights nothing.
ButtonRow meter_row(const model::Measure& measure, const BarTarget& target) {
    constexpr std::array<std::pair<uint8_t, uint8_t>, 6> METERS{{
        {2, 4},
        {3, 4},
        {4, 4},
        {6, 8},
        {3, 8},
        {2, 2},
    }};
    ButtonRow row;
    for (const auto& [beats, beat_type] : METERS) {
        row.push_back(make_button(
            std::to_string(beats) + "/" + std::to_string(beat_type), ButtonKind::Secondary,
            target.idle, UiCommand::set_meter(target.part, target.bar, beats, beat_type),
            measure.attributes.beats == beats && measure.attributes.beat_type == beat_type));
    }
    return row;
}

// Shows the count of accidentals and their sign: -3 gives "3♭", 2 gives "2♯", and 0 a lone natural
// sign.
std::string key_label(int8_t fifths) {
    if (fifths < 0) {
        return std::to_string(-fifths) + "\u266d";
    }
    if (fifths > 0) {
        return std::to_string(fifths) + "\u266f";
    }
    return "\u266e";
}

// Offers three flats to four sharps; a bar in a key beyond that range shows no button as selected.
ButtonRow key_row(const model::Measure& measure, const BarTarget& target) {
    ButtonRow row;
    for (int8_t fifths = -3; fifths <= 4; ++fifths) {
        row.push_back(make_button(key_label(fifths), ButtonKind::Secondary, target.idle,
                                  UiCommand::set_key(target.part, target.bar, fifths),
                                  measure.attributes.key.fifths == fifths));
    }
    return row;
}

// The byte is the sign's number in the set_clef command and is kept apart from the ClefSign enum,
// so the two need not share values.
ButtonRow sign_row(const model::Measure& measure, const BarTarget& target,
                   const kestro_core::i18n::Catalog& catalog) {
    struct Sign {
        std::string_view key;
        model::ClefSign sign;
        uint8_t byte;
        uint8_t line;
    };
    constexpr std::array<Sign, 3> SIGNS{{
        {"studio.sign_treble", model::ClefSign::G, 0, 2},
        {"studio.sign_bass", model::ClefSign::F, 1, 4},
        {"studio.sign_alto", model::ClefSign::C, 2, 3},
    }};
    const model::Clef clef = clef_of_staff(measure, target.entry_staff);
    ButtonRow row;
    for (const Sign& sign : SIGNS) {
        row.push_back(make_button(text_of(catalog, sign.key), ButtonKind::Secondary, target.idle,
                                  UiCommand::set_clef(target.part, target.bar, target.entry_staff,
                                                      sign.byte, sign.line, 0),
                                  clef.sign == sign.sign && clef.line == sign.line));
    }
    return row;
}

// Gives the bar's state as an index into the KEYS of barline_row. Repeats are tested before the
// bar style, so a bar with a backward repeat and a LightHeavy line gives 2, not 5. A style without
// a button gives nothing, and no button is lit.
std::optional<uint8_t> current_barline(const model::Measure& measure) {
    const bool start = measure.forward_repeat;
    const bool end = measure.backward_repeat.has_value();
    if (start && end) {
        return 3;
    }
    if (start) {
        return 1;
    }
    if (end) {
        return 2;
    }
    switch (measure.right_bar_style) {
    case model::BarStyle::Regular:
        return 0;
    case model::BarStyle::LightLight:
        return 4;
    case model::BarStyle::LightHeavy:
        return 5;
    default:
        return std::nullopt;
    }
}

ButtonRow barline_row(const model::Measure& measure, const BarTarget& target,
                      const kestro_core::i18n::Catalog& catalog) {
    // The position in this array is the value sent with set_barline and the value current_barline
    // returns, so the order cannot change without changing both.
    constexpr std::array<std::string_view, 6> KEYS{
        "studio.repeat_regular", "studio.repeat_start",  "studio.repeat_end",
        "studio.repeat_both",    "studio.repeat_double", "studio.repeat_final",
    };
    const std::optional<uint8_t> current = current_barline(measure);
    ButtonRow row;
    for (uint8_t value = 0; value < KEYS.size(); ++value) {
        row.push_back(make_button(text_of(catalog, KEYS[value]), ButtonKind::Secondary, target.idle,
                                  UiCommand::set_barline(target.part, target.bar, value),
                                  current == value));
    }
    return row;
}

// Both commands address the whole bar; the entry staff and voice of the target play no part.
ButtonRow bar_fix_row(const BarTarget& target, const kestro_core::i18n::Catalog& catalog) {
    return {
        make_button(text_of(catalog, "studio.fix_bar"), ButtonKind::Quiet, target.idle,
                    UiCommand::fix_bar(target.part, target.bar), false, Icon::MagicWand),
        make_button(text_of(catalog, "studio.fix_voices"), ButtonKind::Quiet, target.idle,
                    UiCommand::separate_voices(target.part, target.bar), false, Icon::BarSplit),
    };
}

// Draws the row from left to right, wrapping at the right edge, and returns the index of the
// clicked button, whether or not it has a command. An item's width is known only once it is drawn,
// so wrapping relies on the widths measured in the previous frame. The salt must differ between
// rows of the same parent, since those widths are stored under it.
std::optional<std::size_t> show_button_row(tk::Ui& ui, std::string_view salt, const ButtonRow& row,
                                           float spacing_x, float spacing_y,
                                           std::vector<UiCommand>& commands) {
    std::optional<std::size_t> clicked;
    tk::Context& ctx = ui.ctx();
    const tk::Id row_id = ui.make_id(salt);
    const tk::Rect space = ui.available_rect();
    const float left = space.min.x;
    const float top = ui.cursor().y;
    const float width = ui.available_width();
    // With an unbounded width the edge moves to the largest float, so the row stays on one line.
    const float right = std::isfinite(width) ? left + width : std::numeric_limits<float>::max();
    const kestro_core::theme::Theme theme = kestro_core::theme::current(ui);

    float x = left;
    float y = top;
    float line_height = 0.0f;
    float widest = left;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const ButtonModel& item = row[i];
        const tk::Id width_id = row_id.with_number(i);
        // An item not yet measured counts as 0 wide, so it can be drawn past the edge for one
        // frame.
        const float known = ctx.memory().get_temp<float>(width_id).value_or(0.0f);
        // With left 0, right 200 and x at 150, an item 60 wide would end at 210 and so starts a
        // new line. The test x > left keeps the first item of a line in place; otherwise an item
        // wider than the pane would leave an empty line above itself.
        if (x > left && x + known > right) {
            x = left;
            y += line_height + spacing_y;
            line_height = 0.0f;
        }
        // The child reaches to the right edge, or further for a wider item, and is practically
        // unlimited in height; the space really used is read back from min_rect. The index in the
        // salt keeps items with equal labels apart.
        tk::Ui child = ui.new_child(
            tk::UiBuilder()
                .with_id_salt(std::string(salt) + "/" + std::to_string(i))
                .with_max_rect(tk::Rect{{x, y}, {std::max(right, x + known), y + 1.0e6f}})
                .with_layout(tk::Layout::left_to_right(tk::Align::Min))
                .with_disabled(!item.enabled && !item.caption && !item.separator));
        if (item.separator) {
            kestro_core::components::controls::toolbar_separator(child);
        } else if (item.caption) {
            // The column runs top-down so that the 6 px space lands above the text and lowers it
            // beside the buttons.
            tk::Ui column =
                child.new_child(tk::UiBuilder()
                                    .with_max_rect(tk::Rect{{x, y}, {right, y + 1.0e6f}})
                                    .with_layout(tk::Layout::top_down()));
            column.add_space(6.0f);
            const tk::FontId font = named_text_style(column, SCORE_CAPTION)
                                        .value_or(column.style().font(tk::TextStyle::Body));
            tk::label_job(column, tk::LayoutJob::simple(item.label, font, theme.muted_text));
            // Claims the column's area in the child, because the width and height measured below
            // come from the child's min_rect.
            child.allocate_rect(column.min_rect(), tk::Sense::hover());
        } else {
            tk::Response response;
            if (item.icon_only) {
                kestro_core::button::IconButtonSpec spec;
                // An icon button shows no text of its own, so its label is the hover text, or the
                // plain label when there is none.
                spec.label = item.hover.empty() ? std::string_view(item.label)
                                                : std::string_view(item.hover);
                spec.icon = item.icon;
                spec.kind = item.kind;
                spec.selected = item.selected;
                response = kestro_core::button::show_icon(child, spec);
            } else {
                kestro_core::button::ButtonSpec spec;
                spec.label = item.label;
                spec.music_glyph = item.music_glyph;
                spec.leading_icon = item.icon;
                spec.kind = item.kind;
                spec.selected = item.selected;
                response = kestro_core::button::show(child, spec);
                if (!item.hover.empty()) {
                    tk::on_hover_text(child, response, item.hover);
                }
            }
            // The index is set even when there is no command, which lets the caller act on such
            // buttons itself.
            if (response.clicked() && item.enabled) {
                clicked = i;
                if (item.command) {
                    commands.push_back(*item.command);
                }
            }
        }
        const tk::Rect used = child.min_rect();
        const float used_width = std::max(used.width(), 0.0f);
        // A changed width asks for another frame, in which the wrapping uses the new value. The
        // half-pixel tolerance keeps tiny differences from causing repaints without end.
        if (std::abs(used_width - known) > 0.5f) {
            ctx.memory().insert_temp<float>(width_id, used_width);
            ctx.request_repaint();
        }
        // Advances by the width measured now, not the remembered one, so neighbours do not overlap
        // while a width is changing.
        x += used_width + spacing_x;
        line_height = std::max(line_height, std::max(used.height(), 0.0f));
        // The spacing after the last item is taken off again, so it does not widen the row.
        widest = std::max(widest, x - spacing_x);
    }
    // The children were placed by hand, so the parent's cursor has to be moved past all lines
    // here, or the next widget would be drawn over the row. An empty row takes no space.
    if (!row.empty()) {
        ui.allocate_rect(tk::Rect{{left, top}, {std::max(widest, left), y + line_height}},
                         tk::Sense::hover());
    }
    return clicked;
}

} // namespace tavrin::ui::studio
