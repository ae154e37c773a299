#pragma once

#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>

// The return path of a phase source from 32 sub-steps per frame to one output sample: four
// halfband stages (32 -> 16 -> 8 -> 4 -> 2), a return history at twice the output rate and a
// 129-tap final low-pass. Every ring is stored twice so each filter window is one run.
namespace synth_core::phase_reconstruction {

struct HalfbandStageState {
    std::array<double, 128> even{}; // 64 entries, entry i at i and i + 64
    std::array<double, 32> odd{};
    uint64_t position = 0; // the slot of the newest even entry

    bool operator==(const HalfbandStageState&) const = default;
};

// One per phase source; trivially copyable, so a frame can run on a copy and commit it.
struct ReturnFilterState {
    std::array<HalfbandStageState, 4> stages{};
    std::array<double, 512> history{}; // 256 entries, entry i at i and i + 256
    uint64_t index = 0;                // the slot of the newest history entry

    bool operator==(const ReturnFilterState&) const = default;
};

inline constexpr std::size_t FINAL_WINDOW = 129;

struct ReturnFilter {
    // The four stages, each through the kernel of the plan's decimator tier (stage 3 has no
    // AVX-512 form and stage 4 only the portable one). A non-finite input is stored as 0.
    static std::array<double, 16> halfband1(HalfbandStageState& stage, const PhaseSourcePlan& plan,
                                            std::span<const double, 32> input) noexcept;
    static std::array<double, 8> halfband2(HalfbandStageState& stage, const PhaseSourcePlan& plan,
                                           std::span<const double, 16> input) noexcept;
    static std::array<double, 4> halfband3(HalfbandStageState& stage, const PhaseSourcePlan& plan,
                                           std::span<const double, 8> input) noexcept;
    static std::array<double, 2> halfband4(HalfbandStageState& stage, const PhaseSourcePlan& plan,
                                           std::span<const double, 4> input) noexcept;

    // Pushes a then b into the return history (a non-finite value as 0) and gives the window
    // of the 129 newest entries, oldest first.
    static std::span<const double, FINAL_WINDOW> push(ReturnFilterState& state, double a,
                                                      double b) noexcept;

    // c_64 x w_64 + S, where S sums c_k x (w_k + w_128-k) from 0.0 in ascending k. The
    // vector tiers form the 64 products in vectors and add them in the same order.
    static double final_return(KernelTier tier, const std::array<double, FINAL_TAPS>& taps,
                               std::span<const double, FINAL_WINDOW> window) noexcept;

    // The whole path for one block: never fails (the output is returned as it comes).
    static double run(ReturnFilterState& state, const PhaseSourcePlan& plan,
                      std::span<const double, SUB_STEPS> block) noexcept;

    // The same path stopping at the first non-finite value: in the block (Input), in a
    // stage's output (Halfband1..4) or in the output (FinalReturn, lane 0). The state is left
    // partly updated on a failure.
    static std::expected<double, PhaseReturnFailure>
    run_checked(ReturnFilterState& state, const PhaseSourcePlan& plan,
                std::span<const double, SUB_STEPS> block) noexcept;
};

} // namespace synth_core::phase_reconstruction
