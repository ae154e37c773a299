#pragma once

#include "fx_core/graph/compressor.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <utility>

// Linked bus dynamics, meant for a bus output: the linked compressor, switchable, followed by
// a peak guard that lowers the gain at once to keep every sample within a ceiling and
// releases it toward 1. All in binary32.
namespace fx_core::graph {

// At or above this value the compressor section is on (0.5 - 2^-26).
inline constexpr double COMPRESSOR_ON_THRESHOLD = 0.4999999850988388;

struct LinkedBusDynamics {
    bool enabled = false; // whether the compressor section is on
    CompressorSection section;
    float ceiling = 0.95f; // 0.01..=1
    float peak_release_coefficient = 0.0f;
    float peak_guard_gain = 1.0f; // 0..=1
    float sample_rate = 48000.0f; // 1000..=768000
    // The nine values last applied, in slot order, compared bit for bit.
    std::array<float, 9> cached_values{};

    // The nine values in slot order: compressor_enabled, threshold_db, ratio, attack_ms,
    // release_ms, knee_db, makeup_db, ceiling, peak_release_ms.
    static LinkedBusDynamics create(float sample_rate, std::span<const double> values) noexcept;

    // Called every frame with the nine current values; applies them when they changed.
    // Switching the compressor on restarts its envelope at 0 dB; switching it off keeps its
    // settings and envelope for the next time.
    void configure(std::span<const double> values) noexcept;

    std::pair<float, float> process(float left, float right) noexcept;

    void reset() noexcept;
};

} // namespace fx_core::graph
