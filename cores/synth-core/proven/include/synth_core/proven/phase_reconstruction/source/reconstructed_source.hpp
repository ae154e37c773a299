#pragma once

#include "synth_core/proven/phase_reconstruction/decimator/bounds/target.hpp"
#include "synth_core/proven/phase_reconstruction/decimator/return_filter.hpp"
#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/proven/phase_reconstruction/prefilter/moment_prefilter.hpp"
#include "synth_core/proven/phase_reconstruction/source/moments/dense_alignment/history.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"
#include "synth_core/signal/phase_reconstruction/plan/plan_handle.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <variant>

namespace synth_core::wavetable::reconstruction {
struct WavetableGeometry;
} // namespace synth_core::wavetable::reconstruction

// The wavetable source under the moment20 law: each output frame integrates the wavetable
// signal exactly over the frame's 32 sub-step intervals, prefilters the moments with the
// degree-7 B-spline, aligns them and returns them to the output rate, and runs the same chain
// in enclosure arithmetic so the sample comes with a proven bound. A frame works on copies of
// the source's state; the caller commits them only when the frame succeeds.
namespace synth_core::phase_reconstruction {

// The state of one moment source. Every block is allocated once, at creation; neither a
// frame nor `restart` allocates.
struct MomentPhaseSource {
    PhaseSource phase;
    MomentPrefilter prefilter; // the kernel reference and both rings
    std::unique_ptr<DecimatorBoundsState> bounds;
    std::unique_ptr<DenseAlignmentHistory> alignment; // present when asked for at creation

    // A source at `rate` from `phase` (both as `PhaseSource::create` takes them) with zeroed
    // rings, bound state and, when `dense_alignment`, a zeroed alignment history. Takes both
    // handles; allocation failure ends the program.
    static MomentPhaseSource create(float rate, double phase, PhasePlanHandle plan,
                                    PrefilterKernelHandle kernel, bool dense_alignment) noexcept;

    // Starts again from `phase` as a fresh source would, keeping rate, plan, kernel and
    // whether the history is kept.
    void restart(double phase) noexcept;
    // Checkpoint copy of a twin source's phase, rings, bound state and alignment history
    // (present on both or neither: "checkpoint alignment"); kernel and plans stay.
    void copy_state_from(const MomentPhaseSource& other) noexcept;
};

// Everything one successful frame produced, with the new states the caller commits.
struct ReconstructedFrame {
    bool has_alignment = false;
    DenseAlignmentHistory alignment;
    PhaseSourceState phase;
    PrefilteredBlock prefiltered; // its rings are the new prefilter rings
    ReturnFilterState return_filter;
    double y = 0.0;
    Enclosure target; // the decimator bound target [lower, upper]
    DecimatorBoundsState bounds;
    Enclosure output;    // [min(y, lower), max(y, upper)]
    double value = 0.0;  // y again
    double radius = 0.0; // the larger distance from y to an end of the target; 0 when both are y
    PhaseMixtureWork work;
};

// The work counters a frame's error carries (every variant but the two caller checks, which
// do no work).
PhaseMixtureWork work_of(const ReconstructionError& error) noexcept;

using GeometryHandle = PlanHandle<wavetable::reconstruction::WavetableGeometry>;

struct ReconstructedSource {
    MomentPhaseSource source;
    // The bank slot: the bound geometry, or why preparing the wavetable failed.
    std::variant<GeometryHandle, WavetablePreparationFailure> bank;
    MixtureBudget budget; // with its mode byte

    // One output frame. Reads `source` only; every failure ends the frame at once. Allocates
    // nothing; its copies (about 100 KB) live on the stack.
    static std::expected<ReconstructedFrame, ReconstructionError>
    render_block(const MomentPhaseSource& source, const SourceControls& controls,
                 const MixtureBudget& budget,
                 const wavetable::reconstruction::WavetableGeometry& geometry) noexcept;

    // Writes a successful frame's states into the source: phase-source state, both prefilter
    // rings, return-filter state, bound state and, when included, the alignment history.
    static void commit(MomentPhaseSource& source, const ReconstructedFrame& frame) noexcept;

    // The output check alone: the enclosure [min(y, lower), max(y, upper)] and the radius of y
    // about the target, or none when y, an end or the radius is not finite.
    struct Output {
        Enclosure enclosure;
        double radius = 0.0;
    };
    static std::optional<Output> check_output(double y, Enclosure target) noexcept;
};

} // namespace synth_core::phase_reconstruction
