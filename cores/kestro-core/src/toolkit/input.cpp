/*
 * Answers questions about keys, modifiers and events, and cuts the queue of pending events into
 * batches. Key names come from one table for irregular keys plus three arrays indexed by
 * enumerator offset, and shortcut labels are built on top of them. Batching keeps no state between
 * calls: whatever it does not take stays in the caller's queue for the next call.
 */
#include "kestro_core/toolkit/input.hpp"

#include <bitset>

#include "input_batch.hpp"
#include "text_layout.hpp"

namespace kestro_core::toolkit {

// Alt and shift are minimums: the pattern may demand them, but extra ones held are ignored. Ctrl
// and command are stricter, so an empty pattern matches shift alone but not ctrl.
bool Modifiers::matches_logically(const Modifiers& pattern) const {
    if (pattern.alt && !alt) {
        return false;
    }
    if (pattern.shift && !shift) {
        return false;
    }
    // With mac_cmd in the pattern, ctrl has to agree exactly in both directions, and the pattern's
    // command flag is not looked at.
    if (pattern.mac_cmd) {
        return mac_cmd && ctrl == pattern.ctrl;
    }
    // A ctrl pattern tolerates an extra command, and a command pattern an extra ctrl, so a state
    // with both flags set satisfies either one.
    if (pattern.ctrl) {
        return ctrl && (!pattern.command || command);
    }
    if (pattern.command) {
        return command;
    }
    return !ctrl && !command;
}

namespace {

struct KeyText {
    Key key;
    std::string_view name;
    std::string_view symbol; // empty: none
};

constexpr KeyText KEY_TEXTS[] = {
    {Key::ArrowDown, "Down", ""},
    {Key::ArrowLeft, "Left", ""},
    {Key::ArrowRight, "Right", ""},
    {Key::ArrowUp, "Up", ""},
    {Key::Escape, "Escape", ""},
    {Key::Tab, "Tab", ""},
    {Key::Backspace, "Backspace", ""},
    {Key::Enter, "Enter", ""},
    {Key::Space, "Space", ""},
    {Key::Insert, "Insert", ""},
    {Key::Delete, "Delete", ""},
    {Key::Home, "Home", ""},
    {Key::End, "End", ""},
    {Key::PageUp, "PageUp", ""},
    {Key::PageDown, "PageDown", ""},
    {Key::Colon, "Colon", ":"},
    {Key::Comma, "Comma", ","},
    {Key::Backslash, "Backslash", "\\"},
    {Key::Slash, "Slash", "/"},
    {Key::Pipe, "Pipe", "|"},
    {Key::Questionmark, "Questionmark", "?"},
    {Key::OpenBracket, "OpenBracket", "["},
    {Key::CloseBracket, "CloseBracket", "]"},
    {Key::Backtick, "Backtick", "`"},
    {Key::Minus, "Minus", "-"},
    {Key::Period, "Period", "."},
    {Key::Plus, "Plus", "+"},
    {Key::Equals, "Equals", "="},
    {Key::Semicolon, "Semicolon", ";"},
    {Key::Quote, "Quote", "'"},
};

constexpr std::string_view DIGIT_NAMES[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr std::string_view LETTER_NAMES[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                             "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                             "S", "T", "U", "V", "W", "X", "Y", "Z"};
constexpr std::string_view FUNCTION_NAMES[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                               "F7", "F8", "F9", "F10", "F11", "F12"};

const KeyText* key_text(Key key) {
    for (const KeyText& t : KEY_TEXTS) {
        if (t.key == key) {
            return &t;
        }
    }
    return nullptr;
}

} // namespace

// The digit, letter and function ranges rely on their enumerators being consecutive and in array
// order: the value of Key::A plus 2 gives "C". A key in neither the table nor a range yields an
// empty view.
std::string_view key_name(Key key) {
    if (const KeyText* t = key_text(key)) {
        return t->name;
    }
    const auto v = static_cast<uint16_t>(key);
    const auto in = [v](Key first, std::size_t count) {
        return v >= static_cast<uint16_t>(first) && v < static_cast<uint16_t>(first) + count;
    };
    if (in(Key::Num0, std::size(DIGIT_NAMES))) {
        return DIGIT_NAMES[v - static_cast<uint16_t>(Key::Num0)];
    }
    if (in(Key::A, std::size(LETTER_NAMES))) {
        return LETTER_NAMES[v - static_cast<uint16_t>(Key::A)];
    }
    if (in(Key::F1, std::size(FUNCTION_NAMES))) {
        return FUNCTION_NAMES[v - static_cast<uint16_t>(Key::F1)];
    }
    return {};
}

std::string_view key_symbol_or_name(Key key) {
    if (const KeyText* t = key_text(key); t != nullptr && !t->symbol.empty()) {
        return t->symbol;
    }
    return key_name(key);
}

// The three ctrl-like flags share one label, so ctrl and command together still print a single
// "Ctrl". Ctrl, shift and A give "Ctrl + Shift + A".
std::string format_shortcut(const KeyboardShortcut& shortcut) {
    const Modifiers& m = shortcut.modifiers;
    std::string out;
    const auto add = [&out](std::string_view part) {
        if (!out.empty()) {
            out += " + ";
        }
        out += part;
    };
    if (m.ctrl || m.command || m.mac_cmd) {
        add("Ctrl");
    }
    if (m.shift) {
        add("Shift");
    }
    if (m.alt) {
        add("Alt");
    }
    add(key_name(shortcut.logical_key));
    return out;
}

std::optional<Modifiers> event_modifiers(const Event& event) {
    if (const auto* k = std::get_if<KeyEvent>(&event)) {
        return k->modifiers;
    }
    if (const auto* b = std::get_if<PointerButtonEvent>(&event)) {
        return b->modifiers;
    }
    return std::nullopt;
}

// Copies the original bytes of each kept code point instead of encoding it again. U+1F600 lies
// above 0xFFFF, so "a", U+1F600, "b" becomes "ab". The loop depends on next_code_point moving pos
// forward.
std::string drop_non_bmp(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const std::size_t at = pos;
        const char32_t cp = detail::next_code_point(utf8, pos);
        if (cp <= 0xFFFF) {
            out.append(utf8.substr(at, pos - at));
        }
    }
    return out;
}

} // namespace kestro_core::toolkit

namespace kestro_core::toolkit::detail {

bool is_editing_key(Key key) {
    switch (key) {
    case Key::ArrowDown:
    case Key::ArrowLeft:
    case Key::ArrowRight:
    case Key::ArrowUp:
    case Key::Escape:
    case Key::Tab:
    case Key::Backspace:
    case Key::Enter:
    case Key::Insert:
    case Key::Delete:
    case Key::Home:
    case Key::End:
    case Key::PageUp:
    case Key::PageDown:
        return true;
    default:
        return false;
    }
}

// Moves events off the front in order until one conflicts with what the batch already holds. With
// press, move, release pending, the first call returns the press, since the move may not follow
// it, and the second returns move and release.
std::vector<Event> take_batch(std::deque<Event>& pending) {
    std::vector<Event> batch;
    std::array<bool, POINTER_BUTTONS> button_changed{};
    bool any_button_changed = false;
    std::bitset<KEY_SLOTS> key_changed;
    bool editing_key_pressed = false;
    while (!pending.empty()) {
        const Event& e = pending.front();
        bool stop = false;
        if (const auto* b = std::get_if<PointerButtonEvent>(&e)) {
            const int i = static_cast<int>(b->button);
            stop = button_changed[i];
            if (!stop) {
                button_changed[i] = true;
                any_button_changed = true;
            }
        } else if (std::holds_alternative<PointerMovedEvent>(e) ||
                   std::holds_alternative<PointerGoneEvent>(e)) {
            stop = any_button_changed;
        } else if (const auto* k = std::get_if<KeyEvent>(&e)) {
            // The modulo keeps the index inside the bitset. Two keys that shared a slot would only
            // end the batch earlier, not lose an event.
            const auto slot = static_cast<std::size_t>(k->key) % KEY_SLOTS;
            // Auto-repeats are no transitions, so they neither end a batch nor mark the key as
            // changed.
            if (!k->repeat) {
                stop = key_changed[slot];
                if (!stop) {
                    key_changed[slot] = true;
                }
            }
            // Shortcuts with ctrl or command count as editing keys too, so text typed after Ctrl+A
            // waits as it does after Backspace.
            if (!stop && k->pressed &&
                (is_editing_key(k->key) || k->modifiers.any_ctrl_or_command())) {
                editing_key_pressed = true;
            }
        } else if (std::holds_alternative<TextEvent>(e)) {
            stop = editing_key_pressed;
        }
        // A non-empty queue gives up at least one event per call, so a caller looping until it is
        // empty finishes.
        if (stop && !batch.empty()) {
            break;
        }
        // e, and the pointers taken from it, refer to the front element and must not be read past
        // this point.
        batch.push_back(std::move(pending.front()));
        pending.pop_front();
    }
    return batch;
}

} // namespace kestro_core::toolkit::detail
