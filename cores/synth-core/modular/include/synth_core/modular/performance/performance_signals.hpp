#pragma once

#include "filter_core/smoothing/smoothed_parameter.hpp"

#include <array>
#include <cstddef>
#include <optional>

// A voice's four expression channels. Each is the sum of three smoothed components: the
// instrument-wide controller value (A), the note's expression snapshot (B) and the target the
// engine sets for this voice (C); a binary32 smoother per channel follows the controller
// value on binary32 voices. Non-finite values are ignored; nothing here allocates.
namespace synth_core::modular::performance {

using Smoother64 = filter_core::smoothing::SmoothedParameter;
using Smoother32 = filter_core::smoothing::SmoothedParameterF32;

struct PerformanceSignals {
    std::array<Smoother64, 4> controller{}; // A
    std::array<Smoother64, 4> expression{}; // B
    std::array<Smoother64, 4> target{};     // C
    std::array<float, 4> base_targets{};    // the instrument-wide controller values
    std::array<Smoother32, 4> binary32{};
    bool any_target_nonzero = false;
    bool started = false;
    bool wide_carried = false; // the voice renders through its wide carrier

    // All values 0 and flags clear; 5 ms smoothers at the graph rate.
    static PerformanceSignals create(float sample_rate) noexcept;

    // Clears B and C and the non-zero flag; unless `keep`, the binary32 smoothers and A rest
    // on their base targets.
    void reset(bool keep) noexcept;
    void start_note(bool keep, const std::optional<std::array<float, 4>>& snapshot) noexcept;
    // The engine's per-voice targets: taken at once when `immediate`, else glided to.
    void set_targets(const std::array<float, 4>& targets, bool immediate) noexcept;
    // One step of channel `channel` (0..3) in binary64: component A alone, or once a note has
    // started the compensated sum of A, B and (while a target is non-zero) C. Channel 0 is
    // returned as it is, channels 1 to 3 within [0, 1]. An index above 3 is a broken invariant.
    double channel_binary64(std::size_t channel) noexcept;

    bool operator==(const PerformanceSignals&) const = default;
};

} // namespace synth_core::modular::performance
