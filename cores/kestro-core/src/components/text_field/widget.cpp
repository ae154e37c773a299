/*
 * Draws a complete single-line text field: box, editor, optional icon, prefix and suffix, a reveal
 * button for secrets, and a message under it for warnings and errors. The public show settles id
 * and sizes, and show_content lays out and paints inside a scope of that size. The editor runs
 * before the box is painted, because its focus decides border and ring; a reserved shape slot
 * still puts the box behind the text. Whether a secret is revealed is kept in the context's
 * temporary memory between frames.
 */
#include "kestro_core/components/text_field/widget.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "kestro_core/animation/transition.hpp"
#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/components/text_edit/editor.hpp"
#include "kestro_core/text/layout_plain.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/memory.hpp"
#include "kestro_core/toolkit/style.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::text_field {

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::Vec2;
using Kind = controls::FieldStatus::Kind;

constexpr float DEFAULT_WIDTH = 260.0f;
constexpr float MIN_WIDTH = 64.0f;
constexpr float DEFAULT_PADDING = 10.0f;
constexpr float ICON_LEAD = 26.0f;
constexpr float MIN_TEXT = 24.0f;
constexpr float EYE_RESERVE = 26.0f;
constexpr float CHECK_RESERVE = 20.0f;
constexpr float AFFIX_SIZE = 12.0f;
constexpr float PREFIX_GAP = 3.0f;
constexpr float SUFFIX_GAP = 8.0f;
constexpr float ROW_GAP = 4.0f;
constexpr float DARK_FILL_MIX = 0.34f;
constexpr float DARK_IDLE_MIX = 0.45f;
constexpr float LIGHT_IDLE_MIX = 0.55f;
constexpr float VALID_BASE_MIX = 0.55f;
constexpr float FOCUS_SECONDS = 0.14f;
constexpr float RING_ALPHA = 38.0f;
// The focus ring never starts from zero: at t = 0 its alpha is round(38 * 0.85) = 32, and it grows
// to 38 at t = 1.
constexpr float RING_MIN_T = 0.85f;
constexpr uint8_t STATUS_RING_ALPHA = 17;
constexpr float RING_GROW = 1.5f;
constexpr uint8_t RING_RADIUS_GROW = 2;
constexpr float RING_WIDTH = 3.0f;
constexpr uint8_t HIGHLIGHT_ALPHA = 12;
constexpr float ICON_SIZE = 14.5f;
constexpr float ICON_CENTER = 14.0f;
constexpr float CHECK_SIZE = 13.5f;
constexpr float CHECK_CENTER = 12.0f;
constexpr float EYE_BUTTON = 22.0f;
constexpr float EYE_CENTER = 14.0f;
constexpr uint8_t EYE_RADIUS = 4;
constexpr float MESSAGE_ICON = 14.0f;
constexpr float MESSAGE_ICON_INSET = 0.5f;
constexpr float MESSAGE_GAP = 5.0f;
constexpr float MESSAGE_SIZE = 11.0f;

// Only warnings and errors with some text get a row under the box; show_content draws no message
// for the other kinds.
bool shows_message(const controls::FieldStatus& s) {
    return (s.kind == Kind::Warning || s.kind == Kind::Error) && !s.message.empty();
}

// Laid-out text before or after the value. A null galley means there is none, and width already
// includes the gap to the value, so it can go straight into text_rect.
struct Affix {
    std::shared_ptr<const toolkit::Galley> galley;
    float width = 0.0f;
};

Affix lay_out_affix(toolkit::Context& ctx, const std::optional<std::string_view>& text, float gap) {
    if (!text || text->empty()) {
        return {};
    }
    auto galley = text::layout_plain(ctx, *text, toolkit::FontId::proportional(AFFIX_SIZE));
    const float width = galley->size().x + gap;
    return {std::move(galley), width};
}

// Holds references to the spec and the theme that show has in hand, so it must not outlive that
// call.
struct Content {
    const TextFieldSpec& spec;
    toolkit::Id id;
    float width = 0.0f;
    float height = 0.0f;
    float text_size = 13.0f;
    uint8_t radius = 5;
    const theme::Theme& th;
};

