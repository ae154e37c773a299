/*
 * Runs a four-stage ladder filter whose input depends on its own last stage, so every sample needs
 * an equation solved. Updates clamp the parameters and refresh the derived g, k and input_gain.
 * Processing bounds and scales the input, and solve_stages finds the four stage outputs, stores
 * them with the new states and returns the taps that outputs mixes into ten responses. The float
 * and double entry points share one binary64 state, and each sample's outputs serve as the next
 * one's starting guess.
 */
#include "filter_core/ladder/ladder.hpp"

#include "filter_core/ladder/stage_solver.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace filter_core::ladder {

using base_core::finite_or;

namespace {

constexpr double LIMIT = 1000000.0;
// Binary32 stage values below this magnitude are flushed to 0.
constexpr double BINARY32_FLUSH = 1e-30;

template <typename T> LadderParameters<T> clamped(const LadderParameters<T>& p, T cutoff_limit) {
    const LadderParameters<T> d;
    return {
        std::clamp(finite_or(p.cutoff, d.cutoff), T(20), cutoff_limit),
        std::clamp(finite_or(p.resonance, d.resonance), T(0), T(1.25)),
        std::clamp(finite_or(p.drive, d.drive), T(-24), T(36)),
        std::clamp(finite_or(p.saturation, d.saturation), T(0), T(1)),
        std::clamp(finite_or(p.passband_compensation, d.passband_compensation), T(0), T(1)),
    };
}

// Tangent prewarping for the trapezoidal stages. The clamp to 0.45 of the rate keeps the angle
// short of pi / 2, where the tangent blows up; g peaks at about 6.31.
double cutoff_gain(double cutoff, double sample_rate) noexcept {
    return std::tan(cutoff * std::numbers::pi / sample_rate);
}

template <typename T> void apply_update(Ladder32& ladder, const LadderParameters<T>& p) noexcept {
    // Null when the cache holds the other precision, and then everything is recomputed. Saturation
    // is not compared, since each solve reads it from the cache.
    const LadderParameters<T>* cached = std::get_if<LadderParameters<T>>(&ladder.parameters);
    if (cached == nullptr || p.cutoff != cached->cutoff) {
        ladder.g = cutoff_gain(static_cast<double>(p.cutoff), ladder.sample_rate);
    }
    if (cached == nullptr || p.resonance != cached->resonance || p.drive != cached->drive ||
        p.passband_compensation != cached->passband_compensation) {
        // With linear stages, feedback of 4 is where the loop starts to oscillate, so resonance 1
        // marks that point.
        ladder.k = 4.0 * static_cast<double>(p.resonance);
        // The linear ladder passes a constant at 1 / (1 + k), which full compensation undoes.
        // Resonance 0.5, compensation 1 and drive 0 dB give k = 2 and a gain of 3.
        ladder.input_gain = (static_cast<double>(p.passband_compensation) * ladder.k + 1.0) *
                            std::pow(10.0, static_cast<double>(p.drive) / 20.0);
    }
    // Assigned last, because cached points into this very variant.
    ladder.parameters = p;
}

// Non-finite -> 0, then within +-1e6.
double bounded(double value) noexcept {
    return std::isfinite(value) ? std::clamp(value, -LIMIT, LIMIT) : 0.0;
}

template <typename T> T admitted_input(T x) noexcept {
    return std::isfinite(x) ? std::clamp(x, T(-LIMIT), T(LIMIT)) : T(0);
}

// With linear stages of response H, the first four are lowpasses of rising order and the next four
// are highpasses, (1 - H) to the powers 1 to 4. The last two are bandpasses, H (1 - H) and its
// square; H (1 - H) is 1/2 at the cutoff, so factors 2 and 4 bring both to 1 there.
template <typename T> LadderOutputs<T> outputs(const StageTaps& t) noexcept {
    const auto out = [](double value) { return static_cast<T>(bounded(value)); };
    return {
        out(t.y1),
        out(t.y2),
        out(t.y3),
        out(t.y4),
        out(t.u - t.y1),
        out((t.u - 2.0 * t.y1) + t.y2),
        out((3.0 * t.y2 + (t.u - 3.0 * t.y1)) - t.y3),
        out(((6.0 * t.y2 + (t.u - 4.0 * t.y1)) - 4.0 * t.y3) + t.y4),
        out(2.0 * (t.y1 - t.y2)),
        out(4.0 * (t.y4 + (t.y2 - 2.0 * t.y3))),
    };
}

// The cached saturation as the path reads it: binary64 as cached (a binary32 value
// widened), binary32 rounded to binary32 first.
double path_saturation(const LadderParameterCache& cache, SolvePath path) noexcept {
    const double sigma =
        std::visit([](const auto& p) { return static_cast<double>(p.saturation); }, cache);
    return path == SolvePath::Binary32 ? static_cast<double>(static_cast<float>(sigma)) : sigma;
}

// Stores one solved stage: its output and its new state n = 2y - s.
void store_stage(Ladder32& ladder, double solved, double& output, double& state,
                 SolvePath path) noexcept {
    // Trapezoidal state update. It has to read the old state before the reference is overwritten
    // below.
    const double n = 2.0 * solved - state;
    // Output and state both restart from 0, so a failed stage cannot poison later samples.
    if (!std::isfinite(solved)) {
        ladder.stage_clamp_events =
            base_core::saturating_add(ladder.stage_clamp_events, uint64_t{1});
        output = 0.0;
        state = 0.0;
        return;
    }
    // Counts one event per stage, even when output and state are both out of range. Flushing a
    // tiny value is not counted.
    if (std::fabs(n) > LIMIT || std::fabs(solved) > LIMIT || !std::isfinite(n)) {
        ladder.stage_clamp_events =
            base_core::saturating_add(ladder.stage_clamp_events, uint64_t{1});
    }
    const bool flush_output = path == SolvePath::Binary32 && std::fabs(solved) < BINARY32_FLUSH;
    const bool flush_state = path == SolvePath::Binary32 && std::fabs(n) < BINARY32_FLUSH;
    output = flush_output ? 0.0 : std::clamp(solved, -LIMIT, LIMIT);
    // An overflowed state becomes 0, not the limit, though the output beside it is kept.
    state = !std::isfinite(n) || flush_state ? 0.0 : std::clamp(n, -LIMIT, LIMIT);
}

} // namespace

