#include "kestro_core/components/shortcut/format.hpp"

#include <string_view>

namespace kestro_core::shortcut {

namespace {

using toolkit::Key;

// The kit's arrows, for the toolkit's first four keys.
std::string_view arrow(Key key) {
    switch (key) {
    case Key::ArrowDown:
        return "\u2193";
    case Key::ArrowLeft:
        return "\u2190";
    case Key::ArrowRight:
        return "\u2192";
    case Key::ArrowUp:
        return "\u2191";
    default:
        return {};
    }
}

// `text` with its ending `old_end` replaced by `new_end`, when it ends so.
bool replace_ending(std::string& text, std::string_view old_end, std::string_view new_end) {
    if (old_end.empty() || !std::string_view(text).ends_with(old_end)) {
        return false;
    }
    text.replace(text.size() - old_end.size(), old_end.size(), new_end);
    return true;
}

} // namespace

std::string format(const toolkit::Context& /*ctx: the platform's names; one set on Linux*/,
                   const toolkit::KeyboardShortcut& shortcut) {
    const Key key = shortcut.logical_key;
    const std::string_view name = toolkit::key_name(key);
    const std::string_view symbol_or_name = toolkit::key_symbol_or_name(key);
    const std::string_view arrow_text = arrow(key);
    const std::string_view key_text = arrow_text.empty() ? symbol_or_name : arrow_text;
    std::string text = toolkit::format_shortcut(shortcut);
    if (key_text == name) {
        return text;
    }
    if (replace_ending(text, name, key_text)) {
        return text;
    }
    replace_ending(text, symbol_or_name, key_text);
    return text;
}

} // namespace kestro_core::shortcut
