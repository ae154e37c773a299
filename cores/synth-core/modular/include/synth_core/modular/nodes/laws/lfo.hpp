#pragma once

#include "synth_core/modular/sync/laws/phase_clock.hpp"

#include <cstdint>
#include <span>

// The low-frequency oscillator: a sine or triangle at 0..=40 Hz, scaled by its level and
// shifted by its offset. The single-precision form keeps a binary32 phase; the accurate forms
// keep an exact double-double position on a phase clock whose period is the sample rate, so
// the phase never drifts however long the voice runs.
namespace synth_core::modular::nodes {

struct LfoNode {
    enum class Form : uint8_t { AccurateSine = 0, AccurateTriangle = 1, Single = 2 };

    Form form = Form::Single;
    // Single-precision form.
    float sample_rate = 48000.0f;
    float phase = 0.0f;     // 0..1
    float increment = 0.0f; // cycles per sample
    bool triangle = false;
    // Accurate forms.
    sync::PhaseClock clock; // position in samples x Hz, period the sample rate
    float rate = 1.0f;      // Hz

    // `triangle` picks the shape, `accurate` the form; the rate comes from slot 0. A sample
    // rate that is not finite becomes 8000; any other is at least 8000.
    static LfoNode create(float sample_rate, bool triangle, bool accurate,
                          std::span<const float> parameters) noexcept;
    // The rate slot: a non-finite value becomes 1 Hz, any other is held within 0..=40.
    static float clamp_rate(float requested) noexcept;
    // Stores the rate as the form needs it (done before each frame).
    void set_rate(float requested) noexcept;
    // One frame's value before level and offset; advances the phase.
    float next_value() noexcept;
    // One frame: rate from slot 0, output = value x slot 1 + slot 2 (at least 3 values and
    // 1 output).
    void render(std::span<const float> values, std::span<float> outputs) noexcept;

    // Checkpoint copy from a twin node of the same phase law (another law ends the program).
    void copy_state_from(const LfoNode& other) noexcept;

    bool operator==(const LfoNode&) const = default;
};

} // namespace synth_core::modular::nodes
