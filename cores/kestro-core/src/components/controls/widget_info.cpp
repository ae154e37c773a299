/*
 * Describes widgets for the context's widget log, with one small function per kind of control.
 * Each passes the response and a builder to `report`, which runs the builder only if the context
 * wants that response described. Most builders go through `described` for the common fields, while
 * text fields add their values and the busy indicator fills the record itself. Nothing is stored
 * here, and the calls don't depend on one another.
 */
#include "kestro_core/components/controls/widget_info.hpp"

#include <cmath>
#include <string>

#include "base_core/arith.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::components {

namespace {

using toolkit::Context;
using toolkit::Response;
using toolkit::WidgetInfo;
using toolkit::WidgetType;

// Hands the description to the log, building it only when it is wanted.
template <class Build> void report(Context& ctx, const Response& response, Build&& build) {
    if (ctx.wants_widget_info(response)) {
        ctx.widget_info(response, build());
    }
}

// Copies the label into the record, so the view need not outlive the call. Without `selected` the
// widget is described as having no selection state, which differs from being unselected.
WidgetInfo described(WidgetType type, bool enabled, std::string_view label,
                     std::optional<bool> selected = std::nullopt) {
    WidgetInfo info;
    info.type = type;
    info.enabled = enabled;
    info.label = std::string(label);
    info.selected = selected;
    return info;
}

void report_button_like(const toolkit::Ui& ui, const Response& response, std::string_view label,
                        bool selected) {
    report(ui.ctx(), response, [&] {
        // A button that isn't selected reports no state rather than false, so an ordinary button
        // isn't presented as a toggle that is off.
        return described(WidgetType::Button, ui.is_enabled(), label,
                         selected ? std::optional<bool>(true) : std::nullopt);
    });
}

} // namespace

namespace button {
void widget_info(const toolkit::Ui& ui, const Response& response, std::string_view label,
                 bool selected) {
    report_button_like(ui, response, label, selected);
}
void icon_widget_info(const toolkit::Ui& ui, const Response& response, std::string_view label,
                      bool selected) {
    report_button_like(ui, response, label, selected);
}
} // namespace button

namespace badge {
void widget_info(const toolkit::Ui& ui, const Response& response, std::string_view text) {
    report(ui.ctx(), response, [&] { return described(WidgetType::Label, ui.is_enabled(), text); });
}
} // namespace badge

namespace controls {
void report_button(const toolkit::Ui& ui, const Response& response, std::string_view label) {
    report_button_like(ui, response, label, false);
}
void report_status_label(Context& ctx, const Response& response, std::string_view message) {
    // There is no `Ui` here to ask, so a status label is reported as enabled in every case.
    report(ctx, response, [&] { return described(WidgetType::Label, true, message); });
}
} // namespace controls

namespace command_palette {
void row_widget_info(Context& ctx, const Response& response, std::string_view label,
                     bool selectable, bool active) {
    // `selectable` becomes the enabled state. Unlike plain buttons, a row that isn't active
    // reports false, since a row in a list does have a selection state.
    report(ctx, response, [&] { return described(WidgetType::Button, selectable, label, active); });
}
} // namespace command_palette

namespace shortcut {
void keys_widget_info(const toolkit::Ui& ui, const Response& response,
                      std::span<const std::string_view> keys) {
    report(ui.ctx(), response, [&] {
        // Joined inside the builder, so the string is only put together when a description is
        // wanted. The keys "Ctrl" and "K" become "Ctrl + K"; an empty span gives an empty label.
        std::string joined;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i > 0) {
                joined += " + ";
            }
            joined += keys[i];
        }
        return described(WidgetType::Label, ui.is_enabled(), joined);
    });
}
} // namespace shortcut

namespace select {
void option_widget_info(Context& ctx, const Response& response, std::string_view label,
                        bool enabled, bool chosen) {
    // Both outcomes of `chosen` are reported, so an option that isn't chosen reads as unselected
    // instead of having no state.
    report(ctx, response,
           [&] { return described(WidgetType::SelectableLabel, enabled, label, chosen); });
}
void box_widget_info(const toolkit::Ui& ui, const Response& response, std::string_view text) {
    report(ui.ctx(), response,
           [&] { return described(WidgetType::ComboBox, ui.is_enabled(), text); });
}
} // namespace select

namespace search_field {
void text_widget_info(Context& ctx, const Response& response, bool enabled, std::string_view label,
                      std::string_view text, std::optional<std::string_view> text_before,
                      std::string_view placeholder) {
    report(ctx, response, [&] {
        WidgetInfo info = described(WidgetType::TextEdit, enabled, label);
        info.current_text_value = std::string(text);
        // The previous text is given only when it is known and differs, so its presence marks an
        // edit. Going from "ab" to "abc" reports "ab"; an unchanged text reports none.
        if (text_before && *text_before != text) {
            info.prev_text_value = std::string(*text_before);
        }
        info.hint_text = std::string(placeholder);
        return info;
    });
}
} // namespace search_field

namespace menu {
void row_widget_info(const toolkit::Ui& ui, const Response& response, std::string_view label,
                     bool checked) {
    // An unchecked row reports false, not a missing state, so every row described here carries a
    // check state, including rows that are plain actions.
    report(ui.ctx(), response,
           [&] { return described(WidgetType::Button, ui.is_enabled(), label, checked); });
}
} // namespace menu

namespace segmented_control {
void segment_widget_info(const toolkit::Ui& ui, const Response& response, std::string_view label,
                         bool segment_enabled, std::size_t selected, std::size_t index) {
    report(ui.ctx(), response, [&] {
        // A segment counts as enabled only if the surrounding `Ui` is enabled too. An index in
        // `selected` that matches no segment leaves them all reported as unselected.
        return described(WidgetType::RadioButton, ui.is_enabled() && segment_enabled, label,
                         index == selected);
    });
}
} // namespace segmented_control

namespace busy {
void widget_info(Context& ctx, const Response& response, std::optional<std::string_view> label,
                 std::optional<float> progress) {
    report(ctx, response, [&] {
        WidgetInfo info;
        info.type = WidgetType::ProgressIndicator;
        info.enabled = true;
        // Without a label the field keeps its default, which keeps a missing label apart from an
        // empty one.
        if (label) {
            info.label = std::string(*label);
        }
        if (progress) {
            // Reports progress as a whole percentage: 0.25 becomes 25. The value isn't limited to
            // 0 to 100 here, so 1.5 would be reported as 150. Without progress no value is set,
            // which tells an indeterminate indicator from one at 0.
            info.value = static_cast<double>(
                base_core::round_to_i64(static_cast<double>(*progress) * 100.0));
        }
        return info;
    });
}
} // namespace busy

} // namespace kestro_core::components
