#pragma once

#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>

// The return path run in enclosure arithmetic: the same four halfband stages and final
// low-pass as the point path, over enclosures of the 32 sub-step samples and an enclosure
// copy of the filter history, every operation rounded outward. Its output bounds the exact
// output of the chain for every input inside the given enclosures.
namespace synth_core::phase_reconstruction {

using dsp_core::enclosure::Enclosure;

struct HalfbandBoundsStage {
    std::array<Enclosure, 128> even{}; // 64 entries, entry s at s and s + 64
    std::array<Enclosure, 32> odd{};
    uint64_t position = 0; // the slot of the newest even entry

    bool operator==(const HalfbandBoundsStage&) const = default;
};

struct FinalBoundsRing {
    std::array<Enclosure, 512> entries{}; // 256 entries, entry s at s and s + 256
    uint64_t position = 0;                // the slot of the newest entry

    bool operator==(const FinalBoundsRing&) const = default;
};

// One per reconstructed source, created zero-filled (on the heap: it is about 18 KB). A
// trivially copyable value, so a frame can run on a copy and commit it.
struct DecimatorBoundsState {
    std::array<HalfbandBoundsStage, 4> stages{};
    FinalBoundsRing final_ring;

    bool operator==(const DecimatorBoundsState&) const = default;
};

struct DecimatorBounds {
    // The output enclosure of one frame from its 32 sample enclosures, in time order, with the
    // plan's taps; the three widest halfband stages use the AVX2 packed kernel when the plan's
    // flag is set (same bits either way). The first non-finite input, stage output or output
    // fails with `Return` {stage, lane}, lanes counted from the oldest output. Changes only
    // `state`, which is partly updated on a failure; allocates nothing.
    static std::expected<Enclosure, DecimatorBoundsFailure>
    target(DecimatorBoundsState& state, const PhaseSourcePlan& plan,
           std::span<const Enclosure, SUB_STEPS> input) noexcept;
};

} // namespace synth_core::phase_reconstruction
