#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/geometry.hpp"

// Fonts and laid-out text.
namespace kestro_core::toolkit {

// A font family by name. "proportional" and "monospace" always exist; other names are
// the application's (for example "kestro-emphasis" or "score-music").
struct FontFamily {
    std::string name = "proportional";

    static FontFamily proportional() { return {"proportional"}; }
    static FontFamily monospace() { return {"monospace"}; }
    static FontFamily named(std::string name) { return {std::move(name)}; }
    bool operator==(const FontFamily&) const = default;
    auto operator<=>(const FontFamily&) const = default;
};

// A font to lay text out in: its family and its em size in points (the size of the
// font's design em square; the line height follows from the font's own ascent and
// descent: em x (ascent - descent) / units per em).
struct FontId {
    float size = 14.0f;
    FontFamily family;

    static FontId proportional(float size) { return {size, FontFamily::proportional()}; }
    static FontId monospace(float size) { return {size, FontFamily::monospace()}; }
    bool operator==(const FontId&) const = default;
};

// A closed range of 16-bit code points that a font contributes to its family.
struct GlyphRange {
    char16_t first = 0x20;
    char16_t last = 0xff;
    bool operator==(const GlyphRange&) const = default;
};

// The common Chinese (simplified) and Japanese Han characters, with the kana and the
// CJK punctuation, as the text engine lists them for East Asian fonts.
std::vector<GlyphRange> common_han_glyph_ranges();

// Small per-font adjustments: a size factor and a vertical shift (a fraction of the
// em size, positive downwards).
struct FontTweak {
    float scale = 1.0f;
    float y_offset_factor = 0.0f;
    bool operator==(const FontTweak&) const = default;
};

// One font file's data and how to use it. The bytes are not copied: `bytes` must stay
// valid while the context uses the font (embedded data lives for the whole program;
// `owned` keeps loaded data alive).
struct FontData {
    std::span<const std::byte> bytes;
    std::shared_ptr<const std::vector<std::byte>> owned;
    // The face inside a collection (.ttc), 0 for a single font.
    uint32_t face_index = 0;
    // The named instance of a variable font (1-based, as the font lists them; 0 keeps the
    // default coordinates). Passed to FreeType as face number instance << 16 | face.
    uint32_t named_instance = 0;
    // The code points this font contributes; empty means Latin (U+0020..U+024F), general
    // punctuation (U+2000..U+206F) and the replacement character.
    std::vector<GlyphRange> ranges;
    // Code points the font contributes only at the sizes whose text has asked for one of
    // them: laying out such a character marks its family and size, and the glyph atlas
    // takes these ranges for it at its next rebuild (the character shows the fallback glyph
    // until then). Keeps large sets (East Asian scripts) out of the atlas while no text
    // uses them.
    std::vector<GlyphRange> on_demand_ranges;
    // Code points the font contributes one by one: each character of these ranges that a
    // text at some size asks for (and its baked font lacks) joins that family and size at
    // the next rebuild. Lets texts from outside the program (a part's name, a title) show
    // characters no fixed range holds, without baking whole scripts.
    std::vector<GlyphRange> on_demand_characters;
    FontTweak tweak;
    // The toolkit's own built-in font (no bytes needed).
    bool builtin = false;

    static FontData from_static(std::span<const std::byte> bytes, uint32_t face_index = 0);
    static FontData from_owned(std::vector<std::byte> bytes, uint32_t face_index = 0);
    static FontData builtin_default();
};

enum class FontPriority : uint8_t { Highest = 0, Lowest = 1 };

// The fonts of a context: named font data, and per family the ordered list of font
// names (the first that has a glyph for a character draws it; the rest are merged
// fallbacks).
struct FontDefinitions {
    std::map<std::string, FontData> font_data;
    std::map<std::string, std::vector<std::string>> families;

    // The toolkit's defaults: the built-in font in both the proportional and the
    // monospace family.
    static FontDefinitions defaults();
    // Adds `name` with `data` and puts it first (highest priority) or last (a fallback)
    // in `family`, creating the family when it is new.
    void insert_font(const std::string& family, const std::string& name, FontData data,
                     FontPriority priority);
};

// Metrics of a font file as the toolkit reads them.
struct FontMetrics {
    int units_per_em = 0;
    int ascender = 0;
    int descender = 0; // negative below the baseline
};

// How one run of text is drawn.
struct TextFormat {
    FontId font;
    Color32 color = Color32::from_gray_alpha(200, 255);
    // Extra space between characters, in points.
    float extra_letter_spacing = 0.0f;
    bool operator==(const TextFormat&) const = default;
};

// A run of the job's text (byte offsets into it) with its format.
struct LayoutSection {
    float leading_space = 0.0f;
    std::size_t byte_begin = 0;
    std::size_t byte_end = 0;
    TextFormat format;
    bool operator==(const LayoutSection&) const = default;
};

// Line breaking: rows are broken at spaces (and between East Asian characters) to stay
// within `max_width`, or anywhere with `break_anywhere`. After `max_rows` rows the text
// is cut and `overflow_character` (if not empty) ends the last row.
struct TextWrapping {
    float max_width = std::numeric_limits<float>::infinity();
    uint32_t max_rows = std::numeric_limits<uint32_t>::max();
    bool break_anywhere = false;
    std::string overflow_character = "\u2026";
    bool operator==(const TextWrapping&) const = default;

    // One row, cut with "…" when wider than `width`.
    static TextWrapping truncate_at(float width) { return {width, 1, true, "\u2026"}; }
};

// A whole text to lay out: sections, wrapping and the alignment of each row.
struct LayoutJob {
    std::string text;
    std::vector<LayoutSection> sections;
    TextWrapping wrap;
    Align halign = Align::Min;

    // The whole text in one format.
    static LayoutJob simple(std::string text, FontId font, Color32 color,
                            float wrap_width = std::numeric_limits<float>::infinity());
    // Appends a run of text in a format.
    void append(std::string_view more, float leading_space, TextFormat format);
    bool operator==(const LayoutJob&) const = default;
};

// One glyph placed in a galley (coordinates relative to the galley's top-left).
struct PlacedGlyph {
    // The glyph's quad and its atlas coordinates (empty for spaces).
    Rect rect;
    Rect uv;
    // Pen position on the row and the advance to the next glyph.
    float x = 0.0f;
    float advance = 0.0f;
    char32_t ch = 0;
    uint32_t section = 0;
    uint32_t byte_index = 0;
    bool visible = false;
};

struct GalleyRow {
    Rect rect;
    // The y of the row's baseline (where its glyphs stand), from the galley's top.
    float baseline = 0.0f;
    std::vector<PlacedGlyph> glyphs;
    bool ends_with_newline = false;
};

// Laid-out text, ready to paint.
struct Galley {
    std::string text;
    std::vector<TextFormat> formats; // one per section
    std::vector<GalleyRow> rows;
    Rect rect;
    // The text did not fit (rows or width) and was cut.
    bool elided = false;
    // Characters that no font of their family had (drawn with the fallback glyph).
    uint32_t missing_glyphs = 0;

    Vec2 size() const { return rect.size(); }
    std::size_t glyph_count() const;
};

} // namespace kestro_core::toolkit
