/*
 * Decides which mip bands and frames a wavetable read mixes, and bounds the error of that mix.
 * bind_rate combines a template with a rate into a geometry whose bands each have a fade start and
 * width. resolve then describes the mix, at exact control values or over whole ranges, as up to
 * four terms with weights affine in position or frequency; a range that no single affine form
 * covers gives nullopt. control_error_bound turns control errors into a sample error, and
 * signal_error_bound carries a sample error through the amplitude. A resolved mixture points at
 * its geometry, which must stay in place.
 */
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"

#include "base_core/check.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace synth_core::wavetable::reconstruction {

namespace {

using dsp_core::memory::StorageSize;

// Half an ulp at 1 and the smallest subnormal: the relative and the absolute part of the error of
// one rounded operation.
constexpr double HALF_ULP = 0x1p-53;
constexpr double LEAST = 0x1p-1074;

bool finite_not_negative(double x) noexcept {
    return std::isfinite(x) && x >= 0.0;
}

Enclosure add(Enclosure a, Enclosure b) noexcept {
    return Enclosure::add_zero_exact(a, b);
}

Enclosure mul(Enclosure a, Enclosure b) noexcept {
    return Enclosure::mul_zero_exact(a, b);
}

// |x|: [lo, hi] when lo >= 0, [-hi, -lo] when hi <= 0, else [0, max(-lo, hi)].
Enclosure absolute(Enclosure x) noexcept {
    if (x.lower >= 0.0) {
        return x;
    }
    if (x.upper <= 0.0) {
        return {-x.upper, -x.lower};
    }
    return {0.0, std::max(-x.lower, x.upper)};
}

// A weight is slope times the selected control plus offset, so slope 0 with offset 1 gives 1 for
// any control value.
AffineWeight constant_one(uint8_t selector) noexcept {
    return {{0.0, 0.0}, {1.0, 1.0}, selector};
}

// The first band whose divisor satisfies K >= D x f, else the last.
uint64_t band_for(const WavetableGeometry& geometry, double f) noexcept {
    const auto bands = geometry.band_list();
    base_core::check(!bands.empty(), "mixture resolution needs a band");
    for (uint64_t w = 0; w < bands.size(); ++w) {
        if (geometry.band_edge >= static_cast<double>(bands[w].divisor) * f) {
            return w;
        }
    }
    return bands.size() - 1;
}

// Up to two weighted indexes of one selector.
struct WeightPair {
    uint64_t index[2] = {0, 0};
    AffineWeight weight[2];
    uint64_t count = 0;

