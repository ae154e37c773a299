#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"
#include "dsp_core/proof/periodic/taylor/batch.hpp"

#include <array>
#include <cstdint>

namespace synth_core::wavetable::reconstruction {
struct FrameSpectrum;
}

// Up to four frame rows' degree-24 Taylor series kept at an anchor phase and re-centred at a
// panel's phase by an exact interval Taylor shift, the remainder carried by the top term.
namespace synth_core::phase_reconstruction {

using dsp_core::enclosure::Enclosure;
using dsp_core::periodic::taylor::TaylorCoefficients;
using dsp_core::periodic::taylor::TaylorRow;

struct DerivativeAnchors {
    struct Slot {
        const wavetable::reconstruction::FrameSpectrum* row = nullptr; // null: unused
        double anchor = 0.0;                                           // turns
        TaylorCoefficients series{};
    };

    std::array<Slot, 4> slots{};
    uint64_t next = 0; // the slot a new row replaces, 0..3

    // Keeps `series` (about the anchor phase a) for `row`: in the row's own slot when it has
    // one, else in slot `next`, which then moves on. Refused (false) when a or a_upper is not
    // finite, a series bound is not finite, or a derivative bound of the row is not finite or
    // is negative.
    bool store(const wavetable::reconstruction::FrameSpectrum& row, double a, double a_upper,
               const TaylorCoefficients& series) noexcept;
    // The row's anchored series re-centred at `centre`, or absent.
    TaylorRow shift(const wavetable::reconstruction::FrameSpectrum& row,
                    Enclosure centre) const noexcept;
    // Empties every slot; the next row goes to slot 0.
    void clear() noexcept;
};

} // namespace synth_core::phase_reconstruction
