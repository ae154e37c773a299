#pragma once

#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>

// The dense alignment of a moment source: holds back the last 28 prefiltered sub-steps of
// each frame, so the return path sees the 28 held ones followed by the frame's first four.
// A source with it plays 28 sub-steps later than one without.
namespace synth_core::phase_reconstruction {

using dsp_core::enclosure::Enclosure;

inline constexpr std::size_t ALIGNMENT_DELAY = 28;

// The enclosures and values of the last 28 sub-steps of the previous frame, oldest first.
// Zero at creation.
struct DenseAlignmentHistory {
    std::array<Enclosure, ALIGNMENT_DELAY> enclosures{};
    std::array<double, ALIGNMENT_DELAY> values{};

    bool operator==(const DenseAlignmentHistory&) const = default;
};

struct AlignedBlock {
    std::array<Enclosure, SUB_STEPS> enclosures{};
    std::array<double, SUB_STEPS> values{};
    DenseAlignmentHistory history;
};

// The first non-finite input: a value (Value) or an enclosure with a non-finite end
// (Bounds), at index 0..31. All values are checked before any enclosure.
struct AlignmentFailure {
    enum class Kind : uint8_t { Value = 0, Bounds = 1 };

    Kind kind = Kind::Value;
    uint64_t index = 0;

    bool operator==(const AlignmentFailure&) const = default;
};

struct DenseAlignment {
    static std::expected<AlignedBlock, AlignmentFailure>
    align(const DenseAlignmentHistory& history, std::span<const double, SUB_STEPS> values,
          std::span<const Enclosure, SUB_STEPS> enclosures) noexcept;

    // The frame's enclosure 4 + j, the j-th the new history keeps. 4 + j above 31 stops the
    // program.
    static Enclosure new_enclosure(std::span<const Enclosure, SUB_STEPS> enclosures,
                                   uint64_t j) noexcept;
};

} // namespace synth_core::phase_reconstruction
