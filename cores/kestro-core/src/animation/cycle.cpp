/*
 * Turns the context's input time into a repeating phase that climbs from 0 towards 1, for looping
 * animations. The start time is kept in temporary memory under an id derived from the caller's, so
 * the phase carries on from frame to frame.
 */
#include "kestro_core/animation/cycle.hpp"

#include <cmath>

#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::animation {

namespace {

constexpr double CYCLE_REPAINT_SECONDS = 0.016;

} // namespace

double cycle_start(toolkit::Context& ctx, toolkit::Id cycle_id, double now) {
    toolkit::KitMemory& memory = ctx.memory();
    const std::optional<double> stored = memory.get_temp<double>(cycle_id);
    // A stored start later than now is replaced by now, so the elapsed time does not come out
    // negative.
    const double start = stored && *stored <= now ? *stored : now;
    memory.insert_temp(cycle_id, start);
    return start;
}

float cycle(toolkit::Context& ctx, toolkit::Id id, float period, bool reduced_motion,
            bool running) {
    const toolkit::Id cycle_id = id.with("kestro-cycle");
    if (!running || reduced_motion || !std::isfinite(period) || !(period > 0.0f)) {
        // Forgetting the start makes the next run begin at phase 0.
        ctx.memory().remove_temp<double>(cycle_id);
        return 0.0f;
    }
    const double now = ctx.input_time();
    if (!std::isfinite(now)) {
        return 0.0f;
    }
    const double start = cycle_start(ctx, cycle_id, now);
    ctx.request_repaint_after(CYCLE_REPAINT_SECONDS);
    const double p = static_cast<double>(period);
    // With a period of 1.2 s and 3.0 s elapsed, the remainder is 0.6 s and the phase 0.5.
    double phase = std::fmod(now - start, p);
    if (phase < 0.0) {
        phase += p;
    }
    return static_cast<float>(phase / p);
}

} // namespace kestro_core::animation
