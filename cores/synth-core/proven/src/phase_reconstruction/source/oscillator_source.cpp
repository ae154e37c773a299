/*
 * Renders one output sample per block from 32 sub-steps. render advances the source, turns its
 * history into knots, interpolates phase, modulation and level, takes the sine, scales it by the
 * level and passes the result through the return filter. Both public entry points run the same
 * path with different control types. The source's state and filter are changed in place, so each
 * call moves the source on by one block.
 */
#include "synth_core/proven/phase_reconstruction/source/oscillator_source.hpp"

#include "base_core/numbers.hpp"
#include "synth_core/proven/phase_reconstruction/interpolation.hpp"
#include "synth_core/proven/phase_reconstruction/sine/kernel/packed.hpp"

namespace synth_core::phase_reconstruction {

namespace {

using base_core::TWO_PI;

template <class Controls> double render(PhaseSource& source, const Controls& controls) noexcept {
    // This must come first: the history read below is the one left by advance, and `increment` is
    // compared with it.
    const double increment = PhaseSource::advance(source.state, source.rate, controls);
    const auto& history = source.state.history;

    KnotTable knots{};
    bool uniform = true;
    for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
        knots[k] = Knot{history[k].start_phase, history[k].phase_modulation, history[k].level};
        // The comparison is exact, so the straight-line phase is used only when all 20 increments
        // match. A NaN increment never matches and takes the general path.
        uniform = uniform && history[k].increment == increment;
    }
    if (!uniform) {
        // Unwrap around knot 9; the closed form of the uniform case needs only knot 9.
        for (std::size_t k = 9; k-- > 0;) {
            // Rebuilds a continuous phase, since the polynomial would follow a jump at a cycle
            // wrap. If knot 9 is at 0.1 and history[8].increment is 0.25, knot 8 becomes -0.15 and
            // not 0.85.
            knots[k].phase = knots[k + 1].phase - history[k].increment;
        }
        for (std::size_t k = 10; k < INTERPOLATION_KNOTS; ++k) {
            // Going forward, the step into knot k is the increment of entry k - 1, the one that
            // starts there.
            knots[k].phase = knots[k - 1].phase + history[k - 1].increment;
        }
    }

    const PhaseSourcePlan& plan = source.plan.get();
    PhaseBlock block;
    PhaseBlockKernel::interpolate(plan, knots, uniform, increment, block);
    std::array<double, SUB_STEPS> phases{};
    for (std::size_t j = 0; j < SUB_STEPS; ++j) {
        // The modulation is in radians and the phase in cycles, the unit that the sine kernel
        // expects.
        phases[j] = block.phase_modulation[j] / TWO_PI + block.phase[j];
    }
    std::array<double, SUB_STEPS> values{};
    SineKernel::evaluate(plan.sine_tier, values, phases, plan.sine_table);
    for (std::size_t j = 0; j < SUB_STEPS; ++j) {
        values[j] = values[j] * block.level[j];
    }
    return ReturnFilter::run(*source.return_filter, source.return_plan.get(), values);
}

} // namespace

double OscillatorSource::render_block(PhaseSource& source,
                                      const SourceControls& controls) noexcept {
    return render(source, controls);
}

double OscillatorSource::render_block_precise(PhaseSource& source,
                                              const SourceControls64& controls) noexcept {
    return render(source, controls);
}

} // namespace synth_core::phase_reconstruction
