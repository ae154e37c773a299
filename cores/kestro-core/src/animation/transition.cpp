/*
 * Moves a value smoothly to a target over time, with the state kept in temporary memory under an
 * id. A call to transition replaces unusable input, then transition_step loads the stored state,
 * chooses between snapping, carrying on and retargeting, evaluates the result and stores it.
 * Repaints are requested only while the value is still moving, so a settled transition costs no
 * frames.
 */
#include "kestro_core/animation/transition.hpp"

#include <algorithm>
#include <cmath>

#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::animation {

// At t = 0.5 EaseOutCubic gives 1 - 0.125 = 0.875, while the default curve, slow at both ends,
// gives 0.5.
float ease(TransitionCurve curve, float t) {
    switch (curve) {
    case TransitionCurve::Linear:
        return t;
    case TransitionCurve::EaseOutCubic: {
        const float u = 1.0f - t;
        return 1.0f - u * u * u;
    }
    default:
        return (3.0f - 2.0f * t) * t * t;
    }
}

TransitionStep evaluate(const TransitionState& s, double now) {
    // Scaling by distance shortens small moves: from 0.5 to 1 with a duration of 0.1 s takes 0.05
    // s. Distances above 1 do not lengthen the duration.
    const float effective =
        s.scale_by_distance ? s.duration * std::min(std::abs(s.to - s.from), 1.0f) : s.duration;
    // This test also keeps a zero duration out of the division below.
    if (s.from == s.to || effective == 0.0f) {
        return {s.to, false};
    }
    const double p = std::clamp((now - s.start) / static_cast<double>(effective), 0.0, 1.0);
    if (p >= TRANSITION_END) {
        return {s.to, false};
    }
    float t = static_cast<float>(p);
    if (!std::isfinite(t)) {
        t = 0.0f;
    }
    t = std::min(t, 1.0f);
    const float e = ease(s.curve, t);
    return {s.from * (1.0f - e) + s.to * e, true};
}

TransitionStep transition_step(toolkit::Context& ctx, toolkit::Id state_id, float target,
                               double now, float duration, TransitionCurve curve,
                               bool scale_by_distance, bool immediate) {
    toolkit::KitMemory& memory = ctx.memory();
    // Without a stored state both ends are the target, so a first call shows the target at once
    // instead of animating to it.
    const TransitionState stored = memory.get_temp<TransitionState>(state_id).value_or(
        TransitionState{now, target, target, duration, curve, scale_by_distance});
    TransitionState next{now, target, target, duration, curve, scale_by_distance};
    if (duration == 0.0f || immediate || stored.start > now) {
        // Snap: start and end at the target now.
    } else if (stored.to == target && stored.duration == duration && stored.curve == curve &&
               stored.scale_by_distance == scale_by_distance) {
        next.start = stored.start;
        next.from = stored.from;
    } else {
        // A changed target or setting starts a new move from the value shown at this moment, so
        // the value does not jump.
        next.from = evaluate(stored, now).value;
    }
    const TransitionStep step = evaluate(next, now);
    memory.insert_temp(state_id, next);
    return step;
}

float transition(toolkit::Context& ctx, toolkit::Id id, float target, float duration,
                 TransitionCurve curve, bool immediate, bool scale_by_distance) {
    // A non-finite target would be stored and then spoil the start value of the next move.
    if (!std::isfinite(target)) {
        target = 0.0f;
    }
    if (!std::isfinite(duration) || duration < 0.0f) {
        duration = 0.0f;
    }
    double now = ctx.input_time();
    if (!std::isfinite(now)) {
        now = 0.0;
    }
    const TransitionStep step = transition_step(ctx, id.with("kestro-transition"), target, now,
                                                duration, curve, scale_by_distance, immediate);
    if (step.running) {
        ctx.request_repaint();
    }
    return step.value;
}

float animate_bool(const theme::Theme& theme, toolkit::Context& ctx, toolkit::Id id, bool flag,
                   float duration, TransitionCurve curve) {
    return transition(ctx, id, flag ? 1.0f : 0.0f, duration, curve, theme.reduced_motion, true);
}

} // namespace kestro_core::animation
