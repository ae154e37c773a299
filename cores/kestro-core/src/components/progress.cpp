#include "kestro_core/components/progress.hpp"

#include "kestro_core/animation/transition.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::progress {

toolkit::Response show(toolkit::Ui& ui, const components::ProgressSpec& spec) {
    const theme::Theme th = theme::current(ui);
    const toolkit::Id id = ui.id().with(spec.id_salt);
    // While busy no run goes on, so the fill later moves on from what it last showed.
    const float fill =
        spec.busy
            ? 0.0f
            : animation::transition(ui.ctx(), id.with("fill"), spec.progress, FILL_SECONDS,
                                    animation::TransitionCurve::Linear, th.reduced_motion, false);
    toolkit::Response bar;
    ui.scope([&](toolkit::Ui& scope) {
        bar = components::busy::show(scope, spec, {id, fill, th});
    });
    return bar;
}

} // namespace kestro_core::progress
