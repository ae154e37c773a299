#include "kestro_core/components/shortcut/format.hpp"

#include "kestro_core/i18n/kit_catalog.hpp"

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

// The key caps the kit's catalog writes in the active language, for the keys whose English
// text is the toolkit's own name of the key.
std::string_view key_cap(const toolkit::Context& ctx, Key key) {
    switch (key) {
    case Key::Space:
        return i18n::kit_text(ctx, "keyboard.space");
    case Key::Enter:
        return i18n::kit_text(ctx, "keyboard.enter");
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

std::string format(const toolkit::Context& ctx, const toolkit::KeyboardShortcut& shortcut) {
    const Key key = shortcut.logical_key;
    const std::string_view name = toolkit::key_name(key);
    const std::string_view symbol_or_name = toolkit::key_symbol_or_name(key);
    const std::string_view arrow_text = arrow(key);
    const std::string_view cap = key_cap(ctx, key);
    const std::string_view key_text =
        !arrow_text.empty() ? arrow_text : (!cap.empty() ? cap : symbol_or_name);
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
