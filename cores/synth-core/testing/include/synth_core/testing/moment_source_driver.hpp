#pragma once

#include "synth_core/proven/phase_reconstruction/source/reconstructed_source.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <variant>

// What the wavetable node's dispatcher does around each reconstructed frame, for the tests
// and benchmarks of the moment source until the node plays it: the bank slot, rate and
// control-word checks, the frequency clamp, the frame, commit on success, the binary32
// output and the running work totals.
namespace synth_core::testing {

struct MomentNodeError {
    struct WavetablePreparation {
        phase_reconstruction::WavetablePreparationFailure failure;
        bool operator==(const WavetablePreparation&) const = default;
    };
    struct Phase {
        phase_reconstruction::ReconstructionError error;
        bool operator==(const Phase&) const = default;
    };
    struct NonfiniteSample {
        double value = 0.0; // the frame's y
        bool operator==(const NonfiniteSample&) const = default;
    };

    std::variant<WavetablePreparation, Phase, NonfiniteSample> cause;
    bool operator==(const MomentNodeError&) const = default;
};

// The frame's work counters summed over frames, in the record's counter order, as u64.
struct MomentWorkTotals {
    std::array<uint64_t, 32> counters{};

    void add(const phase_reconstruction::PhaseMixtureWork& work) noexcept;
    uint64_t sum() const noexcept;
    bool operator==(const MomentWorkTotals&) const = default;
};

inline constexpr float MOMENT_OUTPUT_LIMIT = 1e6f;

class MomentSourceDriver {
public:
    explicit MomentSourceDriver(phase_reconstruction::ReconstructedSource source) noexcept
        : source_(std::move(source)) {}

    // One output frame with the node's frequency, level, position and phase modulation
    // (radians). The frequency is clamped to [-0.45 x rate, 0.45 x rate] in binary32.
    std::expected<float, MomentNodeError> render(float frequency, float level, float position,
                                                 double phase_modulation) noexcept;

    const phase_reconstruction::ReconstructedSource& source() const noexcept { return source_; }
    phase_reconstruction::ReconstructedSource& source() noexcept { return source_; }
    const MomentWorkTotals& totals() const noexcept { return totals_; }
    // The last successful frame's radius and target.
    double last_radius() const noexcept { return last_radius_; }
    dsp_core::enclosure::Enclosure last_target() const noexcept { return last_target_; }
    double last_y() const noexcept { return last_y_; }

private:
    phase_reconstruction::ReconstructedSource source_;
    MomentWorkTotals totals_;
    double last_radius_ = 0.0;
    double last_y_ = 0.0;
    dsp_core::enclosure::Enclosure last_target_;
};

} // namespace synth_core::testing
