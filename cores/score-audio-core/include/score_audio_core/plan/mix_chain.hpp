#pragma once

#include "fx_core/graph/buses.hpp"

#include <array>
#include <cstdint>

// The studio mix chain of a voice choice: the master effects a score plays through (a
// high-pass band at 28 Hz, a low shelf at 180 Hz, a chorus for profile 3 only, a reverb, a
// stereo widener and a soft clipper), written as an effects graph document for the master
// bus. Profiles: piano 0, soft 1, guitar and flute 2, plucked and synth 3.
namespace score_audio_core::plan {

inline constexpr uint8_t STUDIO_PROFILES = 4;

// The seven values that differ per profile, one row each, one column per profile: low shelf
// gain_db, reverb decay, damping, predelay_ms and mix, chorus mix, stereo width.
inline constexpr std::array<std::array<double, STUDIO_PROFILES>, 7> STUDIO_PROFILE_TABLE{{
    {1.2, 2.0, 1.5, 1.8},
    {0.58, 0.54, 0.5, 0.68},
    {0.48, 0.62, 0.52, 0.46},
    {22.0, 16.0, 14.0, 26.0},
    {0.22, 0.2, 0.21, 0.28},
    {0.0, 0.0, 0.0, 0.24},
    {1.1, 1.06, 1.12, 1.24},
}};

// The chain of `profile` on the master bus; a profile above 3 builds profile 0.
fx_core::graph::EffectBusesDocument build_mix_chain(uint8_t profile);

} // namespace score_audio_core::plan
