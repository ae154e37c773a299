/*
 * Draws a progress bar, with an optional row above it for a label and a value. The fill either
 * covers the displayed fraction or, while busy, is a segment that slides across. The text and the
 * widget info use spec.progress, whereas the painted fill uses content.displayed_fill, so the two
 * can differ for a while. Space is allocated and the bar reported before the clip tests; painting
 * then goes from the track through the glow and the fill to the moving sheen, later layers
 * covering earlier ones.
 */
#include "kestro_core/components/button/busy.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base_core/arith.hpp"
#include "kestro_core/animation/cycle.hpp"
#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::components::busy {

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::FontId;
using toolkit::Rect;

constexpr float ROW_HEIGHT = 16.0f;
// Row and bar keep this width even when the available width is smaller or zero.
constexpr float MIN_WIDTH = 32.0f;

// The sRGB decoding curve: a straight line near black and a power curve above it.
float linear_from_byte(uint8_t s) {
    const float v = static_cast<float>(s) / 255.0f;
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The inverse of linear_from_byte, with the factors already multiplied by 255 (1.055 * 255 =
// 269.025). Negative and NaN input gives 0, input from 1 up gives 255.
uint8_t byte_from_linear(float l) {
    float v = 0.0f;
    if (l >= 1.0f) {
        v = 255.0f;
    } else if (l > 0.0031308f) {
        v = 269.025f * std::pow(l, 1.0f / 2.4f) - 14.025f;
    } else if (l > 0.0f) {
        v = 3294.6f * l;
    }
    return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

CornerRadius radius(float r) {
    return CornerRadius::same(static_cast<uint8_t>(std::clamp(std::round(r), 0.0f, 255.0f)));
}

bool no_break_before_percent(i18n::Language language) {
    using i18n::Language;
    return language == Language::German || language == Language::French ||
           language == Language::Spanish || language == Language::Russian;
}

// The value is painted first, because its measured width decides what is left for the label: in a
// 200-point row a 30-point value reserves 38, so the label is cut at 162.
void show_row(toolkit::Ui& ui, const theme::Theme& th, const std::optional<std::string>& value,
              const std::optional<std::string>& label) {
    const float width = std::max(ui.available_width(), MIN_WIDTH);
    const Rect row = ui.allocate_exact_size({width, ROW_HEIGHT}, toolkit::Sense::hover()).rect;
    if (!ui.clip_rect().intersects(row)) {
        return;
    }
    toolkit::Painter p = ui.painter();
    float reserved = 0.0f;
    if (value) {
        const Rect painted = p.text({row.max.x, row.center().y}, toolkit::Align2::right_center(),
                                    *value, FontId::monospace(11.5f), th.muted_text);
        reserved = painted.width() + 8.0f;
    }
    if (label) {
        toolkit::LayoutJob job =
            toolkit::LayoutJob::simple(*label, FontId::proportional(12.0f), th.text);
        // The label keeps at least 16 points, even if the value takes up the whole row.
        job.wrap = toolkit::TextWrapping::truncate_at(std::max(row.width() - reserved, 16.0f));
        const auto galley = p.layout_job(std::move(job));
        p.galley({row.min.x, row.center().y - galley->rect.height() / 2.0f}, galley, th.text);
    }
}

} // namespace

// A text given by the caller wins, even while busy; a percentage is made only for a bar that is
// not busy. A progress of 0.5 gives "50%", or in German "50", a no-break space and "%".
std::optional<std::string> value_text(const toolkit::Context& ctx, const ProgressSpec& spec) {
    if (spec.value_text) {
        return spec.value_text;
    }
    if (!spec.show_percentage || spec.busy) {
        return std::nullopt;
    }
    std::string text =
        std::to_string(base_core::round_to_u32(static_cast<double>(spec.progress * 100.0f)));
    if (no_break_before_percent(i18n::stored_language(ctx))) {
        // The no-break space keeps the number and its sign on one line.
        text += "\u00A0";
    }
    return text + "%";
}

Color32 tone_colour(const theme::Theme& th, theme::Tone tone) {
    switch (tone) {
    case theme::Tone::Neutral:
        return th.muted_text;
    case theme::Tone::Accent:
        return th.accent;
    case theme::Tone::Success:
        return th.success;
    case theme::Tone::Warning:
        return th.warning;
    case theme::Tone::Danger:
        return th.danger;
    }
    // Reached only by a value outside the listed tones.
    return th.accent;
}

// Scales the colour channels in linear light and the alpha directly. With a factor of 0.18 a
// channel of 255 becomes 118, while an alpha of 255 becomes 46.
Color32 linear_multiply(Color32 c, float factor) {
    return Color32::from_rgba_premultiplied(
        byte_from_linear(linear_from_byte(c.r) * factor),
        byte_from_linear(linear_from_byte(c.g) * factor),
        byte_from_linear(linear_from_byte(c.b) * factor),
        static_cast<uint8_t>(
            std::clamp(std::round(static_cast<float>(c.a) * factor), 0.0f, 255.0f)));
}

toolkit::Response show(toolkit::Ui& ui, const ProgressSpec& spec, const BusyContent& content) {
    toolkit::Context& ctx = ui.ctx();
    const theme::Theme& th = content.theme;
    // The spacing is changed in a copy, so the style object the ui handed out stays as it was.
    auto style = std::make_shared<toolkit::Style>(ui.style());
    style->spacing.item_spacing.y = 5.0f;
    ui.set_style(style);

    const std::optional<std::string> value = value_text(ctx, spec);
    if (value || spec.label) {
        show_row(ui, th, value, spec.label);
    }

    const float width = std::max(ui.available_width(), MIN_WIDTH);
    const toolkit::Response bar_response =
        ui.allocate_exact_size({width, spec.bar_height}, toolkit::Sense::hover());
    // A busy bar reports no fraction, since its progress is not known.
    busy::widget_info(ctx, bar_response, spec.label,
                      spec.busy ? std::nullopt : std::optional<float>(spec.progress));
    const Rect bar = bar_response.rect;
    if (!ui.clip_rect().intersects(bar)) {
        return bar_response;
    }
    toolkit::Painter p = ui.painter();
    const float r = spec.bar_height * 0.5f;
    p.rect_filled(bar, radius(r), theme::mix(th.surface, th.border, th.dark ? 0.42f : 0.48f));

    const bool enabled = ui.is_enabled();
    float s = 0.0f;
    float e = 0.0f;
    if (spec.busy) {
        const float phase =
            animation::cycle(ctx, content.id.with("busy"), 1.2f, th.reduced_motion, enabled);
        // The segment is 0.3 of the bar wide. Its left end runs from -0.3 at phase 0 to 1.0 at
        // phase 1, so it enters and leaves completely outside the bar. Without motion it rests at
        // 0.35 to 0.65, the middle.
        const float pos = enabled && !th.reduced_motion ? 1.3f * phase - 0.3f : 0.35f;
        // Cutting both ends to the bar leaves a part of the segment at the edges: a position of
        // -0.17 shows 0 to 0.13.
        s = std::max(pos, 0.0f);
        e = std::min(pos + 0.3f, 1.0f);
    } else {
        e = std::clamp(content.displayed_fill, 0.0f, 1.0f);
    }
    const float w = std::max(e - s, 0.0f) * bar.width();
    // Half a point or less leaves just the track. The negated test also returns for a NaN width.
    if (!(w > 0.5f)) {
        return bar_response;
    }
    // A progress fill is at least as wide as the bar is high, so its rounded ends have room: 1% of
    // a 200-point bar 6 points high is drawn 6 wide, not 2. A busy segment may be narrower while
    // it slides past an edge.
    const float fill_width = spec.busy ? w : std::max(w, std::min(bar.width(), spec.bar_height));
    const Rect fill =
        Rect::from_min_size({bar.min.x + s * bar.width(), bar.min.y}, {fill_width, bar.height()});
    const Color32 tone = tone_colour(th, spec.tone);
    // The glow is a larger, dimmed copy under the fill; its radius grows by the same 1.5 points to
    // keep the outlines parallel.
    if (spec.bar_height >= 5.0f) {
        p.rect_filled(fill.expand(1.5f), radius(r + 1.5f), linear_multiply(tone, 0.18f));
    }
    p.rect_filled(fill, radius(r), tone);

    const float shown = content.displayed_fill;
    // An almost empty, almost full or very short fill gets no sheen. Returning before the cycle
    // call also means that such a bar requests no repaints for it.
    if (spec.busy || th.reduced_motion || !enabled || !(shown >= 0.01f) || !(shown < 0.995f) ||
        !(fill.width() > 14.0f)) {
        return bar_response;
    }
    const float phase =
        animation::cycle(ctx, content.id.with("sheen"), 1.35f, th.reduced_motion, true);
    const float f = fill.width();
    const float l = fill.min.x;
    const float sheen_width = std::min(std::max(0.34f * f, 16.0f), 72.0f);
    // The sheen starts just left of the fill and ends just past its right edge. For a 100-point
    // fill it is 34 wide, and at phase 0.5 it covers 33 to 67, the centre.
    const float sheen_left = l - sheen_width + (f + sheen_width) * phase;
    toolkit::Painter clipped = p.with_clip_rect(fill);
    const uint8_t sheen_alpha = th.dark ? 64 : 96;
    clipped.rect_filled(
        Rect::from_min_size({sheen_left, bar.min.y}, {sheen_width, bar.height()}), radius(r),
        Color32::from_rgba_premultiplied(sheen_alpha, sheen_alpha, sheen_alpha, sheen_alpha));
    // A brighter strip of up to 4 points marks the fill's right end; on a narrower fill it starts
    // at the fill's left edge.
    const float head_left = std::max(fill.max.x - 4.0f, l);
    clipped.rect_filled(
        Rect::from_min_size({head_left, bar.min.y}, {std::min(f, 4.0f), bar.height()}), radius(r),
        Color32::from_rgba_premultiplied(90, 90, 90, 90));
    return bar_response;
}

} // namespace kestro_core::components::busy
