#pragma once

#include <string_view>

namespace kestro_core::toolkit {
class Context;
}

// The music font of the staves: Bravura, embedded at build time, as the family
// "score-music".
namespace kestro_core::fonts {

inline constexpr std::string_view MUSIC_FAMILY = "score-music";

// Adds Bravura to the context's fonts as the only font of "score-music", with the glyphs
// the notation view draws (clefs, noteheads, dots, flags, accidentals, rests, time
// signature digits, metronome notes); the atlas is rebuilt before the next frame.
void install_music_font(toolkit::Context& ctx);

} // namespace kestro_core::fonts
