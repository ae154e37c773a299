/*
 * Reduces a block of 32 samples to one output through four halving stages (32 to 16, 8, 4, 2) and
 * a final symmetric filter over a longer history. Each stage keeps its own rings of even and odd
 * samples, and the final filter keeps a history ring, so blocks must be passed in time order with
 * the same state. The plan supplies the taps and the kernel tier. One entry point runs straight
 * through, while the other tests the input and each stage's result and reports the first
 * non-finite lane.
 */
#include "synth_core/proven/phase_reconstruction/decimator/return_filter.hpp"

#include "synth_core/proven/phase_reconstruction/decimator/kernel/halfband.hpp"

#include "kernel/x86.hpp"

#include "base_core/arith.hpp"

#include <cmath>
#include <type_traits>

namespace synth_core::phase_reconstruction {

static_assert(std::is_trivially_copyable_v<ReturnFilterState>);
// The size adds up as four stages of 128 + 32 doubles and an 8-byte position (1288 bytes each,
// 5152 together), plus 512 history doubles and an 8-byte index (4104).
static_assert(sizeof(ReturnFilterState) == 9256, "the return filter state is 9256 bytes");

namespace {

// Which kernel a stage with COUNT outputs runs for the decimator tier: stage 3 (4 outputs)
// has no AVX-512 form, stage 4 (2 outputs) only the portable one.
template <std::size_t COUNT> KernelTier stage_tier(KernelTier tier) noexcept {
    if constexpr (COUNT == 2) {
        return KernelTier::Portable;
    } else if constexpr (COUNT == 4) {
        return tier == KernelTier::Portable ? KernelTier::Portable : KernelTier::Avx;
    } else {
        return tier;
    }
}

template <std::size_t COUNT>
std::array<double, COUNT> run_stage(HalfbandStageState& stage, const PhaseSourcePlan& plan,
                                    std::span<const double, 2 * COUNT> input) noexcept {
    // The position is the slot of the newest pair, so the new pairs go to the slots after it.
    const uint64_t c = stage.position;
    for (std::size_t i = 0; i < COUNT; ++i) {
        const uint64_t slot = (c + 1 + i) % 64;
        // Stored samples are read again by later blocks, so the finite_or fallback of 0.0 is
        // applied before the write rather than at the read.
        const double even = base_core::finite_or(input[2 * i], 0.0);
        stage.even[slot] = even;
        // The second copy, 64 slots on, lets a window that crosses the ring's end be read as one
        // contiguous run.
        stage.even[slot + 64] = even;
        stage.odd[(c + 1 + i) % 32] = base_core::finite_or(input[2 * i + 1], 0.0);
    }
    stage.position = (c + COUNT) % 64;

    // The odd value of the pair written 16 pairs before each output's pair.
    std::array<double, COUNT> odd{};
    for (std::size_t i = 0; i < COUNT; ++i) {
        // Pair i went to slot c + 1 + i, and 16 slots earlier is c + 17 + i modulo 32. Even with
        // 16 outputs the writes cover c + 1 to c + 16 and these reads c + 17 to c + 32, so no
        // needed value has been overwritten.
        odd[i] = stage.odd[(c + 17 + i) % 32];
    }
    // The window ends at the second copy of the newest even sample. With 16 outputs and position 0
    // it spans slots 18 to 64, and with position 63 slots 81 to 127, so it stays inside the 128
    // entries.
    const std::span<const double, COUNT + 31> window(
        &stage.even[stage.position + 64 - (COUNT + 30)], COUNT + 31);

    std::array<double, COUNT> out{};
    switch (stage_tier<COUNT>(plan.decimator_tier)) {
    case KernelTier::Avx512:
        // The compile-time test keeps a vector kernel from being instantiated for a count that is
        // not a multiple of its lane width.
        if constexpr (COUNT % 8 == 0) {
            x86::halfband_outputs_avx512(window.data(), odd.data(), plan.halfband_taps.data(),
                                         out.data(), COUNT);
            return out;
        }
        break;
    case KernelTier::Avx:
        if constexpr (COUNT % 4 == 0) {
            x86::halfband_outputs_avx(window.data(), odd.data(), plan.halfband_taps.data(),
                                      out.data(), COUNT);
            return out;
        }
        break;
    case KernelTier::Portable:
        break;
    }
    for (std::size_t i = 0; i < COUNT; ++i) {
        out[i] = halfband::output_at<COUNT>(window, odd, plan.halfband_taps, i);
    }
    return out;
}

// The index of the first non-finite value, or the size when all are finite.
std::size_t first_nonfinite(std::span<const double> values) noexcept {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) {
            return i;
        }
    }
    return values.size();
}

} // namespace

std::array<double, 16> ReturnFilter::halfband1(HalfbandStageState& stage,
                                               const PhaseSourcePlan& plan,
                                               std::span<const double, 32> input) noexcept {
    return run_stage<16>(stage, plan, input);
}

