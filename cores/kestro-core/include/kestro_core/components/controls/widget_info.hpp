#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestro_core::toolkit {
class Ui;
class Context;
struct Response;
} // namespace kestro_core::toolkit

// What each kit control tells assistive technology, once per frame after it has drawn
// itself: its role, label, enabled state, selected state and value or texts. Each reporter
// hands the description to the toolkit's accessibility log, building it only when the log
// wants it (the tree is read, or the response carries an event).
//
// "Enabled as the layout" is the enabled state of the area the control is drawn in.
namespace kestro_core::components {

namespace button {
// A kit text button: a button; selected reported (true) only when the button is selected.
void widget_info(const toolkit::Ui& ui, const toolkit::Response& response, std::string_view label,
                 bool selected);
// A kit icon button, labelled with its hover text; selected as the text button.
void icon_widget_info(const toolkit::Ui& ui, const toolkit::Response& response,
                      std::string_view label, bool selected);
} // namespace button

namespace badge {
// A label with the badge's text.
void widget_info(const toolkit::Ui& ui, const toolkit::Response& response, std::string_view text);
} // namespace badge

namespace controls {
// A small button inside a text field (clear, reveal): a button, no selected state.
void report_button(const toolkit::Ui& ui, const toolkit::Response& response,
                   std::string_view label);
// The status bar's row: a label with the status message, always enabled.
void report_status_label(toolkit::Context& ctx, const toolkit::Response& response,
                         std::string_view message);
} // namespace controls

namespace command_palette {
// A palette row: a button enabled by the row's selectable flag, selected when it is the
// active match (false otherwise, always reported).
void row_widget_info(toolkit::Context& ctx, const toolkit::Response& response,
                     std::string_view label, bool selectable, bool active);
} // namespace command_palette

namespace shortcut {
// Key hint chips: a label of the key texts joined with " + ".
void keys_widget_info(const toolkit::Ui& ui, const toolkit::Response& response,
                      std::span<const std::string_view> keys);
} // namespace shortcut

namespace select {
// A select option row: a selectable item enabled by the option's flag, selected when it
// is the chosen option (always reported).
void option_widget_info(toolkit::Context& ctx, const toolkit::Response& response,
                        std::string_view label, bool enabled, bool chosen);
// The select box: a drop-down box labelled with the text on it.
void box_widget_info(const toolkit::Ui& ui, const toolkit::Response& response,
                     std::string_view text);
} // namespace select

namespace search_field {
// The search field's text: a text input with its label, current text, the text before
// this frame's edit (only when it differs) and the placeholder as hint.
void text_widget_info(toolkit::Context& ctx, const toolkit::Response& response, bool enabled,
                      std::string_view label, std::string_view text,
                      std::optional<std::string_view> text_before, std::string_view placeholder);
} // namespace search_field

namespace menu {
// A menu row: a button whose selected state is the item's checked flag (always reported).
void row_widget_info(const toolkit::Ui& ui, const toolkit::Response& response,
                     std::string_view label, bool checked);
} // namespace menu

namespace segmented_control {
// A segment: a radio button, enabled when both the area and the segment are, selected
// when its index is the selected one.
void segment_widget_info(const toolkit::Ui& ui, const toolkit::Response& response,
                         std::string_view label, bool segment_enabled, std::size_t selected,
                         std::size_t index);
} // namespace segmented_control

namespace busy {
// The busy indicator: a progress indicator, always enabled, with its optional label; its
// value is the progress x 100 rounded (halves away from zero) while it shows progress,
// none while it only shows activity.
void widget_info(toolkit::Context& ctx, const toolkit::Response& response,
                 std::optional<std::string_view> label, std::optional<float> progress);
} // namespace busy

} // namespace kestro_core::components
