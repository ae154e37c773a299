#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"
#include "dsp_core/proof/periodic/frame_grid.hpp"

#include <cstdint>
#include <optional>
#include <vector>

// Plain rigorous bounds of a prepared wavetable's output over a box of phase, morph position
// and frequency, read the way the wavetable bank plays it: frames interpolated linearly by
// position, mips chosen by frequency band and crossfaded with the next towards the top of
// their band. Each read hulls the frames' cell polynomials, which lie within the template's
// cell error Ec of the band-limited waveform.
namespace synth_core::wavetable::reconstruction {

using dsp_core::enclosure::Enclosure;

struct MipEnclosure {
    bool found = false; // whether the position touched a frame
    Enclosure value;
};

// The part of a prepared wavetable the reads use.
struct WavetableReadView {
    std::vector<dsp_core::periodic::FrameGrid> grid; // per mip, per frame, the cycle's cells
    std::vector<std::vector<Enclosure>> hulls;       // per mip, per frame, its whole cycle
    std::vector<uint64_t> divisors;                  // per mip, D_m

    // The hull of mip m over phases [p0, p1] (turns, not reduced) and positions [q0, q1]
    // (clamped to [0, 1]). A mip beyond the grid or the hulls stops the program.
    MipEnclosure mip_enclosure(uint64_t m, double p0, double p1, double q0,
                               double q1) const noexcept;

    // The hull of the crossfaded output over the box, frequencies [f0, f1] read by their
    // magnitude against the band edge 0.45 R. None for a non-finite input, a rate that is not
    // finite and positive, no mips, a mip that touches no frame or a non-finite hull.
    std::optional<Enclosure> enclosure(double p0, double p1, double q0, double q1, double f0,
                                       double f1, double rate) const noexcept;
};

} // namespace synth_core::wavetable::reconstruction
