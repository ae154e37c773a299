/*
 * Hosts ImGui's text editor inside a toolkit widget: the toolkit handles layout and focus, ImGui
 * does the editing, and the triangles it produces are captured and added to the toolkit's painter.
 * text_edit() keeps a small state per field, keyed by id, which holds ImGui's id for the editor
 * and whether it was active in the last pass; comparing that with the toolkit's focus keeps both
 * sides in step. clear_text_edit() uses the stored id to empty a field as an edit that can be
 * undone. Both make the context current before calling ImGui.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "context_impl.hpp"
#include "kestro_core/toolkit/widgets.hpp"
#include "text_layout.hpp"

namespace kestro_core::toolkit {

namespace {

ImU32 straight(Color32 c) {
    const auto s = c.to_unmultiplied();
    return IM_COL32(s[0], s[1], s[2], s[3]);
}

ImVec4 straight4(Color32 c) {
    return ImGui::ColorConvertU32ToFloat4(straight(c));
}

// Keeps the text within the character limit as the user types or pastes.
int limit_characters(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) {
        return 0;
    }
    // The limit counts code points, not bytes. With a limit of 2, "éab" is read up to byte 3 (two
    // for é, one for a) and the last byte is deleted. The view points into the buffer being
    // edited, so the loop must end once characters are deleted.
    const uint32_t limit = *static_cast<const uint32_t*>(data->UserData);
    const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    std::size_t pos = 0;
    uint32_t count = 0;
    while (pos < text.size()) {
        if (count == limit) {
            data->DeleteChars(static_cast<int>(pos), static_cast<int>(text.size() - pos));
            break;
        }
        detail::next_code_point(text, pos);
        ++count;
    }
    return 0;
}

// A pointer button went down in this pass.
bool pointer_pressed(const Context& ctx) {
    return std::any_of(ctx.events().begin(), ctx.events().end(), [](const Event& e) {
        const auto* b = std::get_if<PointerButtonEvent>(&e);
        return b != nullptr && b->pressed;
    });
}

// While alive, the font draws its bullet where the text engine's masked mode asks for
// '*' (the engine hides each character behind that glyph).
class BulletForAsterisk {
public:
    explicit BulletForAsterisk(ImFont* font) : font_(font) {
        constexpr ImWchar ASTERISK = '*';
        constexpr ImWchar BULLET = 0x2022;
        auto& lookup = font_->IndexLookup;
        // An index of -1 marks a character the font lacks. Without a bullet the table is left
        // alone, saved_ stays empty, and the asterisk is shown.
        if (lookup.Size > BULLET && lookup[BULLET] != static_cast<ImWchar>(-1)) {
            saved_ = lookup[ASTERISK];
            lookup[ASTERISK] = lookup[BULLET];
        }
    }
    // Other text uses the same font, so the entry has to be put back or its asterisks would turn
    // into bullets.
    ~BulletForAsterisk() {
        if (saved_) {
            font_->IndexLookup['*'] = *saved_;
        }
    }
    BulletForAsterisk(const BulletForAsterisk&) = delete;
    BulletForAsterisk& operator=(const BulletForAsterisk&) = delete;

private:
    ImFont* font_;
    std::optional<ImWchar> saved_;
};

} // namespace

TextEditOutput text_edit(Ui& ui, Id id, std::string& text, const TextEditOptions& o) {
    Context& ctx = ui.ctx();
    auto& s = ctx.internals();
    s.make_current();
    const Style& st = ui.style();
    const FontId font = o.font.value_or(st.font(TextStyle::Body));
    const detail::BakedFont bf = s.baked(font);
    const uint32_t rows = o.multiline ? std::max<uint32_t>(o.desired_rows, 1) : 1;
    float width = o.desired_width.value_or(ui.available_width());
    // Covers an unbounded or used-up available width as well as a bad desired one, so the editor
    // gets a usable size.
    if (!std::isfinite(width) || width <= 0.0f) {
        width = 200.0f;
    }
    // Three rows of line height 16 with a vertical margin of 2 give 3 * 16 + 2 * 2 = 52.
    const float height = static_cast<float>(rows) * bf.line_height + 2.0f * o.margin.y;
    const Rect rect = ui.allocate_space({width, height});
    Response r = ui.interact(rect, id, Sense::click_focusable());
    TextEditOutput out{r, std::nullopt};
    auto& state = s.text_edits[id];
    ctx.set_focus_lock_filter(id,
                              o.lock_focus.value_or(EventFilter{false, true, o.multiline, false}));
    const std::string before = text;
    const bool interactive = o.interactive.value_or(ui.is_enabled());
    // Space, interaction and the focus filter are already in place, so the layout is the same as
    // in a pass that draws; only the editor and the syncing of focus are skipped.
    if (ui.is_sizing_pass() || !ui.is_visible() || bf.font == nullptr) {
        return out; // (a font with nothing baked is baked before the next frame)
    }

    // Escape gives the focus up and keeps the text as it is.
    if (ctx.has_focus(id) && state.engine_active_last_pass && ctx.key_pressed(Key::Escape) &&
        ctx.modifiers().is_none()) {
        // This comes before want_focus is read, so the editor is deactivated in this same pass and
        // ImGui's own Escape handling, which reverts the text, does not get to run.
        ctx.consume_key(Key::Escape);
        ctx.surrender_focus(id);
    }
    const bool want_focus = ctx.has_focus(id) && interactive;

    ImGuiWindow* window = s.begin_host_window(ui.layer_id());
    char label[40];
    // The text after ## is not displayed and serves as ImGui's id, so deriving it from the widget
    // id keeps the editor's identity stable between passes. The longest result takes 31 bytes with
    // its terminator.
    std::snprintf(label, sizeof(label), "##kestro-edit-%016llx",
                  static_cast<unsigned long long>(id.value()));
    const ImGuiID eid = ImGui::GetID(label);
    state.engine_id = eid;
    // The toolkit's focus has gone elsewhere or the field cannot be edited, so the editor has to
    // let go before it is submitted below.
    if (!want_focus && ImGui::GetActiveID() == eid) {
        ImGui::ClearActiveID();
    }
    if (want_focus && ImGui::GetActiveID() != eid) {
        // Applies to the next item submitted, so it has to come before the editor. The flag makes
        // the repaint request happen once per activation, not in each pass spent waiting.
        ImGui::SetKeyboardFocusHere(0);
        if (!state.activation_requested) {
            // The text engine takes the focus in its next frame.
            ctx.request_repaint();
        }
        state.activation_requested = true;
    }
    ImDrawList* dl = window->DrawList;
    // These sizes mark where the editor's output will begin in the host window's lists, so that
    // capture_engine_output can pick out this field's part.
    const int cmd0 = dl->CmdBuffer.Size;
    const int idx0 = dl->IdxBuffer.Size;
    const int vtx0 = dl->VtxBuffer.Size;
    const Rect clip = ui.clip_rect().intersect(ctx.screen_rect());
    ImGui::PushClipRect({clip.min.x, clip.min.y}, {clip.max.x, clip.max.y}, false);
    ImGui::SetCursorScreenPos({rect.min.x, rect.min.y});
    ImGui::PushFont(bf.font);
    ImGui::SetWindowFontScale(bf.scale);
    const Color32 text_color = o.text_color.value_or(st.visuals.strong_text());
    const Color32 hint_color = o.hint_color.value_or(st.visuals.weak_text_color);
    const Color32 frame_fill = o.frame ? st.visuals.extreme_bg_color : Color32::transparent();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {o.margin.x, o.margin.y});
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, straight4(text_color));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, straight4(hint_color));
    // The three frame colours are equal, so hovering or editing does not change the background.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, straight4(frame_fill));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, straight4(frame_fill));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, straight4(frame_fill));
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, straight4(st.visuals.selection_bg));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, straight4(Color32::transparent()));
    ImGuiInputTextFlags flags = 0;
    if (o.password) {
        flags |= ImGuiInputTextFlags_Password;
    }
    if (!interactive) {
        flags |= ImGuiInputTextFlags_ReadOnly;
        ImGui::BeginDisabled(true);
    }
    // A local copy whose address goes to the callback, so it must outlive the editor call. Zero
    // means no limit, and then no callback is installed.
    uint32_t limit = o.char_limit;
    ImGuiInputTextCallback callback = nullptr;
    if (limit > 0) {
        flags |= ImGuiInputTextFlags_CallbackEdit;
        callback = limit_characters;
    }
    bool changed = false;
    std::optional<BulletForAsterisk> bullets;
    if (o.password) {
        bullets.emplace(bf.font);
    }
    if (o.multiline) {
        changed = ImGui::InputTextMultiline(label, &text, {width, height}, flags, callback,
                                            callback ? &limit : nullptr);
    } else {
        ImGui::SetNextItemWidth(width);
        changed = ImGui::InputTextWithHint(label, o.hint.c_str(), &text, flags, callback,
                                           callback ? &limit : nullptr);
    }
    // The editor's glyphs have been laid down by now, so the font goes back to normal before
    // anything else uses it.
    bullets.reset();
    const bool active = ImGui::GetActiveID() == eid;
    if (active) {
        if (ImGuiInputTextState* es = ImGui::GetInputTextState(eid)) {
            // A single line given the focus without a click puts the caret at the end,
            // nothing selected.
            if (!o.multiline && !state.engine_active_last_pass && !pointer_pressed(ctx)) {
                es->Stb.cursor = es->CurLenW;
                es->Stb.select_start = es->CurLenW;
                es->Stb.select_end = es->CurLenW;
            }
            // An index into ImGui's wide character buffer, not a byte offset: after "é" it is 1,
            // although the text holds two bytes.
            out.cursor = static_cast<uint32_t>(es->Stb.cursor);
        }
    }
    if (!interactive) {
        ImGui::EndDisabled();
    }
    // The counts must match the pushes above, seven colours and three variables; an uneven count
    // would leak styles into later widgets or unbalance ImGui's stack.
    ImGui::PopStyleColor(7);
    ImGui::PopStyleVar(3);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
    ImGui::PopClipRect();
    auto pieces = s.capture_engine_output(window, cmd0, idx0, vtx0);
    s.end_host_window();
    Painter painter = ui.painter();
    for (auto& piece : pieces) {
        painter.with_clip_rect(piece.clip).add(std::move(piece.shape));
    }
    // InputTextMultiline takes no hint, so it is painted here while the field is empty and not
    // being edited.
    if (o.multiline && text.empty() && !active && !o.hint.empty()) {
        painter.text(rect.min + o.margin, Align2::left_top(), o.hint, font, hint_color);
    }

    // Keyboard focus follows the engine's editor.
    if (active) {
        if (!ctx.has_focus(id)) {
            ctx.request_focus(id);
        }
        state.activation_requested = false;
    } else if (state.engine_active_last_pass && ctx.has_focus(id) && !state.activation_requested) {
        // Reached when the editor stopped by itself, for example on Enter, while the toolkit still
        // gives it the focus. A pending activation is exempt, because ImGui becomes active a frame
        // after it is asked and the focus would otherwise be dropped in between.
        ctx.surrender_focus(id);
    }
    // Stored only after the checks above, which need the value of the previous pass.
    state.engine_active_last_pass = active;
    if (active) {
        s.text_edit_focused_this_pass = id;
    }
    out.response.has_focus = ctx.has_focus(id);
    // Given up in this pass (Enter, Escape): lost now, not only from the next pass.
    out.response.lost_focus =
        !out.response.has_focus && s.focus_last_pass && *s.focus_last_pass == id;
    if (changed || text != before) {
        out.response.mark_changed();
    }
    WidgetInfo info;
    info.type = o.password ? WidgetType::PasswordEdit : WidgetType::TextEdit;
    info.enabled = interactive;
    // The contents of a password field are kept out of the widget info, both the current and the
    // previous text.
    if (!o.password) {
        info.current_text_value = text;
        info.prev_text_value = before;
    }
    if (!o.hint.empty()) {
        info.hint_text = o.hint;
    }
    ctx.widget_info(out.response, std::move(info));
    return out;
}

void clear_text_edit(Context& ctx, Id id, std::string& text) {
    // The text engine's key codes for its own editing state.
    constexpr int ENGINE_KEY_DELETE = 0x200008;
    auto& s = ctx.internals();
    s.make_current();
    const auto it = s.text_edits.find(id);
    // GetInputTextState gives null unless ImGui's single editing state belongs to this id. A field
    // that was never drawn, or whose state has passed to another field, just has its string
    // cleared.
    ImGuiInputTextState* es =
        it == s.text_edits.end() || it->second.engine_id == 0
            ? nullptr
            : ImGui::GetInputTextState(static_cast<ImGuiID>(it->second.engine_id));
    if (es != nullptr && !text.empty()) {
        // The engine's copy is brought in line with the text first, then the whole text is
        // deleted as one edit, so the editor's undo brings it back.
        es->TextW.resize(static_cast<int>(text.size()) + 1);
        const char* end = nullptr;
        // A UTF-8 string has no more characters than bytes, so size() + 1 leaves room for the
        // terminator: "éa" is three bytes and two characters. The byte length is taken from where
        // the conversion stopped.
        es->CurLenW =
            ImTextStrFromUtf8(es->TextW.Data, es->TextW.Size, text.c_str(), nullptr, &end);
        es->CurLenA = static_cast<int>(end - text.c_str());
        // Marks ImGui's UTF-8 copy as stale, so it is rebuilt from the wide text.
        es->TextAIsValid = false;
        // The old caret may lie beyond the new length, so it is clamped before the selection is
        // made.
        es->CursorClamp();
        es->SelectAll();
        es->OnKeyPressed(ENGINE_KEY_DELETE);
        es->Stb.cursor = 0;
        es->Stb.select_start = 0;
        es->Stb.select_end = 0;
    }
    // Runs whether or not there was an editing state, so the caller's string ends up empty either
    // way.
    text.clear();
}

} // namespace kestro_core::toolkit
