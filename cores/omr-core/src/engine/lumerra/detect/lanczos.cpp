/*
 * Resizes an 8-bit grey image with a three-lobed Lanczos filter, handled as two one-dimensional
 * passes. A table of input positions and weights is built for each axis first; then rows are
 * filtered to the new width, and the filtered rows are combined into the output rows. Values
 * between the passes stay in float, so rounding and clamping happen once, at the very end.
 */
#include "omr_core/engine/lumerra/detect/lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace omr_core::lumerra::detect {
namespace {

constexpr double RADIUS = 3.0;

double lanczos3(double x) {
    x = std::fabs(x);
    // The formula below would divide 0 by 0 here; 1 is its limit.
    if (x == 0.0) {
        return 1.0;
    }
    if (x >= RADIUS) {
        return 0.0;
    }
    const double px = std::numbers::pi * x;
    return RADIUS * std::sin(px) * std::sin(px / RADIUS) / (px * px);
}

// The filter along one axis: for every output position its first input and its normalised
// weights (`stride` slots each, the unused ones 0).
struct AxisFilter {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<float> weights;
    size_t stride = 0;
};

AxisFilter axis_filter(uint32_t in, uint32_t out) {
    // Input pixels per output pixel, above 1 when shrinking.
    const double ratio = static_cast<double>(in) / out;
    // Shrinking stretches the filter so that it averages all the input it skips over, which
    // prevents aliasing; enlarging keeps its natural width. From 100 to 50 pixels the ratio is 2
    // and the support 6; from 50 to 100 the support stays 3.
    const double widen = std::max(1.0, ratio);
    const double support = RADIUS * widen;
    AxisFilter filter;
    // Rounding both ends of the window outwards can add a pixel beyond the rounded-up width, so
    // the slots leave room for it: a support of 6 gives 14.
    filter.stride = static_cast<size_t>(std::ceil(2.0 * support)) + 2;
    filter.first.resize(out);
    filter.count.resize(out);
    filter.weights.assign(filter.stride * out, 0.0f);
    std::vector<double> raw(filter.stride);
    for (uint32_t o = 0; o < out; ++o) {
        // Pixel j covers [j, j + 1) on both axes; the output's centre lies at (o + 0.5) * ratio.
        const double centre = (o + 0.5) * ratio;
        // The window is cut at the image's edges. Going from 100 to 50, output 0 has its centre at
        // 1 and uses inputs 0 to 6, while output 10 has its centre at 21 and uses inputs 15 to 26.
        const auto lo = static_cast<int64_t>(std::max(0.0, std::floor(centre - support)));
        const auto hi = static_cast<int64_t>(std::min<double>(in, std::ceil(centre + support)));
        const size_t count =
            std::min(static_cast<size_t>(std::max<int64_t>(hi - lo, 0)), filter.stride);
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i) {
            // The half moves from a pixel's left edge to its centre, and dividing by the widening
            // maps the distance back to the filter's own scale.
            raw[i] = lanczos3((static_cast<double>(lo) + i + 0.5 - centre) / widen);
            sum += raw[i];
        }
        float* weights = filter.weights.data() + o * filter.stride;
        if (count == 0 || sum == 0.0) {
            // Not reached for sizes of at least 1; the nearest input keeps the result defined.
            filter.first[o] = std::min(static_cast<uint32_t>(centre), in - 1);
            filter.count[o] = 1;
            weights[0] = 1.0f;
            continue;
        }
        filter.first[o] = static_cast<uint32_t>(lo);
        filter.count[o] = static_cast<uint32_t>(count);
        for (size_t i = 0; i < count; ++i) {
            // Weights that sum to 1 keep a flat area at its grey level, even at the edges where
            // part of the window is missing.
            weights[i] = static_cast<float>(raw[i] / sum);
        }
    }
    return filter;
}

uint8_t to_grey(float value) {
    // The filter's negative lobes can push a sum below 0 or above 255 near sharp edges. Clamping
    // has to come before the cast, which would otherwise wrap the value.
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
}

} // namespace

std::vector<uint8_t> resize_lanczos3(std::span<const uint8_t> grey, uint32_t width, uint32_t height,
                                     uint32_t new_width, uint32_t new_height) {
    // The source must hold at least width times height pixels, since the loops index it unchecked.
    const AxisFilter across = axis_filter(width, new_width);
    const AxisFilter down = axis_filter(height, new_height);

    // Rows first: every input row filtered to the new width.
    std::vector<float> rows(size_t{height} * new_width);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = grey.data() + size_t{y} * width;
        float* out = rows.data() + size_t{y} * new_width;
        for (uint32_t x = 0; x < new_width; ++x) {
            const float* weights = across.weights.data() + x * across.stride;
            // Points at the first input pixel of this output's window; the weights line up with
            // the pixels from there on.
            const uint8_t* taps = in + across.first[x];
            float sum = 0.0f;
            for (uint32_t i = 0; i < across.count[x]; ++i) {
                sum += weights[i] * static_cast<float>(taps[i]);
            }
            out[x] = sum;
        }
    }

    // Then columns: every output row a weighted sum of filtered rows.
    std::vector<uint8_t> result(size_t{new_height} * new_width);
    std::vector<float> sum(new_width);
    for (uint32_t y = 0; y < new_height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const float* weights = down.weights.data() + y * down.stride;
        // Adding whole rows one after another walks memory in order, which suits the cache better
        // than gathering each output pixel down a column.
        for (uint32_t i = 0; i < down.count[y]; ++i) {
            const float weight = weights[i];
            const float* row = rows.data() + size_t{down.first[y] + i} * new_width;
            for (uint32_t x = 0; x < new_width; ++x) {
                sum[x] += weight * row[x];
            }
        }
        uint8_t* out = result.data() + size_t{y} * new_width;
        for (uint32_t x = 0; x < new_width; ++x) {
            out[x] = to_grey(sum[x]);
        }
    }
    return result;
}

} // namespace omr_core::lumerra::detect
