/*
 * Lays out a settings row, a label with an optional icon and description beside or above a
 * control, and builds the language and appearance rows on top of it. show picks the wide or the
 * narrow form from the available width, runs the caller's control callback once, and returns that
 * control's response rather than the row's. The label is measured before it is painted because its
 * height decides where things go. Both ready-made rows copy the current setting into an index, let
 * the control edit it, and write it back only after a change.
 */
#include "kestro_core/components/settings_row.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "kestro_core/components/card.hpp"
#include "kestro_core/components/segmented_control/widget.hpp"
#include "kestro_core/components/select/select_box.hpp"
#include "kestro_core/fonts/text_styles.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::settings_row {

namespace {

using toolkit::Rect;
using toolkit::Vec2;

constexpr float TILE = 28.0f;
constexpr float TILE_ICON = 14.5f;
constexpr uint8_t TILE_RADIUS = 7;
constexpr float TILE_GAP = 10.0f;
constexpr float TEXT_GAP = 2.0f;

// The label's texts laid out for a width, measured before they are painted.
struct LabelLayout {
    std::shared_ptr<const toolkit::Galley> title;
    std::shared_ptr<const toolkit::Galley> description;
    float text_left = 0.0f;
    Vec2 size;
};

LabelLayout lay_out_label(toolkit::Ui& ui, const SettingsRowSpec& spec, float width,
                          const theme::Theme& th) {
    LabelLayout out;
    // With an icon the texts start at 28 + 10 = 38, so a 300 wide label wraps its texts at 262.
    out.text_left = spec.icon == icons::Icon::None ? 0.0f : TILE + TILE_GAP;
    // The floor of 1 keeps the wrap width positive when the tile alone fills the row or more.
    const float text_width = std::max(width - out.text_left, 1.0f);
    out.title = ui.ctx().layout(
        toolkit::LayoutJob::simple(spec.label, fonts::kit_font(ui, 13.5f), th.text, text_width));
    float height = out.title->size().y;
    float text_w = out.title->size().x;
    if (spec.description) {
        out.description = ui.ctx().layout(toolkit::LayoutJob::simple(
            *spec.description, toolkit::FontId::proportional(12.0f), th.muted_text, text_width));
        height += TEXT_GAP + out.description->size().y;
        text_w = std::max(text_w, out.description->size().x);
    }
    if (spec.icon != icons::Icon::None) {
        height = std::max(height, TILE);
    }
    out.size = {out.text_left + text_w, height};
    return out;
}

// Paints the label with its top-left corner at `at`, the texts centred on its height.
void paint_label(toolkit::Ui& ui, const SettingsRowSpec& spec, const LabelLayout& label, Vec2 at,
                 const theme::Theme& th) {
    if (!ui.is_visible()) {
        return;
    }
    toolkit::Painter painter = ui.painter();
    if (spec.icon != icons::Icon::None) {
        const Rect tile =
            Rect::from_min_size({at.x, at.y + (label.size.y - TILE) / 2.0f}, {TILE, TILE});
        painter.rect_filled(tile, toolkit::CornerRadius::same(TILE_RADIUS),
                            theme::mix(th.surface, th.accent, 0.14f));
        icons::paint_icon(spec.icon, painter,
                          Rect::from_center_size(tile.center(), {TILE_ICON, TILE_ICON}),
                          th.accent_strong);
    }
    // Has to add up the same parts and gap as lay_out_label, or the texts would sit off centre. A
    // title 16 high in a label of 28 starts (28 - 16) / 2 = 6 below its top.
    float texts = label.title->size().y;
    if (label.description) {
        texts += TEXT_GAP + label.description->size().y;
    }
    const float x = at.x + label.text_left;
    float y = at.y + (label.size.y - texts) / 2.0f;
    painter.galley({x, y}, label.title, th.text);
    if (label.description) {
        y += label.title->size().y + TEXT_GAP;
        painter.galley({x, y}, label.description, th.muted_text);
    }
}

// Works on a copy of the style, so the new gap applies only to the Ui that is given the result and
// not to its siblings.
std::shared_ptr<const toolkit::Style> with_gap(const toolkit::Ui& ui, float x) {
    auto style = std::make_shared<toolkit::Style>(ui.style());
    style->spacing.item_spacing.x = x;
    return style;
}

} // namespace

// A description has its own threshold, so a row may switch to the narrow form at another width
// than one with a title alone. A width equal to the threshold counts as wide.
bool is_wide(float available, bool has_description) {
    return available >= (has_description ? WIDE_WITH_DESCRIPTION : WIDE_FROM);
}

