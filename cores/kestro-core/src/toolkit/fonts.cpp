/*
 * Turns font definitions into a baked glyph atlas and tells callers which baked font, scale and
 * line metrics fit a requested size. Sizes are keyed by family and physical pixels, so the same
 * font at another pixel density is a separate entry. Lookups and character demands only record
 * what is missing; `rebuild` then bakes those entries together with the recently used ones.
 * Between the two, text is drawn with a scaled neighbour size or, when its family has nothing
 * baked, not at all.
 */
#include "fonts.hpp"

#include <cmath>
#include <cstdio>

#include <imgui.h>
#include <imgui_freetype.h>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace kestro_core::toolkit {

// Stores only a view, so the caller's bytes must outlive these definitions and any atlas built
// from them.
FontData FontData::from_static(std::span<const std::byte> bytes, uint32_t face_index) {
    FontData d;
    d.bytes = bytes;
    d.face_index = face_index;
    return d;
}

FontData FontData::from_owned(std::vector<std::byte> bytes, uint32_t face_index) {
    FontData d;
    // The bytes move into shared storage before the span is taken. Copies of the `FontData` share
    // that storage, so their spans stay valid as long as one of them lives.
    auto owned = std::make_shared<const std::vector<std::byte>>(std::move(bytes));
    d.bytes = std::span<const std::byte>(owned->data(), owned->size());
    d.owned = std::move(owned);
    d.face_index = face_index;
    return d;
}

// Carries no bytes: `rebuild` checks the flag and uses the engine's embedded font, and no file
// metrics exist for it.
FontData FontData::builtin_default() {
    FontData d;
    d.builtin = true;
    return d;
}

FontDefinitions FontDefinitions::defaults() {
    FontDefinitions defs;
    defs.font_data["default"] = FontData::builtin_default();
    defs.families["proportional"] = {"default"};
    defs.families["monospace"] = {"default"};
    return defs;
}

void FontDefinitions::insert_font(const std::string& family, const std::string& name, FontData data,
                                  FontPriority priority) {
    font_data[name] = std::move(data);
    auto& list = families[family];
    // Removing the name first keeps it once in the list and lets a repeated call change its
    // priority. The list order matters because earlier fonts win when glyphs are merged. The data
    // itself is replaced for every family that uses this name.
    std::erase(list, name);
    if (priority == FontPriority::Highest) {
        list.insert(list.begin(), name);
    } else {
        list.push_back(name);
    }
}

std::vector<GlyphRange> common_han_glyph_ranges() {
    // The range lists are static tables of the engine; an atlas object only reaches them.
    ImFontAtlas atlas;
    std::vector<GlyphRange> out;
    for (const ImWchar* r :
         {atlas.GetGlyphRangesChineseSimplifiedCommon(), atlas.GetGlyphRangesJapanese()}) {
        // The tables hold first/last pairs and end with a zero.
        for (; r[0] != 0; r += 2) {
            out.push_back({static_cast<char16_t>(r[0]), static_cast<char16_t>(r[1])});
        }
    }
    return out;
}

std::size_t Galley::glyph_count() const {
    std::size_t n = 0;
    for (const auto& row : rows) {
        n += row.glyphs.size();
    }
    return n;
}

} // namespace kestro_core::toolkit

