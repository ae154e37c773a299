#pragma once

#include "synth_core/modular/nodes/laws/tuning.hpp"
#include "synth_core/voices/envelope/contour.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The additive node: up to 64 sine partials, each with its ratio, signed level, phase offset
// and its own delay-attack-hold-decay-sustain-release envelope, faded out as it nears the
// band edge. The spectral morph node shares the partial controls and their envelopes.
namespace synth_core::modular::nodes {

inline constexpr std::size_t PARTIAL_GROUP_SLOTS = 14;
inline constexpr std::size_t ADDITIVE_NODE_SLOTS = 7;

struct PartialState {
    double phase = 0.0; // cycles
    envelope::ContourEnvelope envelope;
    bool gate = false; // the gate latch

    bool operator==(const PartialState&) const = default;
};

// The partials, the count and the envelope work area (present when the plan asks for it).
struct PartialBank {
    std::vector<PartialState> partials;
    uint32_t count = 0;
    std::unique_ptr<envelope::PartialEnvelopeCache> work_area;

    // `count` partials from the per-partial values (14 each); `work_area` requests the
    // shared coefficient cache. More partials than complete groups ends the program.
    static PartialBank create(uint32_t count, bool work_area, float sample_rate,
                              std::span<const float> partial_values);

    // The settings of partial k from its group.
    static envelope::ContourSettings settings_of(std::span<const float> group) noexcept;
    // One partial's envelope step for a frame with gate `gate`; returns the factor the
    // partial's sine is scaled by.
    float step_envelope(PartialState& partial, std::span<const float> group, bool gate,
                        bool refresh) noexcept;
    // A voice's note start: settings refreshed, level reset on retrigger, delay stage.
    void start_envelopes(std::span<const float> partial_values) noexcept;
    // Checkpoint copy from a twin bank of the same shape (partial count, work area).
    void copy_state_from(const PartialBank& other) noexcept;
};

// 1 up to 0.4 cycles per frame, 0 from 0.45, a smoothstep between.
double alias_fade(double cycles_per_frame) noexcept;

struct AdditiveNode {
    PartialBank bank;
    tuning::TuningCache cache;

    static AdditiveNode create(uint32_t count, bool work_area, float sample_rate,
                               std::span<const float> partial_values);

    // One frame: at least 7 values and 5 inputs.
    float render(std::span<const float> inputs, std::span<const float> values, float sample_rate,
                 bool refresh) noexcept;
    // Checkpoint copy from a twin node of the same shape.
    void copy_state_from(const AdditiveNode& other) noexcept;
};

// The state builder's start phases: partial p at frac(ratio_p x start phase).
void set_partial_start_phases(PartialBank& bank, std::span<const float> partial_values,
                              double start_phase) noexcept;

} // namespace synth_core::modular::nodes