template <>
LadderParameters<float> LadderParameters<float>::clamp_f32(double sample_rate) const noexcept {
    return clamped(*this, static_cast<float>(0.45 * sample_rate));
}

template <>
LadderParameters<double> LadderParameters<double>::clamp_f64(double sample_rate) const noexcept {
    return clamped(*this, 0.45 * sample_rate);
}

Ladder32 Ladder32::create(float sample_rate) noexcept {
    Ladder32 ladder;
    ladder.sample_rate = static_cast<double>(
        std::isfinite(sample_rate)
            ? std::clamp(sample_rate, LADDER_MIN_SAMPLE_RATE, LADDER_MAX_SAMPLE_RATE)
            : LADDER_DEFAULT_SAMPLE_RATE);
    const LadderParameters<float> defaults =
        LadderParameters<float>{}.clamp_f32(ladder.sample_rate);
    // The cache starts out in single precision, so a first update_f64 finds no match and derives
    // everything anew.
    ladder.parameters = defaults;
    ladder.g = cutoff_gain(static_cast<double>(defaults.cutoff), ladder.sample_rate);
    ladder.k = 4.0 * static_cast<double>(defaults.resonance);
    ladder.input_gain = 1.0;
    return ladder;
}

void Ladder32::update_f32(const LadderParameters<float>& incoming) noexcept {
    apply_update(*this, incoming.clamp_f32(sample_rate));
}

void Ladder32::update_f64(const LadderParameters<double>& incoming) noexcept {
    apply_update(*this, incoming.clamp_f64(sample_rate));
}

LadderOutputs<float> Ladder32::process_f32(float x) noexcept {
    const double gained = static_cast<double>(admitted_input(x)) * input_gain;
    // The path selects the solver, its tolerance, the rounding of saturation and the flushing; the
    // arithmetic stays binary64 until the outputs are narrowed.
    return outputs<float>(solve_stages(*this, gained, SolvePath::Binary32));
}

LadderOutputs<double> Ladder32::process_f64(double x) noexcept {
    const double gained = admitted_input(x) * input_gain;
    return outputs<double>(solve_stages(*this, gained, SolvePath::Binary64));
}

StageTaps solve_stages(Ladder32& ladder, double x, SolvePath path) noexcept {
    // A copy of the states before this sample, unaffected by the stores below. x already includes
    // the input gain.
    const LadderSolveInput in{ladder.s1,
                              ladder.s2,
                              ladder.s3,
                              ladder.s4,
                              ladder.g,
                              ladder.k,
                              path_saturation(ladder.parameters, path),
                              x};
    // Neighbouring samples tend to have close solutions, so the previous outputs make a good start
    // for Newton.
    const StageValues guess{ladder.y1, ladder.y2, ladder.y3, ladder.y4};
    const bool binary64 = path == SolvePath::Binary64;
    const LadderSolveResult solved =
        binary64 ? solve_binary64(in, guess) : solve_binary32(in, guess);
    ladder.last_iterations = solved.iterations;
    ladder.last_residual = solved.residual;

    // A Newton solve that stopped before the step limit has just passed the binary64 test
    // at this very point; the closed form and a solve at the limit are tested here.
    const bool newton_passed = in.saturation != 0.0 && solved.iterations < MAX_NEWTON_STEPS;
    const bool passed =
        binary64
            ? newton_passed || converged_binary64(in, {solved.y1, solved.y2, solved.y3, solved.y4})
            : std::isfinite(solved.residual) && solved.residual <= binary32_tolerance(in);
    // A failure is only counted. The values found are still stored and used.
    if (!passed) {
        ladder.solver_failures = base_core::saturating_add(ladder.solver_failures, uint64_t{1});
    }
    store_stage(ladder, solved.y1, ladder.y1, ladder.s1, path);
    store_stage(ladder, solved.y2, ladder.y2, ladder.s2, path);
    store_stage(ladder, solved.y3, ladder.y3, ladder.s3, path);
    store_stage(ladder, solved.y4, ladder.y4, ladder.s4, path);
    // The stage input is rebuilt from the stored y4, after any clamp or flush, so it agrees with
    // the taps returned beside it. With x = 1, k = 2 and y4 = 0.25 it is 0.5.
    return {x - ladder.k * ladder.y4, ladder.y1, ladder.y2, ladder.y3, ladder.y4};
}

} // namespace filter_core::ladder