namespace kestro_core::toolkit::detail {

namespace {

// Has static lifetime because `family_fonts` returns it by reference for unknown families.
const std::vector<std::string> EMPTY_FAMILY;

// Flattens the ranges into the engine's format, first/last pairs with a closing zero: {A..Z} and
// {a..a} become 0x41, 0x5A, 0x61, 0x61, 0.
std::vector<unsigned short> engine_ranges(const std::vector<GlyphRange>& ranges,
                                          const std::vector<GlyphRange>* extra,
                                          const std::vector<GlyphRange>& characters) {
    std::vector<unsigned short> out;
    const auto add = [&out](const std::vector<GlyphRange>& list) {
        for (const auto& r : list) {
            // A zero inside the list would end it early and hide the ranges behind it, so a range
            // starting at 0 is dropped, as is a reversed one.
            if (r.first == 0 || r.last < r.first) {
                continue;
            }
            out.push_back(static_cast<unsigned short>(r.first));
            out.push_back(static_cast<unsigned short>(r.last));
        }
    };
    if (ranges.empty()) {
        // Without ranges of its own a font gets the Latin blocks, general punctuation and the
        // replacement character.
        out = {0x0020, 0x024F, 0x2000, 0x206F, 0xFFFD, 0xFFFD};
    } else {
        add(ranges);
    }
    if (extra != nullptr) {
        add(*extra);
    }
    add(characters);
    out.push_back(0);
    return out;
}

bool in_ranges(const std::vector<GlyphRange>& ranges, char32_t ch) {
    for (const auto& r : ranges) {
        if (ch >= r.first && ch <= r.last) {
            return true;
        }
    }
    return false;
}

// The asked-for characters that a font offers one by one, as ranges of one character.
std::vector<GlyphRange> offered_characters(const FontData& d, const std::set<char16_t>* asked) {
    std::vector<GlyphRange> out;
    if (asked == nullptr || d.on_demand_characters.empty()) {
        return out;
    }
    // Walks the asked-for characters rather than the offered ranges, so the result grows with what
    // was used and not with what the font could supply.
    for (const char16_t c : *asked) {
        if (in_ranges(d.on_demand_characters, c)) {
            out.push_back({c, c});
        }
    }
    return out;
}

} // namespace

// Gives none when FreeType cannot start, the face cannot be opened, or it has no positive units
// per em, as with pure bitmap fonts. Callers may therefore divide by the units of a result.
std::optional<FontMetrics> read_font_metrics(std::span<const std::byte> bytes,
                                             uint32_t face_number) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        return std::nullopt;
    }
    std::optional<FontMetrics> out;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), static_cast<FT_Long>(face_number),
                           &face) == 0) {
        if (face->units_per_EM > 0) {
            out = FontMetrics{face->units_per_EM, face->ascender, face->descender};
        }
        // The face belongs to the library object, so it is released first.
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return out;
}

FontSystem::FontSystem(ImFontAtlas* atlas) : atlas_(atlas) {
    definitions_ = FontDefinitions::defaults();
}

void FontSystem::set_definitions(FontDefinitions definitions) {
    definitions_ = std::move(definitions);
    // "proportional" must exist because unknown families fall back to it. `try_emplace` keeps a
    // font that the caller already registered as "default".
    if (!definitions_.families.contains("proportional")) {
        definitions_.font_data.try_emplace("default", FontData::builtin_default());
        definitions_.families["proportional"] = {"default"};
    }
    if (!definitions_.families.contains("monospace")) {
        definitions_.font_data.try_emplace("default", FontData::builtin_default());
        definitions_.families["monospace"] = {"default"};
    }
    // The metrics are cached by name, and a name may now stand for different bytes.
    metrics_cache_.clear();
    asked_.clear(); // new fonts may hold what was missing
    dirty_ = true;
}

const std::vector<std::string>& FontSystem::family_fonts(const std::string& family) const {
    auto it = definitions_.families.find(family);
    if (it == definitions_.families.end()) {
        return EMPTY_FAMILY;
    }
    return it->second;
}

std::optional<FontMetrics> FontSystem::font_file_metrics(const std::string& name) const {
    auto cached = metrics_cache_.find(name);
    if (cached != metrics_cache_.end()) {
        return cached->second;
    }
    std::optional<FontMetrics> m;
    auto it = definitions_.font_data.find(name);
    if (it != definitions_.font_data.end() && !it->second.builtin) {
        const FontData& d = it->second;
        // FreeType takes the face index in the low 16 bits and the named instance above them;
        // `rebuild` packs `FontNo` the same way so that both read the same face.
        m = read_font_metrics(d.bytes, (d.named_instance << 16) | d.face_index);
    }
    // Failures are cached as well, so an unreadable font is not opened again at each lookup.
    metrics_cache_[name] = m;
    return m;
}

