#include "synth_core/proven/phase_reconstruction/decimator/bounds/target.hpp"

#include "dsp_core/proof/enclosure/packed.hpp"

#include <type_traits>

namespace synth_core::phase_reconstruction {

static_assert(std::is_trivially_copyable_v<DecimatorBoundsState>);

namespace {

namespace packed = dsp_core::enclosure::packed;
using dsp_core::enclosure::scale_by_point;

constexpr double HALFBAND_CENTRE = 0.5;

std::unexpected<DecimatorBoundsFailure> failure(PhaseReturnStage stage, uint64_t lane) noexcept {
    return std::unexpected(
        DecimatorBoundsFailure{DecimatorBoundsFailure::Return{PhaseReturnFailure{stage, lane}}});
}

// The index of the first enclosure with a non-finite end, or the size when none has one.
std::size_t first_nonfinite(std::span<const Enclosure> values) noexcept {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i].is_finite()) {
            return i;
        }
    }
    return values.size();
}

// Pushes COUNT even and COUNT odd samples (interleaved in `input`) and gives the stage's
// COUNT outputs, oldest first.
template <std::size_t COUNT>
std::array<Enclosure, COUNT> run_stage(HalfbandBoundsStage& stage, const PhaseSourcePlan& plan,
                                       std::span<const Enclosure, 2 * COUNT> input) noexcept {
    const uint64_t p = stage.position;
    for (std::size_t n = 0; n < COUNT; ++n) {
        const uint64_t slot = (p + 1 + n) % 64;
        stage.even[slot] = input[2 * n];
        stage.even[slot + 64] = input[2 * n];
        stage.odd[(p + 1 + n) % 32] = input[2 * n + 1];
    }
    const uint64_t position = (p + COUNT) % 64;
    stage.position = position;

    // Output k (c = COUNT - 1 - k) reads the even samples of ages c + j and c + 31 - j: for
    // tap j the outputs' left operands are one run of slots ending at age j, the right ones
    // one run ending at age 31 - j.
    const auto run_ending_at_age = [&](uint64_t age) {
        const uint64_t first = (position + 64 - age - (COUNT - 1)) % 64;
        return std::span<const Enclosure>(&stage.even[first], COUNT);
    };
    std::array<Enclosure, COUNT> out;
    out.fill(Enclosure{0.0, 0.0});
    const bool avx2 = COUNT > 2 && plan.avx2_flag != 0;
    std::array<const Enclosure*, HALFBAND_TAPS> lefts;
    std::array<const Enclosure*, HALFBAND_TAPS> rights;
    for (std::size_t j = 0; j < HALFBAND_TAPS; ++j) {
        lefts[j] = run_ending_at_age(j).data();
        rights[j] = run_ending_at_age(31 - j).data();
    }
    // The taps in order, each block of outputs in registers throughout.
    packed::symmetric_accumulate_terms(avx2, plan.halfband_taps, lefts, rights, out);
    for (std::size_t k = 0; k < COUNT; ++k) {
        const uint64_t c = COUNT - 1 - k;
        const Enclosure odd = stage.odd[(position + 64 - c - 16) % 32];
        out[k] = Enclosure::add_zero_exact(out[k], scale_by_point(HALFBAND_CENTRE, odd));
    }
    return out;
}

Enclosure final_return(FinalBoundsRing& ring, const PhaseSourcePlan& plan, Enclosure older,
                       Enclosure newer) noexcept {
    const uint64_t first = (ring.position + 1) % 256;
    const uint64_t second = (ring.position + 2) % 256;
    ring.entries[first] = ring.entries[first + 256] = older;
    ring.entries[second] = ring.entries[second + 256] = newer;
    ring.position = second;
    // entry(age a) is slot position + 256 - a of the doubled ring.
    const auto entry = [&](uint64_t age) { return ring.entries[ring.position + 256 - age]; };
    Enclosure sum{0.0, 0.0};
    for (uint64_t i = 0; i < 64; ++i) {
        const double r = plan.final_taps[i];
        if (r == 0.0) {
            continue;
        }
        const Enclosure pair = Enclosure::add_zero_exact(entry(i), entry(128 - i));
        sum = Enclosure::add_zero_exact(sum, scale_by_point(r, pair));
    }
    if (plan.final_taps[64] != 0.0) {
        sum = Enclosure::add_zero_exact(sum, scale_by_point(plan.final_taps[64], entry(64)));
    }
    return sum;
}

} // namespace

std::expected<Enclosure, DecimatorBoundsFailure>
DecimatorBounds::target(DecimatorBoundsState& state, const PhaseSourcePlan& plan,
                        std::span<const Enclosure, SUB_STEPS> input) noexcept {
    if (const std::size_t lane = first_nonfinite(input); lane < input.size()) {
        return failure(PhaseReturnStage::Input, lane);
    }
    const auto first = run_stage<16>(state.stages[0], plan, input);
    if (const std::size_t lane = first_nonfinite(first); lane < first.size()) {
        return failure(PhaseReturnStage::Halfband1, lane);
    }
    const auto second = run_stage<8>(state.stages[1], plan, std::span<const Enclosure, 16>(first));
    if (const std::size_t lane = first_nonfinite(second); lane < second.size()) {
        return failure(PhaseReturnStage::Halfband2, lane);
    }
    const auto third = run_stage<4>(state.stages[2], plan, std::span<const Enclosure, 8>(second));
    if (const std::size_t lane = first_nonfinite(third); lane < third.size()) {
        return failure(PhaseReturnStage::Halfband3, lane);
    }
    const auto fourth = run_stage<2>(state.stages[3], plan, std::span<const Enclosure, 4>(third));
    if (const std::size_t lane = first_nonfinite(fourth); lane < fourth.size()) {
        return failure(PhaseReturnStage::Halfband4, lane);
    }
    const Enclosure output = final_return(state.final_ring, plan, fourth[0], fourth[1]);
    if (!output.is_finite()) {
        return failure(PhaseReturnStage::FinalReturn, 0);
    }
    return output;
}

} // namespace synth_core::phase_reconstruction
