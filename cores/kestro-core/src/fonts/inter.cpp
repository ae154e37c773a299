/*
 * Builds font data for an embedded font with one of its predefined variable-font instances
 * selected through FreeType. The requested axis settings are packed into tags, each named style is
 * scored by its distance from them, and the nearest comes back with a flag for an exact match. The
 * final step accepts only an exact match before it stores the index.
 */
#include "kestro_core/fonts/inter.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include "base_core/check.hpp"
#include "kestro_embed/kit_inter_font.hpp"

namespace kestro_core::fonts {

namespace {

// Packs the four characters with the first in the highest byte, as FreeType does, so "wght"
// becomes 0x77676874.
FT_ULong axis_tag(const FontVariation& v) {
    for (char c : v.tag) {
        base_core::check(c >= 0x20 && c <= 0x7E, "a four-character axis tag");
    }
    return (static_cast<FT_ULong>(static_cast<unsigned char>(v.tag[0])) << 24) |
           (static_cast<FT_ULong>(static_cast<unsigned char>(v.tag[1])) << 16) |
           (static_cast<FT_ULong>(static_cast<unsigned char>(v.tag[2])) << 8) |
           static_cast<FT_ULong>(static_cast<unsigned char>(v.tag[3]));
}

} // namespace

std::span<const std::byte> inter_font_bytes() {
    return kestro_embed::kit_inter_font();
}

NamedInstance named_instance_for(std::span<const std::byte> bytes, uint32_t face_index,
                                 std::span<const FontVariation> settings) {
    // Tags are packed before FreeType is opened, so a failed check leaves no library or face to
    // release.
    std::vector<FT_ULong> tags;
    for (const FontVariation& v : settings) {
        tags.push_back(axis_tag(v));
    }
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        return {};
    }
    NamedInstance best;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), static_cast<FT_Long>(face_index),
                           &face) == 0) {
        FT_MM_Var* mm = nullptr;
        if (FT_Get_MM_Var(face, &mm) == 0) {
            double best_distance = std::numeric_limits<double>::infinity();
            for (FT_UInt i = 0; i < mm->num_namedstyles; ++i) {
                double distance = 0.0;
                for (std::size_t s = 0; s < settings.size(); ++s) {
                    // A setting for an axis the font lacks adds no distance, so it doesn't count
                    // against an exact match.
                    for (FT_UInt a = 0; a < mm->num_axis; ++a) {
                        if (mm->axis[a].tag == tags[s]) {
                            // Coordinates are 16.16 fixed point: 26214400 / 65536 gives 400.0.
                            const double coord =
                                static_cast<double>(mm->namedstyle[i].coords[a]) / 65536.0;
                            distance += std::abs(coord - static_cast<double>(settings[s].value));
                        }
                    }
                }
                // Strictly less, so the earlier style wins a tie.
                if (distance < best_distance) {
                    best_distance = distance;
                    // FreeType numbers named instances from 1 and keeps 0 for the default, hence i
                    // + 1.
                    best = {i + 1, distance == 0.0};
                }
            }
            FT_Done_MM_Var(library, mm);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return best;
}

toolkit::FontData inter_font_data(float weight) {
    const FontVariation settings[] = {{{'w', 'g', 'h', 't'}, weight},
                                      {{'o', 'p', 's', 'z'}, 14.0f}};
    toolkit::FontData data = toolkit::FontData::from_static(inter_font_bytes());
    const NamedInstance instance = named_instance_for(data.bytes, 0, settings);
    base_core::check(instance.exact, "an Inter weight with a named instance");
    data.named_instance = instance.index;
    return data;
}

} // namespace kestro_core::fonts
