/*
 * Looks up the sine of 32 phases, given in cycles, from a table of 1024 cubic cells. evaluate
 * picks the vector or portable form by tier, and the caller must pass a tier that the processor
 * supports.
 */
#include "synth_core/proven/phase_reconstruction/sine/kernel/packed.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace synth_core::phase_reconstruction {

void SineKernel::evaluate_block(SubStepBlock out, ConstSubStepBlock phases,
                                const SineTable& table) noexcept {
    for (std::size_t j = 0; j < SUB_STEPS; ++j) {
        const double x = phases[j];
        if (!std::isfinite(x)) {
            out[j] = 0.0;
            continue;
        }
        // Subtracting the floor wraps negative phases too: -0.25 becomes 0.75, so f = 768 and the
        // result is sin(3 pi / 2) = -1.
        double f = (x - std::floor(x)) * 1024.0;
        // The fraction of a tiny negative phase rounds up to a whole cycle.
        if (!(f < 1024.0)) {
            f = 0.0;
        }
        f = f > 0.0 ? f : 0.0;
        // The cast drops the fraction, which t then recovers. Clamping first keeps the value
        // within uint16_t, since an out-of-range conversion would be undefined.
        const auto cell = static_cast<uint16_t>(std::clamp(f, 0.0, 65535.0));
        base_core::check(cell < SINE_CELLS, "sine cell index is below 1024");
        const double t = f - static_cast<double>(cell);
        const SineCell& c = table[cell];
        out[j] = ((c.c3 * t + c.c2) * t + c.c1) * t + c.c0;
    }
}

void SineKernel::evaluate(KernelTier tier, SubStepBlock out, ConstSubStepBlock phases,
                          const SineTable& table) noexcept {
    switch (tier) {
    case KernelTier::Avx512:
        evaluate_block_avx512(out, phases, table);
        return;
    case KernelTier::Avx:
        evaluate_block_avx(out, phases, table);
        return;
    case KernelTier::Portable:
        break;
    }
    // The portable form also serves any tier value that the switch does not name.
    evaluate_block(out, phases, table);
}

} // namespace synth_core::phase_reconstruction
