#pragma once

#include "synth_core/modular/patch/patch_document.hpp"

#include <array>
#include <cstdint>

// A patch document that reads every kind of asset: a wavetable played by a point-read
// wavetable node and by a moment20 one, a spectrum played by a spectral morph node, a sample
// played by a sample player and a granular node, all cabled into the output, under a just
// major scale (ratios and one cents step) laid on the white keys from middle C. The assets
// are generated here: the wavetable's two frames of 256 samples (a band-limited saw to
// harmonic 127, and a square), two four-partial spectrum frames, and a quarter second of a
// 440 Hz sine at 48 kHz whose root is 440 Hz, periodic and balanced-reduced. The sources sound
// at levels whose sum stays below the engine's soft clip; the granular node launches a 100 ms
// grain five times a second, so that each grain sounds alone.
namespace synth_core::testing {

inline constexpr uint32_t ASSET_POINT_WAVETABLE = 1;
inline constexpr uint32_t ASSET_MOMENT_WAVETABLE = 2;
inline constexpr uint32_t ASSET_SPECTRAL = 3;
inline constexpr uint32_t ASSET_SAMPLE_PLAYER = 4;
inline constexpr uint32_t ASSET_GRANULAR = 5;
inline constexpr uint32_t ASSET_OUTPUT = 6;
inline constexpr std::array<uint32_t, 5> ASSET_SOURCES{ASSET_POINT_WAVETABLE,
                                                       ASSET_MOMENT_WAVETABLE, ASSET_SPECTRAL,
                                                       ASSET_SAMPLE_PLAYER, ASSET_GRANULAR};

modular::patch::PatchDocument asset_patch_document();

// The same document with the level of every source but `solo` at 0.
modular::patch::PatchDocument asset_patch_solo(uint32_t solo);

} // namespace synth_core::testing