// The atlas builder reads a size as the height from ascender to descender, while callers give the
// em. With ascender 900, descender -300 and 1000 units per em, 16 em pixels become 16 * 1200 /
// 1000 = 19.2.
float FontSystem::engine_size(const std::string& font_name, float em_pixels) const {
    const auto m = font_file_metrics(font_name);
    if (!m || m->units_per_em <= 0) {
        return em_pixels;
    }
    return em_pixels * static_cast<float>(m->ascender - m->descender) /
           static_cast<float>(m->units_per_em);
}

// Only the family's first font counts, and an unknown family gives none instead of falling back.
std::optional<FontMetrics> FontSystem::metrics(const FontFamily& family) const {
    const auto& names = family_fonts(family.name);
    if (names.empty()) {
        return std::nullopt;
    }
    return font_file_metrics(names.front());
}

// Registers a size ahead of drawing; one that is already baked needs nothing.
void FontSystem::want(const FontId& font, float pixels_per_point) {
    std::string family = font.family.name;
    if (family_fonts(family).empty()) {
        family = "proportional";
    }
    const Key key{family, font.size * pixels_per_point};
    if (!baked_.contains(key)) {
        wanted_.insert(key);
    }
}

void FontSystem::rebuild(float pixels_per_point) {
    std::set<Key> keys;
    // Sizes not looked up within `KEEP_UNUSED` are left out here, which keeps the atlas from
    // growing with each size ever shown.
    for (const auto& [k, last] : used_) {
        if (now_ - last <= KEEP_UNUSED) {
            keys.insert(k);
        }
    }
    for (const auto& k : wanted_) {
        keys.insert(k);
    }
    const Key default_key{"proportional", 14.0f * pixels_per_point};
    keys.insert(default_key);

    // Clearing destroys the atlas's fonts, so `ImFont` pointers handed out earlier become invalid,
    // including those in `baked_`.
    atlas_->Clear();
    baked_.clear();
    range_storage_.clear();
    range_storage_.reserve(64);
    atlas_->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas_->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    atlas_->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

    // The default font first: the text engine uses the atlas's first font as its own.
    std::vector<Key> ordered{default_key};
    for (const auto& k : keys) {
        if (!(k == default_key)) {
            ordered.push_back(k);
        }
    }
    for (const Key& key : ordered) {
        // On-demand characters are kept per size, so text in one size does not enlarge the others.
        const auto asked = demanded_characters_.find(key);
        const std::set<char16_t>* characters =
            asked != demanded_characters_.end() ? &asked->second : nullptr;
        const auto* names = &family_fonts(key.family);
        if (names->empty()) {
            names = &family_fonts("proportional");
        }
        ImFont* dst = nullptr;
        // The first usable font becomes the target and later ones merge into it, filling in glyphs
        // that it lacks. Names without data are skipped.
        for (const std::string& name : *names) {
            auto it = definitions_.font_data.find(name);
            if (it == definitions_.font_data.end()) {
                continue;
            }
            const FontData& d = it->second;
            ImFontConfig cfg;
            // Marked as the atlas's while it is added (so the atlas takes the bytes as they
            // are instead of copying them), then handed back so that the atlas never frees
            // them: the definitions own the data.
            cfg.FontDataOwnedByAtlas = true;
            cfg.MergeMode = dst != nullptr;
            cfg.OversampleH = 1;
            cfg.OversampleV = 1;
            cfg.SizePixels = engine_size(name, key.pixels) * d.tweak.scale;
            cfg.FontNo = static_cast<int>((d.named_instance << 16) | d.face_index);
            // The offset scales with the size: a factor of 0.1 at 20 pixels shifts glyphs by 2
            // pixels.
            cfg.GlyphOffset.y = d.tweak.y_offset_factor * key.pixels;
            std::snprintf(cfg.Name, sizeof(cfg.Name), "%s %.2f", name.c_str(), key.pixels);
            ImFont* f = nullptr;
            if (d.builtin) {
                cfg.SizePixels = key.pixels * d.tweak.scale;
                f = atlas_->AddFontDefault(&cfg);
            } else {
                if (d.bytes.empty()) {
                    // Skipping before `dst` is set lets the next font in the list become the merge
                    // target.
                    continue;
                }
                // The large on-demand ranges are baked only for sizes whose text asked for them.
                const bool on_demand = !d.on_demand_ranges.empty() && demanded_.contains(key);
                range_storage_.push_back(engine_ranges(d.ranges,
                                                       on_demand ? &d.on_demand_ranges : nullptr,
                                                       offered_characters(d, characters)));
                // The atlas keeps this pointer instead of copying the ranges, so the list lives in
                // a member until the next rebuild. The cast relies on `ImWchar` being 16 bits
                // wide.
                cfg.GlyphRanges = reinterpret_cast<const ImWchar*>(range_storage_.back().data());
                f = atlas_->AddFontFromMemoryTTF(const_cast<std::byte*>(d.bytes.data()),
                                                 static_cast<int>(d.bytes.size()), cfg.SizePixels,
                                                 &cfg, cfg.GlyphRanges);
                atlas_->ConfigData.back().FontDataOwnedByAtlas = false;
            }
            if (dst == nullptr) {
                dst = f;
            }
        }
        // Without any usable font the engine's embedded one stands in, so each key gets a font
        // that `lookup` can dereference.
        if (dst == nullptr) {
            ImFontConfig cfg;
            cfg.SizePixels = key.pixels;
            dst = atlas_->AddFontDefault(&cfg);
        }
        baked_[key] = dst;
    }
    atlas_->Build();
    // Present because the default key is added to each rebuild.
    default_font_ = baked_[default_key];
    std::map<Key, double> used;
    for (const auto& k : keys) {
        auto it = used_.find(k);
        // A size that was wanted but not yet looked up starts its unused period now; the others
        // keep their last use.
        used[k] = it != used_.end() ? it->second : now_;
    }
    used_ = std::move(used);
    // Dropped sizes lose their on-demand records too. Clearing `asked_` with them lets a returning
    // size ask for its characters again.
    std::erase_if(demanded_, [&keys](const Key& k) { return !keys.contains(k); });
    std::erase_if(demanded_characters_,
                  [&keys](const auto& entry) { return !keys.contains(entry.first); });
    std::erase_if(asked_, [&keys](const auto& entry) { return !keys.contains(entry.first); });
    urgent_ = false;
    if (!dirty_) {
        // Only rebuilds for new sizes space each other out.
        last_rebuild_ = now_;
    }
    wanted_.clear();
    // Cleared only after the spacing test above has read it.
    dirty_ = false;
    // A changed number tells that font pointers taken before this rebuild are no longer valid.
    ++generation_;
}

