#pragma once

#include <cmath>
#include <cstdint>

// One-pole parameter smoothers: a stepped control value glides toward its target sample by
// sample. `advance` gives, in closed form and up to rounding, what the same number of
// single steps would give, so a silent block can be skipped at the cost of one step.
namespace filter_core::smoothing {

struct SmoothedParameter {
    double current = 0.0;     // the value handed out now
    double target = 0.0;      // written directly by users when a new value arrives
    double coefficient = 1.0; // fraction of the remaining distance per sample, in (0, 1]

    // At rest on `value` (0 when it is not finite). A non-finite or non-positive time, a
    // non-finite rate, or a span too short to measure gives coefficient 1 (no smoothing).
    static SmoothedParameter create(double value, double time_ms, double sample_rate) noexcept;

    double next() noexcept {
        if (coefficient == 1.0) {
            current = target;
        } else {
            const double distance = target - current;
            if (std::isfinite(distance)) [[likely]] {
                current = current + coefficient * distance;
            } else {
                // Blended so that an infinite target is reached without inf - inf.
                current = target * coefficient + (1.0 - coefficient) * current;
            }
        }
        return current;
    }

    double advance(uint64_t frames) noexcept;

    // Whether next() hands out the present value unchanged: it equals the target, is finite
    // and not zero (a signed zero could flip), and the coefficient is finite.
    bool at_rest() const noexcept {
        return current == target && current != 0.0 && std::isfinite(current) &&
               std::isfinite(coefficient);
    }

    bool operator==(const SmoothedParameter&) const = default;
};

// The binary32 twin, kept by instrument models and the chorus.
struct SmoothedParameterF32 {
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 1.0f;

    // At rest on `value`, with coefficient 1 - e^(-1 / (max(rate, 1) * seconds)); a span
    // that is not finite or at most 2^-23 gives coefficient 1.
    static SmoothedParameterF32 create(float value, float time_seconds, float sample_rate) noexcept;

    float next() noexcept {
        current = (target - current) * coefficient + current;
        return current;
    }

    float advance(uint64_t frames) noexcept;

    // As `SmoothedParameter::at_rest`.
    bool at_rest() const noexcept {
        return current == target && current != 0.0f && std::isfinite(current) &&
               std::isfinite(coefficient);
    }

    bool operator==(const SmoothedParameterF32&) const = default;
};

} // namespace filter_core::smoothing
