#pragma once

#include <cstdint>
#include <functional>

#include "kestro_core/theme/appearance.hpp"
#include "kestro_core/toolkit/color.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
struct UiBuilder;
} // namespace kestro_core::toolkit

// The kit's theme: fourteen colour roles and three flags, copied freely; its presets, the
// user's settings, and its installation into the toolkit's style.
namespace kestro_core::theme {

struct KitStyle;
struct ScopedTheme;

// The accent colour set, one byte; any byte above 3 reads as Indigo.
enum class Accent : uint8_t { Indigo = 0, Teal = 1, Orange = 2, Graphite = 3 };

// The user's theme choice packed into one word (byte 0 lowest): byte 0 bit 0 comfortable
// density, byte 1 bit 0 reduced motion, byte 2 the `Appearance`, byte 3 the `Accent`.
// Other bits are ignored.
struct ThemeSettings {
    uint32_t word = 0;

    static constexpr ThemeSettings make(Appearance appearance, Accent accent, bool comfortable,
                                        bool reduced_motion) {
        return {static_cast<uint32_t>(comfortable ? 1u : 0u) |
                (static_cast<uint32_t>(reduced_motion ? 1u : 0u) << 8) |
                (static_cast<uint32_t>(appearance) << 16) | (static_cast<uint32_t>(accent) << 24)};
    }
    constexpr bool comfortable() const { return (word & 1u) != 0; }
    constexpr bool reduced_motion() const { return ((word >> 8) & 1u) != 0; }
    constexpr Appearance appearance() const { return static_cast<Appearance>((word >> 16) & 0xFF); }
    constexpr Accent accent() const { return static_cast<Accent>(word >> 24); }
    constexpr bool operator==(const ThemeSettings&) const = default;
};

// A message tone, one byte: the colour of a badge or a notice.
enum class Tone : uint8_t { Neutral = 0, Accent = 1, Success = 2, Warning = 3, Danger = 4 };

struct Theme {
    toolkit::Color32 background;     // window and panel background
    toolkit::Color32 surface;        // cards, inactive controls, faint rows
    toolkit::Color32 raised;         // dialogs, popups, text fields, raised controls
    toolkit::Color32 text;           // body text
    toolkit::Color32 muted_text;     // secondary text, the neutral tone
    toolkit::Color32 border;         // outlines and dividers
    toolkit::Color32 accent;         // selection, primary fill, focus
    toolkit::Color32 accent_strong;  // links, accent text, the accent tone
    toolkit::Color32 text_on_accent; // text on an accent fill
    toolkit::Color32 accent_soft;    // selected and active fills: surface tinted with accent
    toolkit::Color32 hover;          // hover fill
    toolkit::Color32 danger;
    toolkit::Color32 success;
    toolkit::Color32 warning;
    bool reduced_motion = false; // animations end at once
    bool dark = true;
    bool comfortable = true; // comfortable (true) or compact (false) density
    bool operator==(const Theme&) const = default;

    static Theme dark_preset();
    static Theme light_preset();
    // The theme of the user's settings. The desktop's mode is asked for only with
    // `Appearance::System`; a desktop that reports none counts as light.
    static Theme from_settings(ThemeSettings settings, toolkit::Context& ctx);
    // The theme a toolkit style stands for.
    static Theme from_style(const KitStyle& style);
    // Writes the theme into a style: visuals rebuilt from the toolkit's stock ones for the
    // theme's mode (the settings no theme writes are kept), the theme's colours, density,
    // animation time and scrolling.
    void apply_to_visuals(KitStyle& style) const;
    // The colour of a tone (Neutral for any byte above 4).
    toolkit::Color32 tone_color(Tone tone) const;
};

// The theme re-synchronised from the style it was written into to the style now in force:
// settings that differ overwrite their roles; another dark-mode flag derives it afresh.
Theme resync(const Theme& theme, const KitStyle& written, const KitStyle& now);

// Makes `theme` the context's theme and writes it into the toolkit's style; nothing when it
// is installed already with the very style in force.
void install(const Theme& theme, toolkit::Context& ctx);
// `install`, then the area follows the context's new style for the rest of the frame.
void install_for_ui(const Theme& theme, toolkit::Ui& ui);
// `Theme::from_settings`, then `install`.
void apply_settings(toolkit::Context& ctx, ThemeSettings settings);

// The theme in force for an area: the innermost scoped theme, else the installed one,
// else one derived from the style; in line with the area's current style.
Theme current(const toolkit::Ui& ui);
// The same for code without an area: the installed theme or the derived one.
Theme current_for_context(toolkit::Context& ctx);

// The builder with the tag "kestro-scoped-theme" carrying `record`: content drawn in that
// child area sees its theme through `current`.
toolkit::UiBuilder scoped_builder(toolkit::UiBuilder builder, ScopedTheme record);
// Runs `content` in a child area whose style is the area's style with `theme` written into
// it, under that theme.
void with_scoped_theme(toolkit::Ui& ui, const Theme& theme,
                       const std::function<void(toolkit::Ui&)>& content);

} // namespace kestro_core::theme
