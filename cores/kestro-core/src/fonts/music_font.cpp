#include "kestro_core/fonts/music_font.hpp"

#include <string>

#include "kestro_core/toolkit/context.hpp"
#include "kestro_embed/bravura_font.hpp"

namespace kestro_core::fonts {

void install_music_font(toolkit::Context& ctx) {
    toolkit::FontData data = toolkit::FontData::from_static(kestro_embed::bravura_font());
    // Only the code points the staves use are baked into the atlas.
    data.ranges = {
        {0xE050, 0xE054}, // G clefs
        {0xE05C, 0xE05D}, // C clefs
        {0xE062, 0xE066}, // F clefs
        {0xE069, 0xE069}, // percussion clef
        {0xE06D, 0xE06D}, // TAB clef
        {0xE080, 0xE089}, // time signature digits
        {0xE0A2, 0xE0A4}, // noteheads
        {0xE1E7, 0xE1E7}, // augmentation dot
        {0xE240, 0xE247}, // flags
        {0xE260, 0xE264}, // accidentals
        {0xE4E3, 0xE4E9}, // rests
        {0xECA0, 0xECB5}, // metronome notes
    };
    toolkit::FontDefinitions defs = ctx.fonts();
    const std::string family(MUSIC_FAMILY);
    defs.families.erase(family);
    defs.insert_font(family, family, std::move(data), toolkit::FontPriority::Highest);
    ctx.set_fonts(std::move(defs));
}

} // namespace kestro_core::fonts
