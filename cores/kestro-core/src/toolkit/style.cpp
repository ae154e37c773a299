/*
 * Supplies the toolkit's built-in look: a dark and a light colour table, a default font for each
 * text style, and the lookup that turns a text style into a font. Both tables start from a fresh
 * value, set its fields and return it by value, so a caller may alter its own result freely. A
 * local helper builds the five widget states, which keeps their shared parts equal across both
 * themes. The font lookup reads the style's own map at each call, so later edits to that map take
 * effect.
 */
#include "kestro_core/toolkit/style.hpp"

namespace kestro_core::toolkit {

namespace {

// Corner radius 2 and the trailing zero are the same for each state in both themes, so states
// differ in colours and stroke widths only. The colour comes before its width in the parameters,
// while Stroke takes the width first.
WidgetVisuals widget(Color32 bg, Color32 weak, Stroke bg_stroke, Color32 fg, float fg_width) {
    return {bg, weak, bg_stroke, Stroke{fg_width, fg}, CornerRadius::same(2), 0.0f};
}

} // namespace

Visuals Visuals::dark() {
    Visuals v;
    v.dark_mode = true;
    v.text_color = Color32::from_rgb(220, 220, 220);
    v.weak_text_color = Color32::from_rgb(140, 140, 140);
    v.panel_fill = Color32::from_rgb(27, 27, 27);
    v.window_fill = Color32::from_rgb(32, 32, 32);
    v.extreme_bg_color = Color32::from_rgb(10, 10, 10);
    v.faint_bg_color = Color32::from_rgb(38, 38, 38);
    v.selection_bg = Color32::from_rgb(0, 92, 128);
    v.selection_stroke = {1.0f, Color32::from_rgb(192, 222, 255)};
    v.warn_fg_color = Color32::from_rgb(255, 143, 0);
    v.error_fg_color = Color32::from_rgb(255, 0, 0);
    // Only the inactive state goes without an outline; hovering then adds one of width 1.
    const Stroke none = Stroke::none();
    v.noninteractive =
        widget(Color32::from_rgb(27, 27, 27), Color32::from_rgb(27, 27, 27),
               {1.0f, Color32::from_rgb(60, 60, 60)}, Color32::from_rgb(140, 140, 140), 1.0f);
    v.inactive = widget(Color32::from_rgb(60, 60, 60), Color32::from_rgb(60, 60, 60), none,
                        Color32::from_rgb(180, 180, 180), 1.0f);
    // The foreground stroke grows with interaction: 1.0 at rest, 1.5 hovered, 2.0 active. The
    // light theme uses the same steps.
    v.hovered =
        widget(Color32::from_rgb(70, 70, 70), Color32::from_rgb(70, 70, 70),
               {1.0f, Color32::from_rgb(150, 150, 150)}, Color32::from_rgb(240, 240, 240), 1.5f);
    v.active = widget(Color32::from_rgb(55, 55, 55), Color32::from_rgb(55, 55, 55),
                      {1.0f, Color32::white()}, Color32::white(), 2.0f);
    v.open = widget(Color32::from_rgb(45, 45, 45), Color32::from_rgb(45, 45, 45),
                    {1.0f, Color32::from_rgb(60, 60, 60)}, Color32::from_rgb(210, 210, 210), 1.0f);
    v.window_stroke = {1.0f, Color32::from_rgb(60, 60, 60)};
    // Copied by value, so this must come after panel_fill is set, and a caller that later changes
    // panel_fill has to change fade_color too.
    v.fade_color = v.panel_fill;
    v.text_cursor_color = Color32::from_rgb(192, 222, 255);
    return v;
}

Visuals Visuals::light() {
    Visuals v;
    v.dark_mode = false;
    v.text_color = Color32::from_rgb(40, 40, 40);
    v.weak_text_color = Color32::from_rgb(110, 110, 110);
    v.panel_fill = Color32::from_rgb(248, 248, 248);
    // Panel and window share one fill here, so the window stroke is what sets them apart; the dark
    // theme uses 27 against 32.
    v.window_fill = Color32::from_rgb(248, 248, 248);
    v.extreme_bg_color = Color32::white();
    v.faint_bg_color = Color32::from_rgb(242, 242, 242);
    v.selection_bg = Color32::from_rgb(144, 209, 255);
    v.selection_stroke = {1.0f, Color32::from_rgb(0, 83, 125)};
    v.warn_fg_color = Color32::from_rgb(255, 100, 0);
    v.error_fg_color = Color32::from_rgb(255, 0, 0);
    const Stroke none = Stroke::none();
    v.noninteractive =
        widget(Color32::from_rgb(248, 248, 248), Color32::from_rgb(248, 248, 248),
               {1.0f, Color32::from_rgb(190, 190, 190)}, Color32::from_rgb(80, 80, 80), 1.0f);
    v.inactive = widget(Color32::from_rgb(230, 230, 230), Color32::from_rgb(230, 230, 230), none,
                        Color32::from_rgb(60, 60, 60), 1.0f);
    // Fills get darker with each step here, 230 at rest, 220 hovered, 165 active, whereas the dark
    // theme goes up from 60 to 70 and then down to 55.
    v.hovered = widget(Color32::from_rgb(220, 220, 220), Color32::from_rgb(220, 220, 220),
                       {1.0f, Color32::from_rgb(105, 105, 105)}, Color32::black(), 1.5f);
    v.active = widget(Color32::from_rgb(165, 165, 165), Color32::from_rgb(165, 165, 165),
                      {1.0f, Color32::black()}, Color32::black(), 2.0f);
    v.open = widget(Color32::from_rgb(220, 220, 220), Color32::from_rgb(220, 220, 220),
                    {1.0f, Color32::from_rgb(160, 160, 160)}, Color32::black(), 1.0f);
    v.window_stroke = {1.0f, Color32::from_rgb(190, 190, 190)};
    v.fade_color = v.panel_fill;
    v.text_cursor_color = Color32::from_rgb(0, 83, 125);
    return v;
}

std::map<TextStyle, FontId> Style::default_text_styles() {
    return {
        {TextStyle::Small, FontId::proportional(10.0f)},
        {TextStyle::Body, FontId::proportional(14.0f)},
        {TextStyle::Monospace, FontId::monospace(12.0f)},
        {TextStyle::Button, FontId::proportional(14.0f)},
        {TextStyle::Heading, FontId::proportional(18.0f)},
    };
}

// The override wins for any style asked for. Without it the map decides, and a style missing from
// the map gets proportional 14, the same as the default Body entry, so an incomplete map still
// yields a font.
FontId Style::font(TextStyle style) const {
    if (override_font) {
        return *override_font;
    }
    auto it = text_styles.find(style);
    return it != text_styles.end() ? it->second : FontId::proportional(14.0f);
}

} // namespace kestro_core::toolkit
