/*
 * Builds a chain of ever shorter copies of a stereo sample for reads at higher rates.
 * reduce_levels filters the base into the first level and each level into the next until one frame
 * is left, and prepare_sample hands base and levels to PreparedSample. halve_level does the work
 * for one channel, with frame_at supplying frames past the ends and balanced_sum as one of two
 * orders of addition.
 */
#include "synth_core/signal/sample/prepared/levels/reduction.hpp"

#include "fx_core/oversample/kernels.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace synth_core::sample {

namespace reduction_detail {

static_assert(REDUCTION_TAPS == fx_core::oversample::DECIMATOR_TAPS);
constexpr int64_t CENTRE = fx_core::oversample::DECIMATOR_CENTRE;

// The frame at `index` of a level of `n` frames, the edge applied beyond its ends.
float frame_at(std::span<const float> level, int64_t index, SampleEdge edge) noexcept {
    const auto n = static_cast<int64_t>(level.size());
    if (index >= 0 && index < n) {
        return level[static_cast<std::size_t>(index)];
    }
    if (edge == SampleEdge::Periodic) {
        // The remainder keeps the sign of index: -1 in 5 frames gives -1, and adding 5 makes it
        // frame 4. The level must not be empty, since n is the divisor.
        const int64_t wrapped = index % n;
        return level[static_cast<std::size_t>(wrapped < 0 ? wrapped + n : wrapped)];
    }
    return level[index < 0 ? 0 : static_cast<std::size_t>(n - 1)];
}

// Adds neighbours in rounds, in place: five products become ab, cd, e, then abcd, e, then the
// total. Slot i is written only once slots 2i and 2i + 1 are read, and later pairs lie further up.
// The array is left overwritten.
double balanced_sum(std::array<double, REDUCTION_TAPS>& products) noexcept {
    std::size_t count = products.size();
    while (count > 1) {
        const std::size_t pairs = count / 2;
        for (std::size_t i = 0; i < pairs; ++i) {
            products[i] = products[2 * i] + products[2 * i + 1];
        }
        if (count % 2 != 0) {
            products[pairs] = products[count - 1];
        }
        count = pairs + count % 2;
    }
    return products[0];
}

} // namespace reduction_detail

std::vector<float> halve_level(std::span<const float> level, SampleEdge edge,
                               SampleReduction reduction) {
    using reduction_detail::CENTRE;
    static const std::array<float, REDUCTION_TAPS> taps = fx_core::oversample::decimator_kernel();
    const std::size_t n = level.size();
    std::vector<float> halved((n + 1) / 2);
    std::array<double, REDUCTION_TAPS> products{};
    for (std::size_t j = 0; j < halved.size(); ++j) {
        // Tap CENTRE falls on frame 2j, which keeps output frame j aligned with the source.
        const int64_t first = 2 * static_cast<int64_t>(j) - CENTRE;
        const bool inside =
            first >= 0 && first + static_cast<int64_t>(REDUCTION_TAPS) <= static_cast<int64_t>(n);
        for (std::size_t i = 0; i < REDUCTION_TAPS; ++i) {
            const int64_t index = first + static_cast<int64_t>(i);
            const float x = inside ? level[static_cast<std::size_t>(index)]
                                   : reduction_detail::frame_at(level, index, edge);
            // Two 24-bit mantissas multiply exactly in binary64, so the order of the additions
            // below can change the final bits.
            products[i] = static_cast<double>(taps[i]) * static_cast<double>(x);
        }
        double sum = 0.0;
        if (reduction == SampleReduction::BalancedF64) {
            sum = reduction_detail::balanced_sum(products);
        } else {
            for (const double product : products) {
                sum += product;
            }
        }
        halved[j] = static_cast<float>(sum);
    }
    return halved;
}

std::vector<SampleLevel> reduce_levels(const instrument::SampleData& base, SampleEdge edge,
                                       SampleReduction reduction) {
    std::vector<SampleLevel> levels;
    const bool same = base.left == base.right;
    std::span<const float> left = base.left;
    std::span<const float> right = base.right;
    double factor = 1.0;
    while (left.size() > 1) {
        SampleLevel level;
        level.left = halve_level(left, edge, reduction);
        level.right = same ? level.left : halve_level(right, edge, reduction);
        factor *= 2.0;
        level.factor = factor;
        levels.push_back(std::move(level));
        // The views must point into the stored level, as the local one has been moved from. Five
        // frames give levels of 3, 2 and 1 frames with factors 2, 4 and 8; a single frame gives
        // none.
        left = levels.back().left;
        right = levels.back().right;
    }
    return levels;
}

PreparedSample prepare_sample(dsp_core::memory::Shared<instrument::SampleData> base,
                              SampleEdge edge, SampleReduction reduction) {
    std::vector<SampleLevel> levels = reduce_levels(*base, edge, reduction);
    return PreparedSample::create(std::move(base), edge, std::move(levels));
}

} // namespace synth_core::sample
