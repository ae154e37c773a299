/*
 * Passes a text field's label and status to its accessibility node, and answers from the context's
 * focus and input events whether a field holds focus or may be about to lose it.
 */
#include "kestro_core/components/controls/focus.hpp"

#include <algorithm>
#include <variant>

#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::controls {

bool publish_text_field_info(toolkit::Context& ctx, const TextFieldInfo& info) {
    toolkit::AccessNode* node = ctx.accessibility_node(info.editor);
    if (node == nullptr) {
        return false;
    }
    node->info.label = std::string(info.label);
    // Clears the earlier status first, so that a field going from Error to Valid keeps neither the
    // invalid mark nor the message. Only Error sets the mark; a warning just describes.
    node->info.invalid = false;
    node->info.description.reset();
    switch (info.status.kind) {
    case FieldStatus::Kind::Warning:
        if (!info.status.message.empty()) {
            node->info.description = info.status.message;
        }
        break;
    case FieldStatus::Kind::Error:
        node->info.invalid = true;
        if (!info.status.message.empty()) {
            node->info.description = info.status.message;
        }
        break;
    case FieldStatus::Kind::None:
    case FieldStatus::Kind::Valid:
        break;
    }
    return true;
}

std::optional<bool> load_flag(const toolkit::Context& ctx, toolkit::Id id) {
    return ctx.memory().get_temp<bool>(id);
}

bool holds_focus(const toolkit::Context& ctx, toolkit::Id id) {
    if (const std::optional<toolkit::Id> now = ctx.focused()) {
        return *now == id;
    }
    // Last pass counts only while nothing has focus now. If another widget has it, the answer is
    // already false.
    const std::optional<toolkit::Id> before = ctx.focused_last_pass();
    return before && *before == id;
}

bool focus_leaving_input(const toolkit::Context& ctx) {
    // A press of any pointer button counts wherever it lands, and Tab counts whatever its
    // modifiers. Releases don't count.
    return std::any_of(ctx.events().begin(), ctx.events().end(), [](const toolkit::Event& e) {
        if (const auto* b = std::get_if<toolkit::PointerButtonEvent>(&e)) {
            return b->pressed;
        }
        const auto* k = std::get_if<toolkit::KeyEvent>(&e);
        return k != nullptr && k->pressed && k->key == toolkit::Key::Tab;
    });
}

} // namespace kestro_core::controls
