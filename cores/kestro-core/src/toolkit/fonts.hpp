#pragma once

// Fonts of a context: the definitions, the sizes baked into the glyph atlas, and the
// conversion of em sizes into the text engine's size rule (the engine sizes a font by
// its ascent minus descent).

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestro_core/toolkit/text.hpp"

struct ImFont;
struct ImFontAtlas;

namespace kestro_core::toolkit::detail {

// A family baked at one pixel size: the engine font and the factor from its pixels to
// points at the requested size.
struct BakedFont {
    ImFont* font = nullptr;
    // Points per engine pixel for the requested em size.
    float scale = 1.0f;
    // Line height and ascent in points.
    float line_height = 0.0f;
    float ascent = 0.0f;
    bool exact = false;
};

class FontSystem {
public:
    explicit FontSystem(ImFontAtlas* atlas);

    void set_definitions(FontDefinitions definitions);
    const FontDefinitions& definitions() const { return definitions_; }
    // Sizes to keep baked (em size in points per family), e.g. the style's text styles.
    void want(const FontId& font, float pixels_per_point);
    // Whether the atlas must be rebuilt before the next frame.
    bool needs_rebuild() const { return dirty_ || !wanted_.empty(); }
    // New definitions (or a new pixel density) are waiting to be baked.
    bool definitions_changed() const { return dirty_; }
    // New definitions (or a new pixel density) rebuild at once; new sizes wait until
    // `REBUILD_SPACING` seconds after the previous rebuild, so that a size changing every
    // frame (a zoom gesture) draws scaled meanwhile instead of rebuilding every frame.
    // A family with no baked size at all cannot wait: its text draws nothing until then.
    bool rebuild_due(double now) const {
        return dirty_ || urgent_ || (!wanted_.empty() && now - last_rebuild_ >= REBUILD_SPACING);
    }
    double next_rebuild_time() const {
        return dirty_ || urgent_ ? -std::numeric_limits<double>::infinity()
                                 : last_rebuild_ + REBUILD_SPACING;
    }
    // The current time, for the sizes' last use.
    void set_time(double now) { now_ = now; }
    // Rebuilds the atlas for the sizes used within the last `KEEP_UNUSED` seconds and the
    // wanted ones. Only between frames (the atlas is locked while a pass runs).
    void rebuild(float pixels_per_point);

    static constexpr double REBUILD_SPACING = 0.2;
    static constexpr double KEEP_UNUSED = 5.0;
    // The baked font for `font`; a size not baked yet is drawn scaled from the nearest
    // baked size of its family this frame and baked before the next. A family with no
    // baked size has no font (null: its text lays out without glyphs, never in another
    // family's font) and forces a rebuild before the next pass; the context does not show
    // a pass that read such a family but runs it again after the rebuild.
    BakedFont lookup(const FontId& font, float pixels_per_point);
    std::optional<FontMetrics> metrics(const FontFamily& family) const;
    float row_height(const FontId& font, float pixels_per_point);
    // Text in `font` asked for `ch`, which its baked font lacks: when a font of the family
    // offers it on demand, that family and size take their on-demand ranges from the next
    // rebuild on.
    void demand(const FontId& font, float pixels_per_point, char32_t ch);
    uint64_t generation() const { return generation_; }
    // A family with no baked size was looked up since the last rebuild: its text has no
    // glyphs until the next one.
    bool family_unbaked() const { return urgent_; }
    // The engine's default font (the proportional family at the body size).
    ImFont* default_font() const;

private:
    struct Key {
        std::string family;
        float pixels = 0.0f;
        auto operator<=>(const Key&) const = default;
    };
    const std::vector<std::string>& family_fonts(const std::string& family) const;
    std::optional<FontMetrics> font_file_metrics(const std::string& name) const;
    float engine_size(const std::string& font_name, float em_pixels) const;

    ImFontAtlas* atlas_;
    FontDefinitions definitions_;
    std::map<Key, ImFont*> baked_;
    std::set<Key> wanted_;
    // Sizes whose text asked for on-demand characters.
    std::set<Key> demanded_;
    // Per size, the characters its text asked for one by one.
    std::map<Key, std::set<char16_t>> demanded_characters_;
    // Per size, every character its text found missing, so that each is looked into once.
    std::map<Key, std::set<char32_t>> asked_;
    // A family with nothing baked was asked for.
    bool urgent_ = false;
    // Baked sizes with the time each was last looked up.
    std::map<Key, double> used_;
    double now_ = 0.0;
    double last_rebuild_ = -1e9;
    mutable std::map<std::string, std::optional<FontMetrics>> metrics_cache_;
    std::vector<std::vector<unsigned short>> range_storage_;
    bool dirty_ = true;
    uint64_t generation_ = 0;
    ImFont* default_font_ = nullptr;
};

// Reads the design metrics of a font file's face (face_index | instance << 16).
std::optional<FontMetrics> read_font_metrics(std::span<const std::byte> bytes,
                                             uint32_t face_number);

} // namespace kestro_core::toolkit::detail
