#pragma once

#include <span>
#include <vector>

#include "kestro_core/toolkit/text.hpp"

namespace kestro_core::toolkit {
class Context;
}

// The interface fonts of the window: Inter at three weights over the default fonts, and
// Noto Sans CJK SC as the fallback for Chinese, Japanese and Korean text. No font is read
// from disk: all of them are embedded.
namespace kestro_core::fonts {

// The embedded Noto Sans CJK collection (Noto Sans CJK SC is its face 2).
std::span<const std::byte> cjk_font_bytes();

// The default fonts on this platform: DejaVu Sans (proportional) and DejaVu Sans Mono
// (monospace).
toolkit::FontDefinitions platform_default_fonts();

// The definitions with every built-in font replaced by the platform's default font of its
// family (DejaVu Sans Mono in the monospace family, DejaVu Sans elsewhere).
toolkit::FontDefinitions with_platform_defaults(toolkit::FontDefinitions definitions);

// The characters the Latin-script fonts bake: Latin, Greek, Cyrillic, general punctuation,
// arrows, the music signs U+2669..U+266F (the flat, natural and sharp of note and key
// labels), the replacement character, every character of the kit's catalog tables and
// `more_characters` (an application's catalog characters).
std::vector<toolkit::GlyphRange> ui_glyph_ranges(std::span<const char16_t> more_characters = {});
// The CJK fallback's East Asian characters: CJK punctuation, kana, half- and full-width
// forms, and the common Chinese and Japanese Han sets. The fallback bakes them at the
// sizes whose text uses them (and the ranges above at every size, where the Latin-script
// fonts have gaps).
std::vector<toolkit::GlyphRange> cjk_glyph_ranges();

// Registers "kestro-inter-regular" (400, proportional, first), "kestro-inter-emphasis" (600,
// "kestro-emphasis") and "kestro-inter-button" (500, "kestro-button") over the platform's
// default fonts, copies of the default proportional fonts as the last fallbacks of the two
// kit families, binds the button and heading text styles to them, then the CJK font. Every
// font bakes `ui_glyph_ranges(more_characters)` at every size, and any other character of
// the Basic Multilingual Plane at the sizes whose text asks for it.
void install_ui_fonts(toolkit::Context& ctx, std::span<const char16_t> more_characters = {});

// Registers "kestro-cjk" (Noto Sans CJK SC) as the last fallback of the proportional,
// monospace, "kestro-button" and "kestro-emphasis" families.
void install_cjk_font(toolkit::Context& ctx, std::span<const char16_t> more_characters = {});

} // namespace kestro_core::fonts
