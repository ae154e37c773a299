/*
 * Bounds what a wavetable read can return when phase, position and frequency are known only as
 * ranges. The frequency range is turned into magnitudes and split over the mip bands; a band it
 * touches asks mip_enclosure for its own mip and the next one and blends the two by frequency.
 * mip_enclosure works the same way across frames, by position. The pieces are joined into one
 * hull, and nullopt is returned when no finite hull covers the whole range. The view's divisors,
 * grid and hulls must run in step, one entry per mip.
 */
#include "synth_core/proven/wavetable/reconstruction/reads/enclosure.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::wavetable::reconstruction {

namespace {

// The hull of two enclosures; a NaN bound yields to the other side's value.
Enclosure join(Enclosure a, Enclosure b) noexcept {
    const double lower = std::isnan(a.lower) ? b.lower : (b.lower < a.lower ? b.lower : a.lower);
    const double upper = std::isnan(a.upper) ? b.upper : (b.upper > a.upper ? b.upper : a.upper);
    return {lower, upper};
}

// v + w x (next - v): the linear blend of two reads with weight enclosure w.
Enclosure blend(Enclosure v, Enclosure w, Enclosure next) noexcept {
    // v enters twice, so the result can be wider than the hull of both reads: v = next = [0, 1]
    // with w = [0, 1] gives [-1, 2]. It still contains the true blend.
    return Enclosure::add(v, Enclosure::mul(w, Enclosure::sub(next, v)));
}

// |[f0, f1]|.
Enclosure magnitude_range(double f0, double f1) noexcept {
    if (f0 >= 0.0) {
        return {f0, f1};
    }
    if (f1 <= 0.0) {
        return {-f1, -f0};
    }
    // The range straddles zero, so the smallest magnitude is 0: [-3, 2] becomes [0, 3]. The bounds
    // must arrive ordered, f0 <= f1.
    return {0.0, std::max(-f0, f1)};
}

} // namespace

MipEnclosure WavetableReadView::mip_enclosure(uint64_t m, double p0, double p1, double q0,
                                              double q1) const noexcept {
    base_core::check(m < grid.size() && m < hulls.size(),
                     "wavetable read of a mip beyond the view");
    const dsp_core::periodic::FrameGrid& frames = grid[m];
    const std::vector<Enclosure>& frame_hulls = hulls[m];
    const uint64_t count = frames.size();
    base_core::check(frame_hulls.size() >= count, "wavetable view lacks a frame hull");
    const double last = static_cast<double>(count) - 1.0;

    const Enclosure position = Enclosure::clamp_to({q0, q1}, {0.0, 1.0});
    const Enclosure scaled =
        Enclosure::clamp_to(Enclosure::mul(position, {last, last}), {0.0, last});
    const auto read = [&](uint64_t frame) {
        return dsp_core::periodic::grid::cell_hull_or(frames, frame, p0, p1, frame_hulls[frame]);
    };

    MipEnclosure result;
    for (uint64_t i = 0; i < count; ++i) {
        const auto index = static_cast<double>(i);
        // Cuts the scaled position to the stretch between frame i and i + 1. With 5 frames and
        // position [0.3, 0.6], scaled is about [1.2, 2.4]: frame 1 gets [1.2, 2] with weight [0.2,
        // 1], frame 2 gets [2, 2.4] with weight [0, 0.4], and the others come out with lo > hi.
        const double lo = std::max(scaled.lower, index);
        const double hi = std::min({scaled.upper, index + 1.0, last});
        // A NaN bound in scaled survives the max and min above because it is their first argument,
        // so this test drops the frame.
        if (!(std::isfinite(lo) && std::isfinite(hi) && lo <= hi)) {
            continue;
        }
        Enclosure value = read(i);
        // The last frame has no successor and is read unblended; it takes part only when the
        // position reaches the end, or when it is the sole frame.
        if (i + 1 < count) {
            const Enclosure w =
                Enclosure::clamp_to(Enclosure::sub({lo, hi}, {index, index}), {0.0, 1.0});
            value = blend(value, w, read(i + 1));
        }
        result.value = result.found ? join(result.value, value) : value;
        result.found = true;
    }
    return result;
}

std::optional<Enclosure> WavetableReadView::enclosure(double p0, double p1, double q0, double q1,
                                                      double f0, double f1,
                                                      double rate) const noexcept {
    const bool finite = std::isfinite(p0) && std::isfinite(p1) && std::isfinite(q0) &&
                        std::isfinite(q1) && std::isfinite(f0) && std::isfinite(f1);
    if (!finite || !std::isfinite(rate) || !(rate > 0.0)) {
        return std::nullopt;
    }
    const Enclosure f = magnitude_range(f0, f1);
    const uint64_t count = divisors.size();
    if (count == 0) {
        return std::nullopt;
    }
    // Band m ends at k / divisor(m), so divisors should fall as m grows. At rate 48000, k is
    // 21600; divisors 900, 450, 225 put the band edges at 24 and 48, and a frequency of 36 skips
    // mips 0 and 2 and blends mip 1 with mip 2 at weight 0.5.
    const double k = 0.45 * rate;
    const auto divisor = [&](uint64_t m) { return static_cast<double>(divisors[m]); };

    std::optional<Enclosure> hull;
    for (uint64_t m = 0; m < count; ++m) {
        if (m + 1 < count && divisor(m) * f.lower > k) {
            continue; // the whole interval lies above the band
        }
        if (m >= 1 && k >= f.upper * divisor(m - 1)) {
            continue; // the whole interval lies at or below the band
        }
        const double lo =
            m == 0
                ? f.lower
                : std::max(f.lower, Enclosure::div({k, k}, {divisor(m - 1), divisor(m - 1)}).lower);
        const double hi = m + 1 == count
                              ? f.upper
                              : std::min(f.upper, Enclosure::div(Enclosure::add({k, k}, {0.0, 0.0}),
                                                                 {divisor(m), divisor(m)})
                                                      .upper);
        if (!(std::isfinite(lo) && std::isfinite(hi) && lo <= hi)) {
            continue;
        }
        const MipEnclosure own = mip_enclosure(m, p0, p1, q0, q1);
        // One mip without a value voids the whole result, since a hull of the other bands would
        // not cover this part of the range.
        if (!own.found) {
            return std::nullopt;
        }
        Enclosure value = own.value;
        if (m + 1 < count) {
            const double top = k / divisor(m);
            const double bottom = m == 0 ? top * 0.5 : k / divisor(m - 1);
            const double width = top - bottom;
            Enclosure w{0.0, 0.0};
            // Equal neighbouring divisors give a band of zero width; the weight then stays 0 and
            // the division is avoided.
            if (width > 0.0) {
                const Enclosure from_bottom = Enclosure::sub({lo, hi}, Enclosure::point(bottom));
                w = Enclosure::clamp_to(Enclosure::div(from_bottom, {width, width}), {0.0, 1.0});
            }
            const MipEnclosure next = mip_enclosure(m + 1, p0, p1, q0, q1);
            if (!next.found) {
                return std::nullopt;
            }
            value = blend(value, w, next.value);
        }
        hull = hull ? join(*hull, value) : value;
    }
    if (!hull || !hull->is_finite()) {
        return std::nullopt;
    }
    return hull;
}

} // namespace synth_core::wavetable::reconstruction
