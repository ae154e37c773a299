#pragma once

#include "synth_core/modular/patch/node_kind.hpp"
#include "synth_core/modular/sync/laws/phase_frame.hpp"

#include <array>
#include <cstdint>

// The wave laws of the synchronised oscillators: the follower's waveform integrated exactly
// against polynomial kernels over the frame's phase segments, so hard sync and the
// waveforms' own edges are band-limited without oversampling.
namespace synth_core::sync {

// The follower's waveform is the patch model's.
using Waveform = modular::patch::Waveform;

// Four cubic polynomials, ascending coefficients (c0, c1, c2, c3).
struct Cubic4 {
    std::array<std::array<double, 4>, 4> polynomials{};

    // For each polynomial p the re-expansion q with p(c + b u) = q0 + q1 u + q2 u^2 + q3 u^3.
    static Cubic4 rebase(const Cubic4& cubics, double c, double b) noexcept;

    bool operator==(const Cubic4&) const = default;
};

namespace laws::wave {

// The four segments of the uniform cubic B-spline in frame time, as ascending coefficients.
inline constexpr Cubic4 CUBIC_BSPLINE_SEGMENTS{{{
    {1.0 / 6.0, -0.5, 0.5, -1.0 / 6.0},
    {2.0 / 3.0, 0.0, -1.0, 0.5},
    {1.0 / 6.0, 0.5, 0.5, -0.5},
    {0.0, 0.0, 0.0, 1.0 / 6.0},
}}};

// Up to seven times in ascending order.
struct WaveBreakpoints {
    std::array<double, 7> times{};
    uint64_t count = 0; // 2..=7
};

// A phase in [0, 1): non-finite -> 0, fmod plus 1 when negative, a result not below 1 -> 0.
double wrap(double phase) noexcept;

// The waveform at a phase in [0, 1): sine sin(2 pi x), saw 2x - 1, pulse +1 below the duty
// else -1, triangle 1 - 4 |x - 0.5|.
double value(Waveform waveform, double duty, double phase) noexcept;

// The slope in frame time at a phase for a phase rate in cycles per frame (saw 2r, pulse 0,
// triangle +-4r; the sine has none and gives 0).
double slope(Waveform waveform, double phase, double rate) noexcept;

// The times inside a segment where the waveform jumps or turns, with the segment's ends.
// w0 is the segment's wrapped start phase.
WaveBreakpoints breakpoints(double duty, Waveform waveform, const PhaseSegment& segment,
                            double w0) noexcept;

// For each cubic p_k the integral over begin..end of
// sin(2 pi (phase + frequency (t - m))) p_k(t) dt, m = (begin + end) / 2 and phase the
// cycle position at m (not wrapped).
std::array<double, 4> integrate_cubic_phasor(double begin, double end, double phase,
                                             double frequency, const Cubic4& cubics) noexcept;

// For each cubic p_k the integral over the frame's segments of wave(phase(t)) p_k(t) dt.
std::array<double, 4> render(double duty, double offset, Waveform waveform,
                             const SyncPhaseFrame& frame, const Cubic4& cubics) noexcept;

// The integral over the frame's segments of wave(phase(t)) (c + d t) dt; -0.0 without
// segments.
double integrate_linear(double duty, double offset, Waveform waveform, const SyncPhaseFrame& frame,
                        double c, double d) noexcept;

} // namespace laws::wave

namespace laws {

// The triangle filter's output: the waveform convolved with a tent of half-width one frame
// centred on the start of the current frame, clamped to [-1, 1]. Without a previous frame
// the current frame's start value stands in for the previous frame.
double wave_at(const SyncPhaseFrame* previous, double previous_duty, double previous_offset,
               double duty, double offset, const SyncPhaseFrame& frame, Waveform waveform) noexcept;

} // namespace laws

} // namespace synth_core::sync
