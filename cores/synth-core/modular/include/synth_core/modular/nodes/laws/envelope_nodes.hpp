#pragma once

#include "synth_core/voices/envelope/adsr.hpp"
#include "synth_core/voices/envelope/contour.hpp"

#include <array>
#include <cstdint>
#include <span>

// The envelope node (attack, decay, sustain, release with exponential segments) and the
// contour envelope node (delay, attack, hold, decay, sustain, release with a curvature per
// segment), each driven by its gate input. A gate counts as high at 0.5 or above; not a
// number counts as low.
namespace synth_core::modular::nodes {

// Slots: attack ms, decay ms, sustain, release ms, level.
struct EnvelopeNode {
    envelope::AdsrEnvelope envelope;
    std::array<uint32_t, 4> applied_bits{}; // slots 0..=3 as last applied, raw
    bool previous_gate = false;

    // From slots 0..=3 (at least four values); the binary64 law when `accurate`.
    static EnvelopeNode create(float sample_rate, std::span<const float> parameters,
                               bool accurate) noexcept;
    // One frame (at least five values): reconfigures when `parameters_changed` and slots 0..=3
    // differ bit for bit from the applied ones; a rising gate attacks from the present level,
    // a falling one releases; the level times slot 4.
    float render(float gate, std::span<const float> parameters, bool parameters_changed) noexcept;
    // Checkpoint copy from a twin node whose envelope has the same law.
    void copy_state_from(const EnvelopeNode& other) noexcept;
};

// Slots: delay, attack, hold, decay (ms), sustain, release (ms), attack, decay and release
// curvatures, retrigger, level.
struct ContourEnvelopeNode {
    envelope::ContourEnvelope envelope;
    bool previous_gate = false;

    static ContourEnvelopeNode create(double sample_rate,
                                      std::span<const float> parameters) noexcept;
    // One frame (at least eleven values): applies slots 0..=8 when `parameters_changed` and
    // one differs from the stored settings; a rising gate enters the delay (from level 0 when
    // slot 9 is at least 0.5), a falling one the release; the level times slot 10.
    float render(float gate, std::span<const float> parameters, bool parameters_changed) noexcept;
};

} // namespace synth_core::modular::nodes
