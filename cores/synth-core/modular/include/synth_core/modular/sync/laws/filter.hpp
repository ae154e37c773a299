#pragma once

#include "synth_core/modular/sync/laws/phase_frame.hpp"
#include "synth_core/modular/sync/laws/wave.hpp"

#include <optional>
#include <variant>

// The output filter of the synchronised oscillator: its sample is the waveform convolved
// with a cubic B-spline over four frames, or with a tent over two.
namespace synth_core::sync {

// The partial sums of the next three outputs.
struct CubicSyncFilter {
    double carry1 = 0.0;
    double carry2 = 0.0;
    double carry3 = 0.0;
    bool primed = false;

    bool operator==(const CubicSyncFilter&) const = default;
};

// Fresh (no previous frame) until its first frame.
struct TriangleSyncFilter {
    std::optional<SyncPhaseFrame> previous;

    bool operator==(const TriangleSyncFilter&) const = default;
};

using SyncFilterLaw = std::variant<CubicSyncFilter, TriangleSyncFilter>;

enum class SyncFilterKind : uint8_t {
    Cubic = 0,
    Triangle = 1,
};

// The waveform side of a synchronised oscillator: its filter with the previous frame's duty
// and offset (which the triangle filter reads) and its waveform.
struct SyncWaveState {
    SyncFilterLaw filter;
    double previous_duty = 0.5;
    double previous_offset = 0.0;
    Waveform waveform = Waveform::Saw;

    static SyncWaveState create(SyncFilterKind kind, Waveform waveform) noexcept;
    // Back to the initial state: the cubic filter unprimed with zero carries, the triangle
    // filter fresh.
    void reset() noexcept;
    // Checkpoint copy; a different filter law stops the program with "checkpoint
    // construction law".
    void copy_state_from(const SyncWaveState& other) noexcept;

    bool operator==(const SyncWaveState&) const = default;
};

struct SyncFrameControls {
    double duty = 0.5;         // raw pulse width
    double phase_offset = 0.0; // raw, cycles
};

struct SyncRenderOutput {
    SyncPhaseFrame frame;
    double filtered = 0.0;
    double naive = 0.0;
};

struct SyncOscillator {
    // One frame from the phase law's frame: the duty (non-finite -> 0.5, clamped to
    // 0.05..0.95) and the offset (wrapped), the filtered sample and the naive sample (the
    // waveform at the frame start, or just after an event at t = 0).
    static SyncRenderOutput render_frame(SyncWaveState& state, const SyncFrameControls& controls,
                                         const SyncPhaseFrame& frame) noexcept;
};

} // namespace synth_core::sync