    // Writes without a bounds check, so no path may add more than two entries.
    void add(uint64_t i, AffineWeight w) noexcept {
        index[count] = i;
        weight[count] = w;
        ++count;
    }
};

// Weights for an exact position when `point` is given, otherwise weights that hold for every
// position in the range.
std::optional<WeightPair> frame_weights(uint64_t frame_count, Enclosure position,
                                        std::optional<double> point) noexcept {
    WeightPair pair;
    const double last = static_cast<double>(frame_count) - 1.0;
    if (point) {
        const double p = *point;
        // A point outside its own range contradicts the request and is refused.
        if (!std::isfinite(p) || !(position.lower <= p && p <= position.upper)) {
            return std::nullopt;
        }
        const double u = last * std::min(1.0, std::max(0.0, p));
        // With 5 frames and p = 0.6, u is 2.4, so frames 2 and 3 get weights 0.6 and 0.4.
        const auto i0 = static_cast<uint8_t>(std::min(255.0, std::max(0.0, u)));
        const auto i1 =
            std::min(static_cast<uint8_t>(frame_count - 1), static_cast<uint8_t>(i0 + 1));
        if (i0 == i1) {
            pair.add(i0, constant_one(SELECT_POSITION));
            return pair;
        }
        const double d = u - static_cast<double>(i0);
        // An exact hit needs one frame only. With 256 frames and p = 1, i0 + 1 wraps to 0 in
        // uint8_t, but d is 0 here, so i1 is not used.
        if (d == 0.0) {
            pair.add(i0, constant_one(SELECT_POSITION));
        } else if (d == 1.0) {
            pair.add(i1, constant_one(SELECT_POSITION));
        } else {
            // The same form AffineWeight::complement gives for the second weight: a negated zero
            // slope and one minus the offset.
            pair.add(i0, {{-0.0, -0.0}, Enclosure::sub({1.0, 1.0}, {d, d}), SELECT_POSITION});
            pair.add(i1, {{0.0, 0.0}, {d, d}, SELECT_POSITION});
        }
        return pair;
    }
    // Clamping makes the position constant over the whole range here, as it does at the other end
    // below.
    if (position.upper <= 0.0 || frame_count == 1) {
        pair.add(0, constant_one(SELECT_POSITION));
        return pair;
    }
    if (position.lower >= 1.0) {
        pair.add(frame_count - 1, constant_one(SELECT_POSITION));
        return pair;
    }
    // The range sticks partly out of [0, 1], where clamping bends the weight, so one affine form
    // cannot cover it.
    if (position.lower < 0.0 || position.upper > 1.0) {
        return std::nullopt;
    }
    // Outward rounding can step past either end of the frame scale, hence the clamp.
    const Enclosure scaled = Enclosure::clamp_to(
        Enclosure::ordered_outward(position.lower * last, position.upper * last), {0.0, last});
    uint64_t i0 = scaled.lower > 0.0 ? static_cast<uint64_t>(scaled.lower) : 0;
    // A range that starts exactly on the last frame belongs to the cell before it. The subtraction
    // needs at least two frames; the single-frame case has returned above.
    i0 = std::min(i0, frame_count - 2);
    const uint64_t i1 = i0 + 1;
    if (scaled.upper > static_cast<double>(i1)) {
        return std::nullopt; // more than one frame cell
    }
    const auto first = static_cast<double>(i0);
    // For 5 frames and cell 2 the weights at position x are 3 - 4x and 4x - 2; at x = 0.6 they are
    // 0.6 and 0.4, and they sum to 1 everywhere.
    pair.add(i0, {{-last, -last}, {first + 1.0, first + 1.0}, SELECT_POSITION});
    pair.add(i1, {{last, last}, {-first, -first}, SELECT_POSITION});
    return pair;
}

// Weights a band and the one after it by the magnitude of the frequency. `band` may already be
// written when a later test returns nullopt, so read it only on success.
std::optional<WeightPair> mip_weights(const WavetableGeometry& geometry, Enclosure frequency,
                                      Enclosure reported, std::optional<double> point,
                                      uint64_t& band) noexcept {
    WeightPair pair;
    const auto bands = geometry.band_list();
    if (point) {
        const double q = *point;
        // One point stands for both frequencies, so it has to lie in both ranges.
        if (!std::isfinite(q) || !(frequency.lower <= q && q <= frequency.upper) ||
            !(reported.lower <= q && q <= reported.upper)) {
            return std::nullopt;
        }
        const double magnitude = std::fabs(q);
        const uint64_t w = band_for(geometry, magnitude);
        band = w;
        // The last band has nothing to fade into, and a width of zero could not be divided by.
        if (w + 1 == bands.size() || bands[w].width <= 0.0) {
            pair.add(w, constant_one(SELECT_FREQUENCY));
            return pair;
        }
        const double t =
            std::min(1.0, std::max(0.0, (magnitude - bands[w].lower) / bands[w].width));
        if (t == 0.0) {
            pair.add(w, constant_one(SELECT_FREQUENCY));
        } else if (t == 1.0) {
            pair.add(w + 1, constant_one(SELECT_FREQUENCY));
        } else {
            pair.add(w, {{-0.0, -0.0}, Enclosure::sub({1.0, 1.0}, {t, t}), SELECT_FREQUENCY});
            pair.add(w + 1, {{0.0, 0.0}, {t, t}, SELECT_FREQUENCY});
        }
        return pair;
    }
    const Enclosure given = absolute(frequency);
    const Enclosure other = absolute(reported);
    // The index from band_for never falls as the frequency rises, so equal indexes at the smallest
    // and largest magnitudes mean one band for the whole range.
    const uint64_t w = band_for(geometry, std::min(given.lower, other.lower));
    const uint64_t v = band_for(geometry, std::max(given.upper, other.upper));
    if (w != v) {
        return std::nullopt; // the range crosses a band edge
    }
    band = w;
    if (w + 1 == bands.size() || bands[w].width <= 0.0) {
        pair.add(w, constant_one(SELECT_FREQUENCY));
        return pair;
    }
    const double lower = bands[w].lower;
    const double width = bands[w].width;
    // The whole range lies before the fade starts, so band w stands alone.
    if (lower >= given.upper) {
        pair.add(w, constant_one(SELECT_FREQUENCY));
        return pair;
    }
    // The whole range lies past the end of the fade. Taking the lower end of the difference keeps
    // rounding from claiming this too early.
    if (Enclosure::sub({given.lower, given.lower}, {lower, lower}).lower >= width) {
        pair.add(w + 1, constant_one(SELECT_FREQUENCY));
        return pair;
    }
    // From here the range must lie inside the fade. Sticking out at either end would need a
    // clamped weight, which is not affine.
    if (lower > given.lower) {
        return std::nullopt;
    }
    if (Enclosure::sub({given.upper, given.upper}, {lower, lower}).upper > width) {
        return std::nullopt;
    }
    // The weight is affine in the signed frequency, so its magnitude is written as sign times
    // frequency. That works only on one side of zero.
    double sign = 0.0;
    if (frequency.lower >= 0.0) {
        sign = 1.0;
    } else if (frequency.upper <= 0.0) {
        sign = -1.0;
    } else {
        return std::nullopt; // straddles zero
    }
    const Enclosure span{width, width};
    const Enclosure slope = Enclosure::div({sign, sign}, span);
    const Enclosure start = Enclosure::div({lower, lower}, span);
    // A tiny width can overflow either quotient.
    if (!slope.is_finite() || !start.is_finite()) {
        return std::nullopt;
    }
    // The weight is (|f| - lower) / width. With lower and width both 3600 and f = -5400, the slope
    // is -1 / 3600 and the offset -1, which gives 1.5 - 1 = 0.5.
    const AffineWeight upper_weight{slope, Enclosure::neg(start), SELECT_FREQUENCY};
    const AffineWeight lower_weight = AffineWeight::complement(upper_weight);
    if (!lower_weight.slope.is_finite() || !lower_weight.offset.is_finite()) {
        return std::nullopt;
    }
    pair.add(w, lower_weight);
    pair.add(w + 1, upper_weight);
    return pair;
}

} // namespace

