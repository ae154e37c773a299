/*
 * Gives the command palette, the search field and the text field one shared way to place a text
 * editor inside a given rectangle. Each public function fills an EditorSettings with its own font,
 * id and alignment, and the local show turns that into a clipped child area and toolkit options.
 * The text is edited through the caller's reference, and the returned response is the editor's
 * own.
 */
#include "kestro_core/components/text_edit/editor.hpp"

#include <algorithm>
#include <optional>

#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core {

namespace {

using toolkit::Rect;

constexpr float QUERY_SIZE = 14.5f;
constexpr float MONOSPACE_SHRINK = 0.5f;

enum class VerticalAlign { Top, Center };

// Lives for one call only: hint is a view into the caller's text and is copied into the options by
// show.
struct EditorSettings {
    toolkit::Id id;
    toolkit::FontId font;
    std::string_view hint;
    toolkit::Color32 hint_color;
    Rect rect;
    float vertical_margin = 0.0f;
    VerticalAlign align = VerticalAlign::Top;
    // None: while the area is enabled.
    std::optional<bool> interactive;
    bool masked = false;
};

// Shows the editor in a child area over the text rectangle, clipped to it.
toolkit::Response show(toolkit::Ui& ui, std::string& text, const EditorSettings& s) {
    toolkit::Ui child = ui.new_child(
        toolkit::UiBuilder().with_id_salt("editor").with_max_rect(s.rect).with_clip_rect(
            ui.clip_rect().intersect(s.rect)));
    // The height of one line plus both margins, used for centring. In a 28 high rectangle, a 16
    // high row with margins of 4 makes 24, so 2 is added above; an editor taller than the
    // rectangle starts at its top.
    const float height = ui.ctx().row_height(s.font) + 2.0f * s.vertical_margin;
    if (s.align == VerticalAlign::Center) {
        child.add_space(std::max((s.rect.height() - height) * 0.5f, 0.0f));
    }
    toolkit::TextEditOptions o;
    o.hint = std::string(s.hint);
    o.font = s.font;
    o.hint_color = s.hint_color;
    o.desired_width = s.rect.width();
    o.margin = {0.0f, s.vertical_margin};
    o.password = s.masked;
    o.interactive = s.interactive;
    return toolkit::text_edit(child, s.id, text, o).response;
}

} // namespace

toolkit::Response command_palette::show_query_editor(toolkit::Ui& ui, std::string& query,
                                                     std::string_view hint, toolkit::Id editor,
                                                     Rect text_rect, toolkit::Color32 hint_color) {
    EditorSettings s;
    // The caller's id is used unchanged here, while the other two functions derive a child id from
    // the field's.
    s.id = editor;
    s.font = toolkit::FontId::proportional(QUERY_SIZE);
    s.hint = hint;
    s.hint_color = hint_color;
    s.rect = text_rect;
    s.align = VerticalAlign::Top;
    // Set explicitly, so the query editor does not depend on the area being enabled as the other
    // two do.
    s.interactive = true;
    return show(ui, query, s);
}

toolkit::Response search_field::show_editor(toolkit::Ui& ui, std::string& text,
                                            std::string_view hint, toolkit::Id field,
                                            float font_size, Rect text_rect,
                                            toolkit::Color32 hint_color) {
    EditorSettings s;
    s.id = field.with("input");
    s.font = toolkit::FontId::proportional(font_size);
    s.hint = hint;
    s.hint_color = hint_color;
    s.rect = text_rect;
    s.align = VerticalAlign::Center;
    return show(ui, text, s);
}

toolkit::Response text_field::show_editor(toolkit::Ui& ui, std::string& text,
                                          const EditorSpec& spec) {
    EditorSettings s;
    // The text field widget derives the same id with "text" to publish its accessibility info, so
    // both places must change together.
    s.id = spec.field.with("text");
    // Monospace text is set half a unit smaller, so 13 becomes 12.5.
    s.font = spec.monospace ? toolkit::FontId::monospace(spec.text_size - MONOSPACE_SHRINK)
                            : toolkit::FontId::proportional(spec.text_size);
    s.hint = spec.placeholder;
    s.hint_color = spec.placeholder_color;
    s.rect = spec.text_rect;
    s.vertical_margin = spec.vertical_margin;
    s.align = VerticalAlign::Center;
    s.masked = spec.secret && !spec.revealed;
    return show(ui, text, s);
}

} // namespace kestro_core
