#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestro_core/toolkit/id.hpp"

namespace kestro_core::toolkit {
class Context;
}

// What the kit's text inputs share: their status and its accessibility description, flags
// kept under an Id, and the tests of whether an input holds or is losing the focus.
namespace kestro_core::controls {

// The status of a text input; Warning and Error carry a message, which may be empty.
struct FieldStatus {
    enum class Kind : uint64_t { None = 0, Valid = 1, Warning = 2, Error = 3 };
    Kind kind = Kind::None;
    std::string message;

    static FieldStatus none() { return {}; }
    static FieldStatus valid() { return {Kind::Valid, {}}; }
    static FieldStatus warning(std::string message) { return {Kind::Warning, std::move(message)}; }
    static FieldStatus error(std::string message) { return {Kind::Error, std::move(message)}; }
    bool operator==(const FieldStatus&) const = default;
};

struct TextFieldInfo {
    // The field's editor, whose accessibility node is completed.
    toolkit::Id editor;
    std::string_view label;
    const FieldStatus& status;
};

// Completes the editor's accessibility node of this pass: the label, and from the status
// the invalid mark (Error) and the description (a non-empty Warning or Error message);
// both are cleared first. False, with nothing done, when the tree is not read or the
// editor has no node.
bool publish_text_field_info(toolkit::Context& ctx, const TextFieldInfo& info);

// The flag stored under `id` in the context's temporary memory, if any. Fields store it
// with `memory().insert_temp<bool>`.
std::optional<bool> load_flag(const toolkit::Context& ctx, toolkit::Id id);

// Whether `id` counts as focused: it has the keyboard focus; or no widget has it and `id`
// had it at the end of the previous pass (so an input that gave the focus up with Enter or
// Escape still counts in that pass). False while another widget has the focus.
bool holds_focus(const toolkit::Context& ctx, toolkit::Id id);

// A pointer button or Tab (with any modifiers) was pressed in this pass: the focus is
// about to leave a text input. Releases do not count.
bool focus_leaving_input(const toolkit::Context& ctx);

} // namespace kestro_core::controls