toolkit::Response show_content(toolkit::Ui& ui, const Content& c) {
    const TextFieldSpec& spec = c.spec;
    const theme::Theme& th = c.th;
    toolkit::Context& ctx = ui.ctx();
    ui.set_style(components::controls::with_item_spacing(ui, std::nullopt, ROW_GAP));
    const Rect box = Rect::from_min_size(ui.cursor(), {c.width, c.height});
    const float x0 = box.min.x;
    const float x1 = box.max.x;
    const float mid = (box.min.y + box.max.y) * 0.5f;
    toolkit::Painter painter = ui.painter();
    // Reserved before the editor draws, so shapes filled in later still lie beneath the text.
    const toolkit::ShapeSlot slot = painter.add_slot();

    const toolkit::Id reveal_id = c.id.with("reveal-secret");
    // A secret starts hidden until a flag is stored under reveal_id, and a field that is not
    // secret ignores any stored flag.
    bool revealed = spec.secret && controls::load_flag(ctx, reveal_id).value_or(false);
    const Affix prefix = lay_out_affix(ctx, spec.prefix, PREFIX_GAP);
    const Affix suffix = lay_out_affix(ctx, spec.suffix, SUFFIX_GAP);
    const float eye_reserve = spec.secret ? EYE_RESERVE : 0.0f;
    // The eye and the check mark share the right end, so a valid secret field shows only the eye.
    const float check_reserve =
        !spec.secret && spec.status.kind == Kind::Valid ? CHECK_RESERVE : 0.0f;
    const float pad = spec.left_padding.value_or(DEFAULT_PADDING);
    // With an icon the fixed lead replaces the left padding, but pad still applies on the right
    // side.
    const float lead = spec.leading_icon != icons::Icon::None ? ICON_LEAD : pad;
    const Rect text =
        text_rect(box, lead, prefix.width, pad, suffix.width, eye_reserve + check_reserve);

    text_field::EditorSpec editor;
    editor.monospace = spec.monospace;
    editor.text_size = c.text_size;
    editor.placeholder = spec.placeholder;
    editor.secret = spec.secret;
    editor.revealed = revealed;
    editor.field = c.id;
    editor.vertical_margin = th.comfortable ? 4.0f : 2.0f;
    editor.text_rect = text;
    editor.placeholder_color = th.muted_text;
    toolkit::Response e;
    {
        toolkit::Ui field =
            ui.new_child(toolkit::UiBuilder().with_id_salt("field").with_max_rect(text));
        e = text_field::show_editor(field, spec.text, editor);
    }
    // Claims the whole box in the parent layout, so a message row comes below it rather than over
    // it.
    ui.allocate_rect(box, toolkit::Sense::hover());

    // Must match the id that text_field::show_editor derives, or the published info would belong
    // to no editor.
    const toolkit::Id editor_id = c.id.with("text");
    controls::publish_text_field_info(
        ctx, {editor_id, spec.accessible_label.value_or(spec.placeholder), spec.status});

    if (spec.secret) {
        const std::string_view label = revealed ? spec.hide_label : spec.reveal_label;
        const Rect square =
            Rect::from_center_size({x1 - EYE_CENTER, mid}, {EYE_BUTTON, EYE_BUTTON});
        toolkit::Response eye =
            ui.interact(square, c.id.with("eye"), toolkit::Sense::click_focusable());
        components::controls::report_button(ui, eye, label);
        // The editor has already been drawn with the old value, so a click swaps the icon in this
        // frame and the masking in the next. The label was also chosen before the click.
        if (eye.clicked() && ui.is_enabled()) {
            revealed = !revealed;
            ctx.memory().insert_temp<bool>(reveal_id, revealed);
        }
        // Only the painting is skipped when clipped; the button has been registered and described
        // by then.
        if (ui.clip_rect().intersects(square)) {
            if (eye.hovered || eye.has_focus) {
                painter.rect_filled(square, CornerRadius::same(EYE_RADIUS), th.hover);
            }
            icons::paint_icon(revealed ? icons::Icon::EyeOff : icons::Icon::Eye, painter,
                              Rect::from_center_size(square.center(), {ICON_SIZE, ICON_SIZE}),
                              eye.hovered ? th.text : th.muted_text);
        }
        toolkit::on_hover_text(ui, eye, std::string(label));
    }

    if (ui.clip_rect().intersects(box)) {
        const bool enabled = ui.is_enabled();
        const bool focused = e.has_focus;
        // Moves between 0 and 1 as focus comes and goes, and drives both the border blend and the
        // ring's strength.
        const float t = animation::transition(
            ctx, c.id.with("focus"), focused ? 1.0f : 0.0f, FOCUS_SECONDS,
            animation::TransitionCurve::EaseOutCubic, th.reduced_motion, true);
        Color32 fill = th.surface;
        if (enabled) {
            fill = th.dark ? theme::mix(th.background, th.surface, DARK_FILL_MIX) : th.raised;
        }
        Color32 border;
        float border_width = 1.5f;
        // A warning or error colour takes precedence over focus, so the border keeps showing the
        // problem while the user types.
        const bool alarm = spec.status.kind == Kind::Warning || spec.status.kind == Kind::Error;
        if (alarm) {
            border = spec.status.kind == Kind::Warning ? th.warning : th.danger;
        } else if (focused) {
            // While focused, the border blends from this base to the accent; a valid field starts
            // from a border already mixed with the success colour.
            const Color32 base = spec.status.kind == Kind::Valid
                                     ? theme::mix(th.border, th.success, VALID_BASE_MIX)
                                     : th.border;
            border = theme::mix(base, th.accent, t);
        } else {
            // The idle border is softened towards the fill and is thinner than the focused or
            // alarm one.
            border = theme::mix(fill, th.border, th.dark ? DARK_IDLE_MIX : LIGHT_IDLE_MIX);
            border_width = 1.0f;
        }
        // Focus gives the stronger ring, also in an alarm state, where it takes the warning or
        // danger colour from the border. An unfocused alarm gets the faint fixed ring, and a
        // disabled field gets none.
        std::optional<uint8_t> ring_alpha;
        if (enabled && focused) {
            ring_alpha = static_cast<uint8_t>(
                std::clamp(std::round(RING_ALPHA * std::max(t, RING_MIN_T)), 0.0f, 255.0f));
        } else if (enabled && alarm) {
            ring_alpha = STATUS_RING_ALPHA;
        }
        const CornerRadius radius = CornerRadius::same(c.radius);
        // Ordered from back to front: ring, fill, bottom highlight, border. The border comes last
        // so that neither the fill nor the highlight covers it.
        std::vector<toolkit::Shape> shapes;
        if (ring_alpha) {
            shapes.emplace_back(toolkit::RectShape{
                box.expand(RING_GROW),
                components::controls::grow_radius(radius, RING_RADIUS_GROW),
                Color32::transparent(),
                {RING_WIDTH,
                 Color32::from_rgba_unmultiplied(border.r, border.g, border.b, *ring_alpha)},
                toolkit::StrokeKind::Outside});
        }
        shapes.emplace_back(toolkit::RectShape{box, radius, fill, toolkit::Stroke::none()});
        if (th.dark && enabled) {
            // Half a unit inside the box, so a line of width 1 ends flush with the bottom edge. It
            // is shortened by the radius at both ends to stay clear of the round corners.
            const float y = box.max.y - 0.5f;
            shapes.emplace_back(toolkit::LineSegmentShape{
                {x0 + c.radius, y},
                {x1 - c.radius, y},
                {1.0f, Color32::from_rgba_premultiplied(HIGHLIGHT_ALPHA, HIGHLIGHT_ALPHA,
                                                        HIGHLIGHT_ALPHA, HIGHLIGHT_ALPHA)}});
        }
        shapes.emplace_back(toolkit::RectShape{box,
                                               radius,
                                               Color32::transparent(),
                                               {border_width, border},
                                               toolkit::StrokeKind::Inside});
        if (painter.is_visible()) {
            painter.set_all(slot, std::move(shapes));
        }
        if (spec.leading_icon != icons::Icon::None) {
            icons::paint_icon(
                spec.leading_icon, painter,
                Rect::from_center_size({x0 + ICON_CENTER, mid}, {ICON_SIZE, ICON_SIZE}),
                th.muted_text);
        }
        if (prefix.galley) {
            const Vec2 pos{x0 + lead, mid - prefix.galley->size().y * 0.5f};
            painter.galley(pos, prefix.galley, th.muted_text);
        }
        if (suffix.galley) {
            const float w = suffix.galley->size().x;
            // Normally the suffix ends SUFFIX_GAP before the reserved space. When a narrow box
            // forces the text rectangle wider, the suffix moves right so that it does not cover
            // the value.
            const Vec2 pos{std::max(text.max.x, x1 - eye_reserve - check_reserve - w - SUFFIX_GAP),
                           mid - suffix.galley->size().y * 0.5f};
            painter.galley(pos, suffix.galley, th.muted_text);
        }
        if (check_reserve > 0.0f) {
            icons::paint_icon(
                icons::Icon::Check, painter,
                Rect::from_center_size({x1 - CHECK_CENTER, mid}, {CHECK_SIZE, CHECK_SIZE}),
                th.success);
        }
    }

    if (shows_message(spec.status)) {
        const bool warning = spec.status.kind == Kind::Warning;
        // Top-aligned, so the icon stays by the first line of a wrapped message.
        ui.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Min), [&](toolkit::Ui& row) {
            show_message_row(row, c.width,
                             warning ? icons::Icon::WarningTriangle : icons::Icon::AlertCircle,
                             warning ? th.warning : th.danger, spec.status.message);
        });
    }
    return e;
}

} // namespace