std::array<double, 8> ReturnFilter::halfband2(HalfbandStageState& stage,
                                              const PhaseSourcePlan& plan,
                                              std::span<const double, 16> input) noexcept {
    return run_stage<8>(stage, plan, input);
}

std::array<double, 4> ReturnFilter::halfband3(HalfbandStageState& stage,
                                              const PhaseSourcePlan& plan,
                                              std::span<const double, 8> input) noexcept {
    return run_stage<4>(stage, plan, input);
}

std::array<double, 2> ReturnFilter::halfband4(HalfbandStageState& stage,
                                              const PhaseSourcePlan& plan,
                                              std::span<const double, 4> input) noexcept {
    return run_stage<2>(stage, plan, input);
}

// Appends two samples, b being the newer, and returns a view into the state rather than a copy.
// The next push on the same state changes what the view shows, so use it first.
std::span<const double, FINAL_WINDOW> ReturnFilter::push(ReturnFilterState& state, double a,
                                                         double b) noexcept {
    const uint64_t first = (state.index + 1) % 256;
    const uint64_t second = (state.index + 2) % 256;
    state.history[first] = state.history[first + 256] = base_core::finite_or(a, 0.0);
    state.history[second] = state.history[second + 256] = base_core::finite_or(b, 0.0);
    state.index = second;
    // The window ends at slot index + 256, the second copy of b. From index 254, a goes to slot
    // 255 and b to slot 0, and the window then runs from slot 128 to slot 256.
    return std::span<const double, FINAL_WINDOW>(&state.history[state.index + 128], FINAL_WINDOW);
}

double ReturnFilter::final_return(KernelTier tier, const std::array<double, FINAL_TAPS>& taps,
                                  std::span<const double, FINAL_WINDOW> window) noexcept {
    std::array<double, 64> products{};
    switch (tier) {
    case KernelTier::Avx512:
        x86::final_products_avx512(taps.data(), window.data(), products.data());
        break;
    case KernelTier::Avx:
        x86::final_products_avx(taps.data(), window.data(), products.data());
        break;
    case KernelTier::Portable:
        for (std::size_t k = 0; k < 64; ++k) {
            products[k] = taps[k] * (window[k] + window[128 - k]);
        }
        break;
    }
    // The products are summed one by one in tap order for each tier, since floating-point addition
    // depends on order. The unpaired centre tap is added last.
    double sum = 0.0;
    for (const double product : products) {
        sum += product;
    }
    return taps[64] * window[64] + sum;
}

double ReturnFilter::run(ReturnFilterState& state, const PhaseSourcePlan& plan,
                         std::span<const double, SUB_STEPS> block) noexcept {
    const auto first = halfband1(state.stages[0], plan, block);
    const auto second = halfband2(state.stages[1], plan, first);
    const auto third = halfband3(state.stages[2], plan, second);
    const auto fourth = halfband4(state.stages[3], plan, third);
    return final_return(plan.decimator_tier, plan.final_taps, push(state, fourth[0], fourth[1]));
}

// The input is tested before any stage writes, so an Input failure leaves the state as it was.
// After a later failure the stages that already ran have advanced; a Halfband2 failure, for
// example, has moved stages 0 and 1 but not 2, 3 or the history.
std::expected<double, PhaseReturnFailure>
ReturnFilter::run_checked(ReturnFilterState& state, const PhaseSourcePlan& plan,
                          std::span<const double, SUB_STEPS> block) noexcept {
    const auto failed = [](std::span<const double> values, PhaseReturnStage stage,
                           PhaseReturnFailure& failure) {
        const std::size_t lane = first_nonfinite(values);
        // This is filled in on success too, with the lane equal to the size, but callers read it
        // just when the test reports a failure.
        failure = {stage, lane};
        return lane < values.size();
    };
    PhaseReturnFailure failure;
    if (failed(block, PhaseReturnStage::Input, failure)) {
        return std::unexpected(failure);
    }
    const auto first = halfband1(state.stages[0], plan, block);
    if (failed(first, PhaseReturnStage::Halfband1, failure)) {
        return std::unexpected(failure);
    }
    const auto second = halfband2(state.stages[1], plan, first);
    if (failed(second, PhaseReturnStage::Halfband2, failure)) {
        return std::unexpected(failure);
    }
    const auto third = halfband3(state.stages[2], plan, second);
    if (failed(third, PhaseReturnStage::Halfband3, failure)) {
        return std::unexpected(failure);
    }
    const auto fourth = halfband4(state.stages[3], plan, third);
    if (failed(fourth, PhaseReturnStage::Halfband4, failure)) {
        return std::unexpected(failure);
    }
    const double output =
        final_return(plan.decimator_tier, plan.final_taps, push(state, fourth[0], fourth[1]));
    if (!std::isfinite(output)) {
        return std::unexpected(PhaseReturnFailure{PhaseReturnStage::FinalReturn, 0});
    }
    return output;
}

} // namespace synth_core::phase_reconstruction
