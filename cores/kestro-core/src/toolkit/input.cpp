#include "kestro_core/toolkit/input.hpp"

#include <bitset>

#include "input_batch.hpp"
#include "text_layout.hpp"

namespace kestro_core::toolkit {

bool Modifiers::matches_logically(const Modifiers& pattern) const {
    if (pattern.alt && !alt) {
        return false;
    }
    if (pattern.shift && !shift) {
        return false;
    }
    if (pattern.mac_cmd) {
        return mac_cmd && ctrl == pattern.ctrl;
    }
    if (pattern.ctrl) {
        return ctrl && (!pattern.command || command);
    }
    if (pattern.command) {
        return command;
    }
    return !ctrl && !command;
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
            const auto slot = static_cast<std::size_t>(k->key) % KEY_SLOTS;
            if (!k->repeat) {
                stop = key_changed[slot];
                if (!stop) {
                    key_changed[slot] = true;
                }
            }
            if (!stop && k->pressed &&
                (is_editing_key(k->key) || k->modifiers.any_ctrl_or_command())) {
                editing_key_pressed = true;
            }
        } else if (std::holds_alternative<TextEvent>(e)) {
            stop = editing_key_pressed;
        }
        if (stop && !batch.empty()) {
            break;
        }
        batch.push_back(std::move(pending.front()));
        pending.pop_front();
    }
    return batch;
}

} // namespace kestro_core::toolkit::detail
