#pragma once

#include <string>
#include <string_view>

#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/id.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::toolkit {
class Ui;
}

// The one-line editors of the kit's three text inputs: each shows the toolkit's editor
// over the text rectangle its field computed, with the field's font, hint and alignment,
// no frame of its own (the field draws it) and the text clipped to the rectangle. Enter
// ends editing (the response reports the focus lost in that pass), Escape gives the focus
// up keeping the text, Tab moves the focus on; focus given without a click puts the caret
// at the end.

namespace kestro_core::command_palette {
// The palette's query: 14.5 points, top-aligned, editable even in a disabled area.
toolkit::Response show_query_editor(toolkit::Ui& ui, std::string& query, std::string_view hint,
                                    toolkit::Id editor, toolkit::Rect text_rect,
                                    toolkit::Color32 hint_color);
} // namespace kestro_core::command_palette

namespace kestro_core::search_field {
// The search text under the field's Id with "input", at `font_size`, vertically centred;
// it edits only while the area is enabled.
toolkit::Response show_editor(toolkit::Ui& ui, std::string& text, std::string_view hint,
                              toolkit::Id field, float font_size, toolkit::Rect text_rect,
                              toolkit::Color32 hint_color);
} // namespace kestro_core::search_field

namespace kestro_core::text_field {
struct EditorSpec {
    // The monospace family at `text_size` - 0.5, else the proportional one at `text_size`.
    bool monospace = false;
    float text_size = 13.0f;
    std::string_view placeholder;
    // A secret text is shown masked (one bullet per character) until revealed.
    bool secret = false;
    bool revealed = false;
    toolkit::Id field;
    // Space above and below the text (4 comfortable, 2 compact).
    float vertical_margin = 4.0f;
    toolkit::Rect text_rect;
    toolkit::Color32 placeholder_color;
};
// The field's text under its Id with "text", vertically centred; it edits only while the
// area is enabled.
toolkit::Response show_editor(toolkit::Ui& ui, std::string& text, const EditorSpec& spec);
} // namespace kestro_core::text_field