ImFont* FontSystem::default_font() const {
    return default_font_;
}

BakedFont FontSystem::lookup(const FontId& font, float pixels_per_point) {
    std::string family = font.family.name;
    if (family_fonts(family).empty()) {
        family = "proportional";
    }
    // Zero, negative or non-finite sizes become 1: a NaN would break the ordering of the key maps,
    // and the logarithm below needs a positive ratio.
    const float size = std::isfinite(font.size) && font.size > 0.0f ? font.size : 1.0f;
    const Key key{family, size * pixels_per_point};
    BakedFont out;
    auto it = baked_.find(key);
    float baked_pixels = key.pixels;
    if (it != baked_.end()) {
        out.font = it->second;
        out.exact = true;
        // Being looked up is what keeps a size in later rebuilds.
        used_[key] = now_;
    } else {
        wanted_.insert(key);
        // The nearest baked size of the family draws scaled until the rebuild.
        float best = std::numeric_limits<float>::infinity();
        for (const auto& [k, f] : baked_) {
            if (k.family != family) {
                continue;
            }
            // Compares ratios, not differences. For 20 wanted pixels with 12 and 30 baked, 30 wins
            // (factor 1.5 against 1.67), although 12 is closer by subtraction.
            const float d = std::abs(std::log(k.pixels / key.pixels));
            if (d < best) {
                best = d;
                out.font = f;
                baked_pixels = k.pixels;
            }
        }
        if (out.font == nullptr) {
            // Nothing of this family is baked: its text draws nothing (another family's
            // font would show wrong glyphs or boxes) until the rebuild before the next frame.
            urgent_ = true;
            out.scale = 1.0f / pixels_per_point;
            // Real metrics keep the layout from jumping once glyphs arrive. At size 16 with
            // ascender 900, descender -300 and 1000 units per em, the line is 19.2 high and the
            // ascent 14.4.
            const auto m = metrics(FontFamily::named(family));
            if (m && m->units_per_em > 0) {
                const float em = static_cast<float>(m->units_per_em);
                out.line_height = size * static_cast<float>(m->ascender - m->descender) / em;
                out.ascent = size * static_cast<float>(m->ascender) / em;
            } else {
                out.line_height = size;
                out.ascent = size;
            }
            return out;
        }
    }
    // Converts baked pixels to points. Wanting 28 pixels at 2 pixels per point with only 14 baked
    // gives (28 / 14) / 2 = 1; an exact match gives 1 / 2.
    out.scale = (key.pixels / baked_pixels) / pixels_per_point;
    out.line_height = out.font->FontSize * out.scale;
    out.ascent = out.font->Ascent * out.scale;
    return out;
}

