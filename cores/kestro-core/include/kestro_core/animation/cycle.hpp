#pragma once

#include "kestro_core/toolkit/id.hpp"

namespace kestro_core::toolkit {
class Context;
}

// Cycles: a phase running from 0 to 1 over and over with a fixed period, from the frame's
// input time, for indeterminate activity. The start lives under the widget's Id with
// "kestro-cycle".
namespace kestro_core::animation {

// The phase in [0, 1). Not running, under reduced motion or with a period that is not
// a positive finite number: 0, and the stored start is forgotten (the next run starts at
// phase 0). A non-finite frame time gives 0 and keeps the start. A running cycle asks for
// a repaint 16 ms later.
float cycle(toolkit::Context& ctx, toolkit::Id id, float period, bool reduced_motion, bool running);

// The stored start under `cycle_id` when there is one not later than `now`, else `now`;
// written back either way.
double cycle_start(toolkit::Context& ctx, toolkit::Id cycle_id, double now);

} // namespace kestro_core::animation