// Variants 1 to 3 are fixed sizes. Any other number follows the theme: the same sizes as variant 2
// when comfortable and as variant 1 otherwise.
VariantMetrics variant_metrics(uint8_t variant, bool comfortable) {
    switch (variant) {
    case 1:
        return {24.0f, 12.0f, 5};
    case 2:
        return {28.0f, 13.0f, 5};
    case 3:
        return {34.0f, 13.5f, 6};
    default:
        return comfortable ? VariantMetrics{28.0f, 13.0f, 5} : VariantMetrics{24.0f, 12.0f, 5};
    }
}

float field_width(std::optional<float> requested, float available) {
    return components::controls::field_width(requested, available, DEFAULT_WIDTH, MIN_WIDTH);
}

// Keeps at least MIN_TEXT for the value, giving up lead and reserve first. A box from 0 to 260
// with lead 10, pad 10 and reserve 26 gives 10 to 234. A box 30 wide with lead 26 gives 6 to 30,
// so the text then runs under the icon's space. Padding and suffix space are not added up; the
// larger one counts.
Rect text_rect(Rect box, float lead, float prefix_width, float pad, float suffix_width,
               float reserve) {
    const float left = std::min(box.min.x + lead + prefix_width, box.max.x - MIN_TEXT);
    const float right = std::min(
        box.max.x, std::max(left + MIN_TEXT, box.max.x - std::max(pad, suffix_width + reserve)));
    return Rect::from_min_max({left, box.min.y}, {right, box.max.y});
}