// Tests the SSE control bits: exceptions masked, rounding to nearest, and subnormals neither
// flushed nor read as zero. The mask drops the six sticky status flags, which ordinary arithmetic
// sets.
bool default_float_control() noexcept {
    return (_mm_getcsr() & 0xFFC0u) == 0x1F80u;
}

// Each band fades from the previous band's top, or from half its own top for band 0, up to k /
// divisor. With k = 21600 and divisors 3 and 1, band 0 starts at 3600 with width 3600 and band 1
// at 7200 with width 14400. A count of zero gives null.
std::unique_ptr<MipBand[]> WavetableGeometry::build_bands(uint64_t m_count,
                                                          const WavetableTemplate& wavetable,
                                                          double k) noexcept {
    if (m_count == 0) {
        return nullptr;
    }
    base_core::check(m_count <= wavetable.mips.size() && m_count <= wavetable.mip_values.size(),
                     "band of a mip beyond the template");
    auto bands = std::make_unique<MipBand[]>(m_count);
    for (uint64_t m = 0; m < m_count; ++m) {
        const uint64_t divisor = wavetable.mips[m].divisor;
        const double top = k / static_cast<double>(divisor);
        const double lower =
            m == 0 ? top * 0.5 : k / static_cast<double>(wavetable.mips[m - 1].divisor);
        bands[m] = {divisor, lower, top - lower, wavetable.mip_values[m]};
    }
    return bands;
}

