#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
class Id;
} // namespace kestro_core::toolkit

// The command palette's keyboard and its opening: the navigation key of a frame, the
// arrows left to the query's caret, the frame it was last shown in, and its footer's count.
namespace kestro_core::command_palette {

constexpr int16_t STEP_DOWN = 1;
constexpr int16_t STEP_UP = -1;
constexpr int16_t STEP_FIRST = -10000;
constexpr int16_t STEP_LAST = 10000;

// The first of Down (+1), Up (-1), Home (first) and End (last) pressed in this pass, in
// that order, with every press of that key taken out of the input (presses with Ctrl or
// the command modifier do not count and stay). The other keys stay in the input.
std::optional<int16_t> read_navigation_key(toolkit::Context& ctx);

// Left or Right was pressed in this pass (without Ctrl or the command modifier); nothing
// is taken.
bool horizontal_arrow_pressed(const toolkit::Context& ctx);

// Records `frame` under `id`; true when nothing was recorded there or the recorded frame
// is at least two frames old (the palette was not shown in the previous frame).
bool note_shown(toolkit::Context& ctx, toolkit::Id id, uint64_t frame);
// Forgets the recorded frame: the next showing counts as an opening.
void forget_shown(toolkit::Context& ctx, toolkit::Id id);

// Turns the number of listed matches into the footer's text.
using CountFormatter = std::function<std::string(std::size_t)>;

// The footer's count: the formatter's text, else "1 command" or "N commands".
std::string count_label(const CountFormatter* formatter, std::size_t count);
// Adds `count_label` as a label at 11 points in `color`.
toolkit::Response count_text(toolkit::Ui& ui, const CountFormatter* formatter, std::size_t count,
                             toolkit::Color32 color);

} // namespace kestro_core::command_palette
