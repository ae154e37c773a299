#pragma once

#include <cstdint>

#include "kestro_core/toolkit/id.hpp"

namespace kestro_core::toolkit {
class Context;
}
namespace kestro_core::theme {
struct Theme;
}

// Transitions: a value eased towards a target over a duration, kept in the context's
// memory under the widget's Id with "kestro-transition", computed afresh each frame from
// the frame's input time. A running transition asks for the next frame; a finished one
// asks for nothing, so a still window stops drawing.
namespace kestro_core::animation {

// The easing byte: 0 linear, 1 ease-out cubic, any other value smoothstep.
enum class TransitionCurve : uint8_t { Linear = 0, EaseOutCubic = 1, Smoothstep = 2 };

struct TransitionState {
    double start = 0.0; // input time the run began
    float from = 0.0f;
    float to = 0.0f;
    float duration = 0.0f; // as requested, before scaling by distance
    TransitionCurve curve = TransitionCurve::Linear;
    bool scale_by_distance = false;
    bool operator==(const TransitionState&) const = default;
};

struct TransitionStep {
    float value = 0.0f;
    bool running = false;
    bool operator==(const TransitionStep&) const = default;
};

// A run is finished once its progress reaches 1 - 2^-25.
constexpr double TRANSITION_END = 1.0 - 0x1p-25;

// The eased progress of `t` in 0..1.
float ease(TransitionCurve curve, float t);

// The state's value at `now`.
TransitionStep evaluate(const TransitionState& state, double now);

// One step of the transition stored under `state_id` (the key is used as given): snaps,
// keeps or restarts the run, evaluates it at `now` and writes the state back.
TransitionStep transition_step(toolkit::Context& ctx, toolkit::Id state_id, float target,
                               double now, float duration, TransitionCurve curve,
                               bool scale_by_distance, bool immediate);

// The value to draw this frame for the widget `id`. A non-finite target reads as 0; a
// non-finite or negative duration as 0; a non-finite frame time as 0. `immediate` jumps
// to the target; with `scale_by_distance` a move shorter than 1 takes proportionally less
// time. Asks for a repaint while the run goes on.
float transition(toolkit::Context& ctx, toolkit::Id id, float target, float duration,
                 TransitionCurve curve, bool immediate, bool scale_by_distance);

// A 0-to-1 transition from a flag, scaled by distance, jumping under the theme's reduced
// motion.
float animate_bool(const theme::Theme& theme, toolkit::Context& ctx, toolkit::Id id, bool flag,
                   float duration, TransitionCurve curve);

} // namespace kestro_core::animation