// Every returned failure releases the lease; success moves it into the geometry beside the bands.
// Misuse by the caller, such as an absent slot or an empty handle, goes to check instead of the
// error result.
std::expected<WavetableGeometry, WavetablePreparationFailure>
WavetableGeometry::bind_rate(const MipGeometryRequest& request,
                             std::optional<Reservation> lease) noexcept {
    base_core::check(request.present, "rate binding of an absent wavetable slot");
    if (const auto* failure = std::get_if<WavetablePreparationFailure>(&request.slot)) {
        if (lease) {
            lease->release();
        }
        return std::unexpected(*failure);
    }
    const auto& wavetable = std::get<Shared<WavetableTemplate>>(request.slot);
    base_core::check(!wavetable.is_null(), "rate binding of an empty template handle");
    // Comes before any band arithmetic, because the error terms used with this geometry assume the
    // default rounding and subnormals.
    if (!default_float_control()) {
        if (lease) {
            lease->release();
        }
        return std::unexpected(WavetablePreparationFailure::UnsupportedArithmetic);
    }
    const uint64_t m_count = request.mip_count;
    if (lease) {
        // The lease has to match what build_bands allocates: one block of m_count bands, or
        // nothing for a count of zero.
        const StorageSize expected{request.band_bytes, m_count > 0 ? 1u : 0u};
        base_core::check(lease->size() == expected &&
                             request.band_bytes == m_count * sizeof(MipBand),
                         "rate binding geometry lease mismatch");
    }
    const double k = 0.45 * request.rate;
    auto bands = build_bands(m_count, wavetable.get(), k);
    // A NaN or negative rate fails through k. A divisor larger than the one before it fails
    // through a negative width.
    bool valid = finite_not_negative(k);
    for (uint64_t m = 0; m < m_count; ++m) {
        valid = valid && finite_not_negative(bands[m].lower) &&
                finite_not_negative(bands[m].width) && finite_not_negative(bands[m].value);
    }
    if (!valid) {
        // The bands are freed before the lease that covers their size is given back.
        bands.reset();
        if (lease) {
            lease->release();
        }
        return std::unexpected(WavetablePreparationFailure::NonfiniteBounds);
    }
    WavetableGeometry geometry;
    geometry.wavetable = wavetable.clone();
    geometry.bands = std::move(bands);
    geometry.band_count = m_count;
    geometry.rate = request.rate;
    geometry.band_edge = k;
    if (lease) {
        geometry.lease = std::move(*lease);
    }
    return geometry;
}

AffineWeight AffineWeight::complement(const AffineWeight& w) noexcept {
    // An exact zero offset becomes an exact 1, where an outward-rounded subtraction could widen
    // it.
    const Enclosure offset =
        w.offset.is_exact_zero() ? Enclosure{1.0, 1.0} : Enclosure::sub({1.0, 1.0}, w.offset);
    return {Enclosure::neg(w.slope), offset, w.selector};
}

std::optional<ResolvedMixture>
ResolvedMixture::resolve(const WavetableGeometry& geometry, Enclosure position, Enclosure frequency,
                         Enclosure reported_frequency, std::optional<double> position_point,
                         std::optional<double> frequency_point) noexcept {
    if (!position.is_finite() || !frequency.is_finite() || !reported_frequency.is_finite()) {
        return std::nullopt;
    }
    const WavetableTemplate& wavetable = geometry.wavetable_template();
    base_core::check(!wavetable.mips.empty(), "mixture resolution needs a mip");
    // The first mip's frame count is used for every band, so all mips must hold the same number of
    // frames.
    const uint64_t frame_count = wavetable.mips.front().frame_count;

    const auto frames = frame_weights(frame_count, position, position_point);
    if (!frames) {
        return std::nullopt;
    }
    uint64_t band = 0;
    const auto mips = mip_weights(geometry, frequency, reported_frequency, frequency_point, band);
    if (!mips) {
        return std::nullopt;
    }

    ResolvedMixture mixture;
    // Taken from the reported frequency, not from the one the weights are affine in;
    // control_error_bound compares it with the fade of the band.
    mixture.frequency_magnitude = absolute(reported_frequency);
    mixture.band = band;
    mixture.geometry = &geometry;
    mixture.position_point = position_point ? 1 : 0;
    mixture.frequency_point = frequency_point ? 1 : 0;
    // One or two bands, each paired with one or two frames, give one, two or four terms.
    for (uint64_t a = 0; a < mips->count; ++a) {
        for (uint64_t b = 0; b < frames->count; ++b) {
            base_core::check(mixture.count < mixture.terms.size(), "at most four mixture terms");
            mixture.terms[mixture.count++] = {mips->index[a], frames->index[b], frames->weight[b],
                                              mips->weight[a]};
        }
    }
    return mixture;
}

