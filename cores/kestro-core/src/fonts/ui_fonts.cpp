#include "kestro_core/fonts/ui_fonts.hpp"

#include <algorithm>
#include <string>

#include "kestro_core/fonts/inter.hpp"
#include "kestro_core/fonts/text_styles.hpp"
#include "kestro_core/i18n/catalog_characters.hpp"
#include "kestro_core/i18n/catalog_language.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_embed/kit_cjk_font.hpp"
#include "kestro_embed/kit_dejavu_sans.hpp"
#include "kestro_embed/kit_dejavu_sans_mono.hpp"

namespace kestro_core::fonts {

namespace {

using toolkit::FontData;
using toolkit::FontDefinitions;
using toolkit::FontPriority;
using toolkit::GlyphRange;

constexpr const char* DEJAVU_SANS = "dejavu-sans";
constexpr const char* DEJAVU_SANS_MONO = "dejavu-sans-mono";
constexpr const char* CJK_FONT = "kestro-cjk";
constexpr const char* FALLBACK_PREFIX = "kestro-ui-fallback-";
// Noto Sans CJK SC within the collection (JP, KR, SC, TC, HK, then the monospaced faces).
constexpr uint32_t CJK_SC_FACE = 2;

// A UI font: the fixed ranges, and any other character of the Basic Multilingual Plane one
// by one when a text asks for it (names and titles from a file may hold anything).
FontData with_ranges(FontData data, std::vector<GlyphRange> ranges) {
    data.ranges = std::move(ranges);
    data.on_demand_characters = {{0x00A0, 0xFFFC}};
    return data;
}

} // namespace

std::span<const std::byte> cjk_font_bytes() {
    return kestro_embed::kit_cjk_font();
}

std::vector<GlyphRange> ui_glyph_ranges(std::span<const char16_t> more_characters) {
    std::vector<GlyphRange> out = {
        {0x0020, 0x024F}, // Latin
        {0x0370, 0x03FF}, // Greek
        {0x0400, 0x04FF}, // Cyrillic
        {0x2000, 0x206F}, // general punctuation
        {0x2190, 0x21FF}, // arrows
        {0x2669, 0x266F}, // music signs: notes, flat, natural, sharp
        {0xFFFD, 0xFFFD}, // the replacement character
    };
    std::vector<char16_t> characters(i18n::kit_catalog_characters().begin(),
                                     i18n::kit_catalog_characters().end());
    characters.insert(characters.end(), more_characters.begin(), more_characters.end());
    // The language list shows each language under its own name, whatever the catalogs hold.
    for (const std::string_view name : i18n::LANGUAGE_NAMES) {
        for (std::size_t pos = 0; pos < name.size();) {
            const char32_t c = i18n::catalog_characters_detail::decode(name, pos);
            if (c >= 0x80 && c <= 0xFFFF) {
                characters.push_back(static_cast<char16_t>(c));
            }
        }
    }
    std::ranges::sort(characters);
    const auto [last, end] = std::ranges::unique(characters);
    characters.erase(last, end);
    const std::size_t fixed = out.size();
    for (char16_t c : characters) {
        if (out.size() > fixed && out.back().last + 1 == c) {
            out.back().last = c;
        } else {
            out.push_back({c, c});
        }
    }
    return out;
}

std::vector<GlyphRange> cjk_glyph_ranges() {
    std::vector<GlyphRange> out;
    const GlyphRange east_asian[] = {
        {0x3000, 0x303F}, // CJK punctuation
        {0x3040, 0x30FF}, // hiragana and katakana
        {0x31F0, 0x31FF}, // katakana extensions
        {0xFF00, 0xFFEF}, // half- and full-width forms
    };
    out.insert(out.end(), std::begin(east_asian), std::end(east_asian));
    const std::vector<GlyphRange> han = toolkit::common_han_glyph_ranges();
    out.insert(out.end(), han.begin(), han.end());
    return out;
}

FontDefinitions platform_default_fonts() {
    FontDefinitions defs;
    defs.font_data[DEJAVU_SANS] =
        with_ranges(FontData::from_static(kestro_embed::kit_dejavu_sans()), ui_glyph_ranges());
    defs.font_data[DEJAVU_SANS_MONO] =
        with_ranges(FontData::from_static(kestro_embed::kit_dejavu_sans_mono()), ui_glyph_ranges());
    defs.families["proportional"] = {DEJAVU_SANS};
    defs.families["monospace"] = {DEJAVU_SANS_MONO};
    return defs;
}

FontDefinitions with_platform_defaults(FontDefinitions defs) {
    const FontDefinitions platform = platform_default_fonts();
    bool replaced = false;
    for (auto& [family, names] : defs.families) {
        for (std::string& name : names) {
            auto it = defs.font_data.find(name);
            if (it != defs.font_data.end() && it->second.builtin) {
                name = family == "monospace" ? DEJAVU_SANS_MONO : DEJAVU_SANS;
                replaced = true;
            }
        }
        // A platform font named twice in one family (two built-in entries) is kept once.
        for (std::size_t i = 0; i < names.size(); ++i) {
            for (std::size_t j = names.size(); j-- > i + 1;) {
                if (names[j] == names[i]) {
                    names.erase(names.begin() + static_cast<std::ptrdiff_t>(j));
                }
            }
        }
    }
    std::erase_if(defs.font_data, [](const auto& entry) { return entry.second.builtin; });
    if (replaced) {
        for (const auto& [name, data] : platform.font_data) {
            defs.font_data.try_emplace(name, data);
        }
    }
    return defs;
}

void install_ui_fonts(toolkit::Context& ctx, std::span<const char16_t> more_characters) {
    const std::vector<GlyphRange> ranges = ui_glyph_ranges(more_characters);
    FontDefinitions defs = with_platform_defaults(ctx.fonts());
    defs.insert_font("proportional", "kestro-inter-regular",
                     with_ranges(inter_font_data(400.0f), ranges), FontPriority::Highest);
    defs.insert_font(EMPHASIS_FAMILY, "kestro-inter-emphasis",
                     with_ranges(inter_font_data(600.0f), ranges), FontPriority::Highest);
    defs.insert_font(BUTTON_FAMILY, "kestro-inter-button",
                     with_ranges(inter_font_data(500.0f), ranges), FontPriority::Highest);
    // Copies of the default proportional fonts (same bytes, face and tweak) as the kit
    // families' fallbacks.
    const FontDefinitions base = platform_default_fonts();
    for (const std::string& name : base.families.at("proportional")) {
        auto it = base.font_data.find(name);
        if (it == base.font_data.end() || it->second.builtin || it->second.bytes.empty()) {
            continue;
        }
        const std::string copy = FALLBACK_PREFIX + name;
        defs.insert_font(BUTTON_FAMILY, copy, it->second, FontPriority::Lowest);
        defs.insert_font(EMPHASIS_FAMILY, copy, it->second, FontPriority::Lowest);
    }
    ctx.set_fonts(std::move(defs));
    apply_to_all_styles(ctx);
    install_cjk_font(ctx, more_characters);
}

void install_cjk_font(toolkit::Context& ctx, std::span<const char16_t> more_characters) {
    FontDefinitions defs = ctx.fonts();
    // Latin-script gaps at every size; the East Asian sets at the sizes whose text uses them.
    FontData cjk = with_ranges(FontData::from_static(cjk_font_bytes(), CJK_SC_FACE),
                               ui_glyph_ranges(more_characters));
    cjk.on_demand_ranges = cjk_glyph_ranges();
    for (const char* family : {"proportional", "monospace", BUTTON_FAMILY, EMPHASIS_FAMILY}) {
        defs.insert_font(family, CJK_FONT, cjk, FontPriority::Lowest);
    }
    ctx.set_fonts(std::move(defs));
}

} // namespace kestro_core::fonts