toolkit::Response show(toolkit::Ui& ui, const SettingsRowSpec& spec,
                       const std::function<toolkit::Response(toolkit::Ui&)>& control) {
    const theme::Theme th = theme::current(ui);
    const Rect space = ui.available_rect();
    // Guards against a negative width when no space is left; the row then takes the narrow form,
    // provided the thresholds are positive.
    const float width = std::max(space.width(), 0.0f);
    const float row_height = std::max(ui.style().spacing.interact_size.y, CONTROL_ROW_HEIGHT);
    toolkit::Response response;
    Rect covered;
    if (is_wide(width, spec.description.has_value())) {
        // The control at the right edge first, then the label in what is left.
        const Rect line = Rect::from_min_size(space.min, {width, row_height});
        toolkit::Ui row =
            ui.new_child(toolkit::UiBuilder()
                             .with_id_salt("settings-row")
                             .with_max_rect(line)
                             .with_layout(toolkit::Layout::right_to_left(toolkit::Align::Center)));
        row.set_style(with_gap(row, CONTROL_GAP));
        // The control must run before the label is laid out, since only then is it known how much
        // of the row it leaves free. In a 500 wide row, a control of 180 leaves the label 320,
        // less any gap.
        response = control(row);
        const float label_width = std::max(row.available_rect().width(), 1.0f);
        const LabelLayout label = lay_out_label(ui, spec, label_width, th);
        // The label may wrap to more lines than the row is high, and the control may be taller
        // too, so the largest of the three decides how much space is reserved.
        const float height = std::max({row_height, label.size.y, row.min_rect().height()});
        paint_label(ui, spec, label, {space.min.x, space.min.y + (height - label.size.y) / 2.0f},
                    th);
        covered = Rect::from_min_size(space.min, {width, height});
    } else {
        // The label on top, the control under it at the right edge of a row of its own.
        const LabelLayout label = lay_out_label(ui, spec, width, th);
        paint_label(ui, spec, label, space.min, th);
        const float top = space.min.y + label.size.y + NARROW_GAP;
        const Rect line = Rect::from_min_size({space.min.x, top}, {width, row_height});
        toolkit::Ui row =
            ui.new_child(toolkit::UiBuilder()
                             .with_id_salt("settings-row")
                             .with_max_rect(line)
                             .with_layout(toolkit::Layout::right_to_left(toolkit::Align::Center)));
        response = control(row);
        // A control taller than its line pushes the bottom down: with the line ending at 140 and
        // the control at 152, the row ends at 152.
        const float bottom = std::max(line.max.y, row.min_rect().max.y);
        covered = Rect{space.min, {space.min.x + width, bottom}};
    }
    // The control sat in a child Ui and the label was only painted, so this call reserves their
    // space in `ui` itself. Its response serves the hover text alone.
    const toolkit::Response whole = ui.allocate_rect(covered, toolkit::Sense::hover());
    if (spec.hover_text) {
        toolkit::on_hover_text(ui, whole, *spec.hover_text);
    }
    return response;
}

// The options are built in the order of LANGUAGE_NAMES and the index is cast to and from Language,
// so that table and the enum must keep the same order.
toolkit::Response show_language(toolkit::Ui& ui, std::string_view id) {
    toolkit::Context& ctx = ui.ctx();
    SettingsRowSpec spec;
    spec.label = std::string(i18n::kit_text(ctx, "language.label"));
    return show(ui, spec, [&](toolkit::Ui& row) {
        std::vector<select::SelectOption> options;
        options.reserve(i18n::LANGUAGE_NAMES.size());
        for (const std::string_view name : i18n::LANGUAGE_NAMES) {
            select::SelectOption option;
            option.label = std::string(name);
            options.push_back(std::move(option));
        }
        select::SelectSpec select_spec;
        select_spec.id = toolkit::Id::root(id);
        std::optional<std::size_t> chosen = static_cast<std::size_t>(i18n::active_language(ctx));
        const std::optional<std::size_t> before = chosen;
        const toolkit::Response response = select::show(row, select_spec, chosen, options);
        // Sets the language only after a real change instead of on every pass. The range check
        // comes before the cast, so an index without a language is not stored.
        if (chosen && chosen != before && *chosen < i18n::LANGUAGE_COUNT) {
            i18n::set_active_language(ctx, static_cast<i18n::Language>(*chosen));
        }
        return response;
    });
}

// `appearance` is both input and output: it is read to mark the current segment and written only
// when the user picks another one.
toolkit::Response show_appearance(toolkit::Ui& ui, std::string_view id,
                                  theme::Appearance& appearance) {
    const theme::Theme th = theme::current(ui);
    toolkit::Context& ctx = ui.ctx();
    components::card::CardSpec card_spec;
    card_spec.id_salt = std::string(id) + "/card";
    card_spec.corner_radius = 10;
    card_spec.interactive = false;
    card_spec.inner_margin = th.comfortable ? Vec2{12.0f, 10.0f} : Vec2{10.0f, 8.0f};
    // Filled from within the card's callback, as the control's response is what the caller needs;
    // it stays default-built if the callback does not run.
    toolkit::Response response;
    components::card::show(ui, card_spec, [&](toolkit::Ui& inner) {
        SettingsRowSpec spec;
        spec.label = std::string(i18n::kit_text(ctx, "appearance.label"));
        spec.hover_text = std::string(i18n::kit_text(ctx, "appearance.system_hint"));
        response = show(inner, spec, [&](toolkit::Ui& row) {
            // The position of a segment is the value it stands for, since `selected` is cast
            // straight back to Appearance below. Reordering the segments would store the wrong
            // setting.
            const std::array<segmented_control::Segment, 3> segments = {{
                {i18n::kit_text(ctx, "appearance.system"), icons::Icon::Monitor},
                {i18n::kit_text(ctx, "appearance.light"), icons::Icon::Sun},
                {i18n::kit_text(ctx, "appearance.dark"), icons::Icon::Moon},
            }};
            const auto byte = static_cast<uint8_t>(appearance);
            // Maps the stored value to a valid segment: 0 and 1 stay as they are, and 2 or
            // anything above, such as 7, marks the third. An out-of-range value is not rewritten
            // until the user makes a change.
            std::size_t selected = byte <= 1 ? byte : 2;
            segmented_control::SegmentedSpec segmented;
            segmented.id_salt = toolkit::Id::root(id).value();
            const toolkit::Response r = segmented_control::show(segmented, row, selected, segments);
            if (r.changed() && selected < segments.size()) {
                appearance = static_cast<theme::Appearance>(selected);
            }
            return r;
        });
    });
    return response;
}

} // namespace kestro_core::settings_row
