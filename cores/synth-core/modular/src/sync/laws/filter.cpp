/*
 * Renders one frame of a waveform from a phase frame that may contain a reset, giving a filtered
 * and a naive sample. The state holds one of two filters, and render_frame branches on it. Both
 * carry history between calls, so frames must be rendered in order with the same state.
 */
#include "synth_core/modular/sync/laws/filter.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::sync {

SyncWaveState SyncWaveState::create(SyncFilterKind kind, Waveform waveform) noexcept {
    SyncWaveState state;
    state.waveform = waveform;
    if (kind == SyncFilterKind::Triangle) {
        state.filter = TriangleSyncFilter{};
    }
    return state;
}

// Clears the history but keeps the kind of filter and the waveform chosen at creation.
void SyncWaveState::reset() noexcept {
    if (std::holds_alternative<CubicSyncFilter>(filter)) {
        filter = CubicSyncFilter{};
    } else {
        filter = TriangleSyncFilter{};
    }
    previous_duty = 0.5;
    previous_offset = 0.0;
}

void SyncWaveState::copy_state_from(const SyncWaveState& other) noexcept {
    base_core::check(filter.index() == other.filter.index(), "checkpoint construction law");
    *this = other;
}

SyncRenderOutput SyncOscillator::render_frame(SyncWaveState& state,
                                              const SyncFrameControls& controls,
                                              const SyncPhaseFrame& frame) noexcept {
    namespace wave = laws::wave;
    // A NaN would pass through std::clamp, so non-finite duty falls back to 0.5 first.
    const double duty = std::isfinite(controls.duty) ? std::clamp(controls.duty, 0.05, 0.95) : 0.5;
    const double offset = wave::wrap(controls.phase_offset);
    const Waveform waveform = state.waveform;

    SyncRenderOutput output;
    output.frame = frame;
    if (auto* cubic = std::get_if<CubicSyncFilter>(&state.filter)) {
        if (!cubic->primed) {
            // The sums a constant signal at the start value would have left.
            const double b = wave::value(waveform, duty, wave::wrap(frame.start_phase + offset));
            // The four cubic B-spline segments weigh 1/24, 11/24, 11/24 and 1/24, and the carries
            // are the sums still to come: 23/24, 12/24 and 1/24. For b = 0.24 they are 0.23, 0.12
            // and 0.01.
            cubic->carry1 = b * 0.9583333333333334;
            cubic->carry2 = b * 0.5;
            cubic->carry3 = b / 24.0;
        }
        const auto r = wave::render(duty, offset, waveform, frame, wave::CUBIC_BSPLINE_SEGMENTS);
        output.filtered = std::clamp(cubic->carry1 + r[0], -1.0, 1.0);
        // Each carry takes over from the next one, so the order matters: carry2 must be read
        // before it is overwritten.
        cubic->carry1 = cubic->carry2 + r[1];
        cubic->carry2 = cubic->carry3 + r[2];
        cubic->carry3 = r[3];
        cubic->primed = true;
    } else {
        auto& triangle = std::get<TriangleSyncFilter>(state.filter);
        output.filtered =
            laws::wave_at(triangle.previous ? &*triangle.previous : nullptr, state.previous_duty,
                          state.previous_offset, duty, offset, frame, waveform);
        // Stored after wave_at has read the previous frame, duty and offset; on the first frame it
        // received a null pointer.
        triangle.previous = frame;
        state.previous_duty = duty;
        state.previous_offset = offset;
    }

    // A reset at time 0 replaces the start phase before the frame begins, so the naive sample uses
    // the reset phase.
    const double start =
        frame.event && frame.event_time == 0.0 ? frame.reset_phase : frame.start_phase;
    output.naive = wave::value(waveform, duty, wave::wrap(offset + start));
    return output;
}

} // namespace synth_core::sync
