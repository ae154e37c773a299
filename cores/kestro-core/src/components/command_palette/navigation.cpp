/*
 * Reads the palette's navigation keys, tracks whether it was on screen a frame ago, and words the
 * match count. `note_shown` and `forget_shown` share one entry in the context's memory, so both
 * must be given the same id.
 */
#include "kestro_core/components/command_palette/navigation.hpp"

#include <array>
#include <utility>

#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::command_palette {

namespace {

constexpr float COUNT_SIZE = 11.0f;

// A press of `key` in this pass that the kit's key rule counts.
bool kit_press(const toolkit::Context& ctx, toolkit::Key key) {
    for (const toolkit::Event& e : ctx.events()) {
        const auto* k = std::get_if<toolkit::KeyEvent>(&e);
        if (k && k->pressed && k->key == key && !k->modifiers.any_ctrl_or_command()) {
            return true;
        }
    }
    return false;
}

} // namespace

// Takes at most one step per call. The keys are tried in the order listed, and a key after the
// first hit is left unconsumed.
std::optional<int16_t> read_navigation_key(toolkit::Context& ctx) {
    using toolkit::Key;
    constexpr std::array<std::pair<Key, int16_t>, 4> keys{{{Key::ArrowDown, STEP_DOWN},
                                                           {Key::ArrowUp, STEP_UP},
                                                           {Key::Home, STEP_FIRST},
                                                           {Key::End, STEP_LAST}}};
    for (const auto& [key, step] : keys) {
        if (ctx.consume_key(key) > 0) {
            return step;
        }
    }
    return std::nullopt;
}

// Only looks at the events and consumes nothing, so the arrows still reach a text field.
bool horizontal_arrow_pressed(const toolkit::Context& ctx) {
    return kit_press(ctx, toolkit::Key::ArrowLeft) || kit_press(ctx, toolkit::Key::ArrowRight);
}

// True on first sight or after at least one skipped frame. If the last frame was 10, then 10 and
// 11 give false and 12 gives true. The order is tested first because the unsigned difference would
// wrap.
bool note_shown(toolkit::Context& ctx, toolkit::Id id, uint64_t frame) {
    auto& memory = ctx.memory();
    const std::optional<uint64_t> last = memory.get_temp<uint64_t>(id);
    memory.insert_temp<uint64_t>(id, frame);
    return !last || (frame > *last && frame - *last >= 2);
}

// Makes the next `note_shown` report true, even in the very next frame.
void forget_shown(toolkit::Context& ctx, toolkit::Id id) {
    ctx.memory().remove_temp<uint64_t>(id);
}

// A null pointer and an empty formatter both fall back to the English wording, where 0 reads "0
// commands".
std::string count_label(const CountFormatter* formatter, std::size_t count) {
    if (formatter != nullptr && *formatter) {
        return (*formatter)(count);
    }
    if (count == 1) {
        return "1 command";
    }
    return std::to_string(count) + " commands";
}

toolkit::Response count_text(toolkit::Ui& ui, const CountFormatter* formatter, std::size_t count,
                             toolkit::Color32 color) {
    return toolkit::label_job(
        ui, toolkit::LayoutJob::simple(count_label(formatter, count),
                                       toolkit::FontId::proportional(COUNT_SIZE), color));
}

} // namespace kestro_core::command_palette
