#pragma once

#include "synth_core/synth/instruments/models/parameters.hpp"

// The flute and synth voices' payloads as the application's voice menu plays them, for tests
// and benchmarks.
namespace synth_core::testing {

inline instruments::models::AdditiveParameters flute_voice_parameters() {
    return {78.0f, 130.0f, 0.86f, 210.0f, -16.0f, -0.5f, 0.0f, 0.2f, 0.88f, 5};
}

inline instruments::models::SubtractiveParameters synth_voice_parameters() {
    return {25.0f,
            420.0f,
            0.35f,
            340.0f,
            32.0f,
            260.0f,
            0.72f,
            300.0f,
            4.8f,
            6.0f,
            0.0f,
            880.0f,
            0.18f,
            1.4f,
            0.55f,
            0.45f,
            0.78f,
            {-6.0f, 0.5f, 0.5f, 0, 1},
            {6.0f, 0.5f, 0.5f, 0, 1}};
}

} // namespace synth_core::testing
