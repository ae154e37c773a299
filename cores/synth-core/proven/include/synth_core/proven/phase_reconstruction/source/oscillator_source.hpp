#pragma once

#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"

// The band-limited phase-modulated sine of the oscillator and the binary64 FM operator: one
// output sample per call, from 32 interpolated sub-steps returned through the halfband
// stages and the final low-pass.
namespace synth_core::phase_reconstruction {

struct OscillatorSource {
    // binary32 controls (the oscillator node).
    static double render_block(PhaseSource& source, const SourceControls& controls) noexcept;
    // binary64 controls (the FM operator).
    static double render_block_precise(PhaseSource& source,
                                       const SourceControls64& controls) noexcept;
};

} // namespace synth_core::phase_reconstruction