toolkit::Response show(const TextFieldSpec& spec, toolkit::Ui& ui) {
    const theme::Theme th = theme::current(ui);
    // The id combines the parent's id with the salt, so fields under one parent need different
    // salts to keep focus and reveal state apart.
    const toolkit::Id id = ui.id().with_number(spec.id_salt);
    const VariantMetrics m = variant_metrics(spec.size_variant, th.comfortable);
    // Explicit height and text size override the variant's, while the corner radius comes from the
    // variant alone.
    Content c{spec,
              id,
              field_width(spec.width, ui.available_width()),
              spec.height.value_or(m.height),
              spec.text_size.value_or(m.text_size),
              m.radius,
              th};
    // Covers the box alone; the message row is added by the top-down layout after it.
    const Rect frame = Rect::from_min_size(ui.available_rect().min, {c.width, c.height});
    toolkit::Response e;
    // The response comes out through e, since the scope's callback returns nothing. It is the
    // editor's, so callers see focus and changes of the text itself.
    ui.scope_builder(
        toolkit::UiBuilder().with_max_rect(frame).with_layout(toolkit::Layout::top_down()),
        [&](toolkit::Ui& area) { e = show_content(area, c); });
    return e;
}

void show_message_row(toolkit::Ui& ui, float width, icons::Icon icon, Color32 color,
                      std::string_view message) {
    ui.set_min_width(width);
    ui.set_style(components::controls::with_item_spacing(ui, MESSAGE_GAP, std::nullopt));
    const toolkit::Response square =
        ui.allocate_exact_size({MESSAGE_ICON, MESSAGE_ICON}, toolkit::Sense::hover());
    icons::paint_icon(icon, ui.painter(), square.rect.shrink(MESSAGE_ICON_INSET), color);
    // What is left beside the icon and the gap: a width of 260 wraps at 241. The floor keeps a
    // very narrow field from passing a negative width.
    const float wrap = std::max(width - MESSAGE_ICON - MESSAGE_GAP, 0.0f);
    toolkit::label_job(ui, toolkit::LayoutJob::simple(std::string(message),
                                                      toolkit::FontId::proportional(MESSAGE_SIZE),
                                                      color, wrap));
}

} // namespace kestro_core::text_field
