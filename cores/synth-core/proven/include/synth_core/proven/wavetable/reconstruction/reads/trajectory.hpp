#pragma once

#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"

// What `PhaseTrajectory::evaluate` gives: a frame's controls over a time enclosure, with
// their rates per frame, for the plain bounds of the wavetable reads.
namespace synth_core::phase_reconstruction {

struct TrajectoryBounds {
    dsp_core::enclosure::Enclosure phase_rate;
    dsp_core::enclosure::Enclosure frequency_rate;
    dsp_core::enclosure::Enclosure amplitude_rate;
    dsp_core::enclosure::Enclosure position_rate;
    dsp_core::enclosure::Enclosure phase; // turns, phase modulation included
    dsp_core::enclosure::Enclosure frequency;
    dsp_core::enclosure::Enclosure amplitude;
    dsp_core::enclosure::Enclosure position;

    bool operator==(const TrajectoryBounds&) const = default;
};

} // namespace synth_core::phase_reconstruction