// Adds up the phase error times its slope bound, the template's base error, and the errors of the
// frame and band weights. A control resolved at an exact point adds no weight error. A mixture
// resolved against another geometry is refused, by address.
std::optional<double> ResolvedMixture::control_error_bound(const WavetableGeometry& geometry,
                                                           const ResolvedMixture& mixture,
                                                           double e_phase, double e_position,
                                                           double e_frequency) noexcept {
    if (mixture.geometry != &geometry || !finite_not_negative(e_phase) ||
        !finite_not_negative(e_position) || !finite_not_negative(e_frequency)) {
        return std::nullopt;
    }
    const WavetableTemplate& wavetable = geometry.wavetable_template();
    const Enclosure rounding = add(Enclosure::point(HALF_ULP), Enclosure::point(LEAST));
    Enclosure acc{0.0, 0.0};
    if (e_phase != 0.0) {
        acc = mul(Enclosure::point(wavetable.phase_slope_bound), Enclosure::point(e_phase));
    }
    acc = add(acc, Enclosure::point(wavetable.base_error));

    const uint64_t frame_count = wavetable.mips.front().frame_count;
    if (frame_count != 1 && mixture.position_point == 0) {
        const Enclosure last = Enclosure::point(static_cast<double>(frame_count) - 1.0);
        // Error of the scaled position: the input error times `last`, plus the rounding of that
        // product, whose size is at most `last` for a position in [0, 1].
        const Enclosure g =
            add(mul(last, Enclosure::point(e_position)),
                add(mul(last, Enclosure::point(HALF_ULP)), Enclosure::point(LEAST)));
        acc = add(acc, mul(Enclosure::point(wavetable.frame_step_bound), g));
    }

    const auto bands = geometry.band_list();
    if (mixture.frequency_point == 0) {
        base_core::check(mixture.band < bands.size(), "mixture band beyond the geometry");
    }
    if (mixture.frequency_point == 0 && mixture.band + 1 < bands.size() &&
        bands[mixture.band].width > 0.0) {
        const MipBand& b = bands[mixture.band];
        const Enclosure width = Enclosure::point(b.width);
        // How far the frequency error alone can move the fade weight.
        const Enclosure r = e_frequency == 0.0
                                ? Enclosure{0.0, 0.0}
                                : Enclosure::div(Enclosure::point(e_frequency), width);
        // Rounding inside the fade weight: that of the subtraction divided by the width, then that
        // of the division. It stays 0 when the magnitude lies wholly outside the fade, where
        // clamping makes the weight constant.
        Enclosure z{0.0, 0.0};
        if (mixture.frequency_magnitude.upper > b.lower) {
            const Enclosure y =
                Enclosure::sub(mixture.frequency_magnitude, Enclosure::point(b.lower));
            const double largest = std::max(std::fabs(y.lower), std::fabs(y.upper));
            if (y.lower < b.width) {
                const Enclosure scaled =
                    add(mul(Enclosure::point(largest), Enclosure::point(HALF_ULP)),
                        Enclosure::point(LEAST));
                z = Enclosure::clamp_to(add(Enclosure::div(scaled, width), rounding), {0.0, 1.0});
            }
        }
        // A weight lies in [0, 1], so its error cannot exceed 1.
        const Enclosure d = Enclosure::clamp_to(add(r, z), {0.0, 1.0});
        acc = add(acc, mul(Enclosure::point(b.value), d));
    }
    const double h = acc.upper;
    if (!(h == 0.0 || (std::isfinite(h) && h > 0.0))) {
        return std::nullopt;
    }
    return h;
}

// Bounds the error of amplitude times sample. With peak 1, control_error 0.01, amplitude 2,
// amplitude_error 0.1 and scale 0, reach is 1.01 and c is 0.101 + 0.02 = 0.121 before rounding is
// added. The flag returned first is false for a bound that is not finite, so test it before using
// the value.
SignalErrorBound ResolvedMixture::signal_error_bound(Enclosure a, Enclosure amplitude_error,
                                                     Enclosure amplitude, double peak,
                                                     double control_error, double scale) noexcept {
    const Enclosure size = absolute(amplitude);
    const Enclosure h = Enclosure::point(control_error);
    const Enclosure reach = add(Enclosure::point(peak), h);
    const Enclosure c =
        add(mul(amplitude_error, reach), mul(size, add(h, mul(Enclosure::point(scale), a))));
    const Enclosure product = mul(add(size, amplitude_error), reach);
    // Relative rounding of the final product, skipped when the product is exactly zero; LEAST then
    // covers underflow.
    Enclosure r = product.is_exact_zero() ? Enclosure{0.0, 0.0}
                                          : Enclosure::ordered_outward(product.lower * HALF_ULP,
                                                                       product.upper * HALF_ULP);
    r = add(r, Enclosure::point(LEAST));
    const double s = add(c, r).upper;
    return {s == 0.0 || (std::isfinite(s) && s > 0.0), s};
}

} // namespace synth_core::wavetable::reconstruction
