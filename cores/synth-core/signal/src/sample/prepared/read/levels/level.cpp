/*
 * Reads a stereo sample at a fractional position and a playback rate, using shorter levels as the
 * rate rises. choose_level turns the rate into a level and a weight towards the next one, request
 * maps the base position and rate into that level's own frames, and the sinc reader computes the
 * value. read does this for one position, while read_lanes gathers four or eight requests into one
 * batch and runs a second batch only if some lane blends. Level 0 is the base and level k is
 * levels_[k - 1].
 */
#include "synth_core/signal/sample/prepared/read/levels/level.hpp"

#include "base_core/check.hpp"

#include <cmath>
#include <utility>

namespace synth_core::sample {

namespace {

using dsp_core::sample_sinc::SincReadRequest;
using dsp_core::sample_sinc::SincValue;

// Rounds to binary32 for certain. g++ 12's vectoriser may drop a binary64 -> binary32 ->
// binary64 round trip of a left/right pair (a blend would then use the unrounded reads); the
// empty asm makes the rounded value opaque to it.
float to_f32(double value) {
    float rounded = static_cast<float>(value);
#if defined(__x86_64__)
    asm("" : "+x"(rounded));
#endif
    return rounded;
}

StereoFrame rounded(const SincValue& value) {
    return {to_f32(value.left), to_f32(value.right)};
}

// (1 - w) a + w b per channel, in binary64 from the binary32 reads.
StereoFrame blended(StereoFrame a, StereoFrame b, double w) {
    return {static_cast<float>((1.0 - w) * static_cast<double>(a.left) +
                               w * static_cast<double>(b.left)),
            static_cast<float>((1.0 - w) * static_cast<double>(a.right) +
                               w * static_cast<double>(b.right))};
}

} // namespace

PreparedSample PreparedSample::create(dsp_core::memory::Shared<instrument::SampleData> base,
                                      SampleEdge edge, std::vector<SampleLevel> levels,
                                      const dsp_core::sample_sinc::SincReader& reader) {
    return PreparedSample(std::move(base), edge, std::move(levels), reader);
}

PreparedSample::PreparedSample(dsp_core::memory::Shared<instrument::SampleData> base,
                               SampleEdge edge, std::vector<SampleLevel> levels,
                               const dsp_core::sample_sinc::SincReader& reader)
    : base_(std::move(base)), levels_(std::move(levels)), reader_(reader), edge_(edge) {
    // The checks use the members because the base and levels arguments have been moved from by
    // now. At least one frame is required, as request divides by the length when it wraps and
    // subtracts one from it when it clamps.
    base_core::check(!base_.is_null() && !base_->left.empty() &&
                         base_->left.size() == base_->right.size(),
                     "prepared sample base holds equal channels of at least one frame");
    double previous = 1.0;
    for (const SampleLevel& level : levels_) {
        // Strictly rising factors keep the divisor hi - lo in choose_level above zero. A NaN
        // factor fails this comparison too.
        base_core::check(level.factor > previous,
                         "prepared sample level factors increase from above 1");
        base_core::check(!level.left.empty() && level.left.size() == level.right.size(),
                         "prepared sample levels hold equal channels of at least one frame");
        previous = level.factor;
    }
}

// Positions and rates come in base frames and are divided by the level's factor. Position 10 at
// rate 3 in a level of factor 4 becomes position 2.5 with step 0.75.
SincReadRequest PreparedSample::request(uint64_t level, double position,
                                        double rate) const noexcept {
    base_core::check(level <= levels_.size(), "prepared sample level index out of range");
    SincReadRequest read;
    double factor = 1.0;
    if (level == 0) {
        read.left = base_->left;
        read.right = base_->right;
    } else {
        const SampleLevel& chosen = levels_[level - 1];
        read.left = chosen.left;
        read.right = chosen.right;
        factor = chosen.factor;
    }
    // A NaN or infinite position reads from the start, which also keeps NaN out of the wrap and
    // clamp below.
    double x = std::isfinite(position) ? position / factor : 0.0;
    const auto length = static_cast<double>(read.left.size());
    if (edge_ == SampleEdge::Periodic) {
        if (!(x >= 0.0 && x < length)) {
            // fmod keeps the sign of x, so -1.5 in 5 frames stays -1.5 and then becomes 3.5.
            // Positions already in range skip this, as the remainder would be x itself.
            x = std::fmod(x, length);
            if (x < 0.0) {
                x += length;
            }
        }
    } else {
        // Without looping, a position before the start or after the end holds the first or last
        // frame.
        x = std::fmin(std::fmax(x, 0.0), length - 1.0);
    }
    const double quotient = rate / factor;
    read.position = x;
    // The step is capped at 2. With factors 2, 4 and 8, rate 20 uses the last level, where 20 / 8
    // = 2.5 is cut to 2.
    read.step = quotient < 2.0 ? quotient : 2.0; // 2 also for a NaN quotient
    return read;
}

StereoFrame PreparedSample::read_level(uint64_t level, double position,
                                       double rate) const noexcept {
    const SincReadRequest read = request(level, position, rate);
    return rounded(dsp_core::sample_sinc::read_at(reader_, read.left, read.right, read.position,
                                                  read.step, edge_ == SampleEdge::Periodic));
}

// Picks the level whose factor lies at or below the rate, and how far the rate has moved towards
// the next factor. With factors 2, 4 and 8, rate 3 gives level 1 and weight (3 - 2) / (4 - 2) =
// 0.5. Direction is dropped, and a non-finite rate counts as 0.
PreparedSample::LevelChoice PreparedSample::choose_level(double rate) const noexcept {
    LevelChoice choice;
    const double r = std::isfinite(rate) ? std::fabs(rate) : 0.0;
    choice.rate = r;
    // The binary exponent serves as a first guess without a search, as it fits factors that double
    // per level. Rates below 1 would give a negative exponent, so they take 0.
    const uint64_t k = r >= 1.0 ? static_cast<uint64_t>(std::ilogb(r)) : 0;
    const uint64_t n = levels_.size();
    if (k < n) {
        // Moves up one level when the factor at the guess is already reached, as with a first
        // factor of 1.9 and a rate of 1.95.
        choice.level = r >= levels_[k].factor ? k + 1 : k;
    } else {
        choice.level = n;
    }
    if (choice.level < n) {
        // The base has no entry in levels_, so its factor of 1 is written here. Rates below 1 give
        // a negative ratio, which the clamp turns into weight 0.
        const double lo = choice.level == 0 ? 1.0 : levels_[choice.level - 1].factor;
        const double hi = levels_[choice.level].factor;
        choice.weight = std::fmin(std::fmax((r - lo) / (hi - lo), 0.0), 1.0);
    }
    return choice;
}

StereoFrame PreparedSample::read(double position, double rate) const noexcept {
    const LevelChoice choice = choose_level(rate);
    const StereoFrame first = read_level(choice.level, position, choice.rate);
    if (choice.weight == 0.0) {
        return first;
    }
    // Both levels are read at the same base position and rate, each scaled by its own factor, so
    // the two values belong to the same point in the sample.
    return blended(first, read_level(choice.level + 1, position, choice.rate), choice.weight);
}

template <std::size_t N>
std::array<StereoFrame, N>
PreparedSample::read_lanes(const std::array<double, N>& positions,
                           const std::array<double, N>& rates) const noexcept {
    std::array<LevelChoice, N> choices;
    std::array<SincReadRequest, N> requests;
    bool any_blend = false;
    for (std::size_t k = 0; k < N; ++k) {
        choices[k] = choose_level(rates[k]);
        requests[k] = request(choices[k].level, positions[k], choices[k].rate);
        any_blend = any_blend || choices[k].weight != 0.0;
    }
    const bool periodic = edge_ == SampleEdge::Periodic;
    std::array<SincValue, N> values;
    if constexpr (N == 4) {
        dsp_core::sample_sinc::read_four(values, reader_, requests, periodic);
    } else {
        dsp_core::sample_sinc::read_batch(values, reader_, requests, periodic);
    }
    std::array<StereoFrame, N> frames;
    for (std::size_t k = 0; k < N; ++k) {
        // The first reads are rounded and kept here because a second batch overwrites values.
        frames[k] = rounded(values[k]);
    }
    if (!any_blend) {
        return frames;
    }
    // Lanes between two levels read the next one; the others repeat their first read.
    for (std::size_t k = 0; k < N; ++k) {
        // A lane of weight 0 may already be at the last level, so asking for the next one could
        // fail the range check in request.
        if (choices[k].weight != 0.0) {
            requests[k] = request(choices[k].level + 1, positions[k], choices[k].rate);
        }
    }
    if constexpr (N == 4) {
        dsp_core::sample_sinc::read_four(values, reader_, requests, periodic);
    } else {
        dsp_core::sample_sinc::read_batch(values, reader_, requests, periodic);
    }
    for (std::size_t k = 0; k < N; ++k) {
        if (choices[k].weight != 0.0) {
            // The other lanes keep their first frame, as read does when the weight is 0.
            frames[k] = blended(frames[k], rounded(values[k]), choices[k].weight);
        }
    }
    return frames;
}

std::array<StereoFrame, 4>
PreparedSample::read_four(const std::array<double, 4>& positions,
                          const std::array<double, 4>& rates) const noexcept {
    return read_lanes<4>(positions, rates);
}

std::array<StereoFrame, 8>
PreparedSample::read_eight(const std::array<double, 8>& positions,
                           const std::array<double, 8>& rates) const noexcept {
    return read_lanes<8>(positions, rates);
}

} // namespace synth_core::sample