// Takes a character that text needs and schedules a rebuild if some font of the family offers it
// on demand. The family and size are resolved as in `lookup`, so both arrive at the same key.
void FontSystem::demand(const FontId& font, float pixels_per_point, char32_t ch) {
    std::string family = font.family.name;
    if (family_fonts(family).empty()) {
        family = "proportional";
    }
    const float size = std::isfinite(font.size) && font.size > 0.0f ? font.size : 1.0f;
    const Key key{family, size * pixels_per_point};
    if (!asked_[key].insert(ch).second) {
        return; // looked into already: baked from the next rebuild, or in no font
    }
    bool whole_ranges = false;
    bool one_character = false;
    for (const std::string& name : family_fonts(family)) {
        auto it = definitions_.font_data.find(name);
        if (it == definitions_.font_data.end()) {
            continue;
        }
        if (in_ranges(it->second.ranges, ch)) {
            return; // baked at every size already (when a font of the family has it)
        }
        whole_ranges |= in_ranges(it->second.on_demand_ranges, ch);
        // Single characters are stored as 16 bits, so higher code points must be kept out here or
        // the cast below would turn them into other characters.
        one_character |= ch <= 0xFFFF && in_ranges(it->second.on_demand_characters, ch);
    }
    // Goes into `wanted_` directly because the size is often baked already, and `want` would then
    // skip it. One request covers all the on-demand ranges of the size.
    if (whole_ranges && !demanded_.contains(key)) {
        demanded_.insert(key);
        wanted_.insert(key);
    }
    // A character asked for once is baked (or found missing) once.
    if (one_character && demanded_characters_[key].insert(static_cast<char16_t>(ch)).second) {
        wanted_.insert(key);
    }
}

// Measuring goes through `lookup`, so it also marks the size as used or wanted.
float FontSystem::row_height(const FontId& font, float pixels_per_point) {
    return lookup(font, pixels_per_point).line_height;
}

} // namespace kestro_core::toolkit::detail
