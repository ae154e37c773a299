/*
 * Computes enclosures of moments over one panel for a product of control polynomials times a
 * function of the phase. new_context expands the controls about the panel midpoint, and
 * prepare_component or prepare_cell_component multiplies the factors. component_moments or
 * cell_component_moments then combines series coefficients with the phase powers of a TaylorView,
 * projects onto the basis table and widens by a remainder. Prepared records hold raw pointers to
 * their context, so it must stay alive and in place until the moments are taken. Moments use
 * coefficients below order 24; the remainder bound accounts for the rest.
 */
#include "synth_core/proven/phase_reconstruction/integration/solve/amplitude.hpp"

#include "synth_core/proven/wavetable/reconstruction/template.hpp"

#include "dsp_core/proof/cauchy/bounds.hpp"
#include "dsp_core/proof/enclosure/packed.hpp"
#include "dsp_core/proof/periodic/cell_taylor.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::phase_reconstruction::amplitude {

namespace {

using dsp_core::enclosure::EXACT_ZERO;
using dsp_core::enclosure::magnitude;

bool finite_all(std::span<const Enclosure> values) noexcept {
    return std::all_of(values.begin(), values.end(),
                       [](const Enclosure& x) { return x.is_finite(); });
}

// Finds the highest index whose coefficient is not exactly zero; an enclosure that merely contains
// zero still counts. The loop ends at 1 because j is unsigned, so constant and all-zero
// polynomials both give 0. Coefficients {a, 0, b, 0, ...} give 2.
uint64_t degree_of(const ChannelTerms& coefficients) noexcept {
    for (uint64_t j = CHANNEL_COEFFICIENTS - 1; j >= 1; --j) {
        if (!coefficients[j].is_exact_zero()) {
            return j;
        }
    }
    return 0;
}

// The four channel polynomials of a flat expansion.
std::array<ChannelTerms, CONTROL_CHANNELS> split(const ControlsExpansion& flat) noexcept {
    std::array<ChannelTerms, CONTROL_CHANNELS> channels;
    for (std::size_t c = 0; c < CONTROL_CHANNELS; ++c) {
        // Channel c occupies the flat range starting at c * CHANNEL_COEFFICIENTS, so this layout
        // must match what expand_all writes.
        std::copy_n(flat.begin() + static_cast<std::ptrdiff_t>(c * CHANNEL_COEFFICIENTS),
                    CHANNEL_COEFFICIENTS, channels[c].begin());
    }
    return channels;
}

bool valid_bounds(const std::array<double, 25>& v) noexcept {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x) && !(x < 0); });
}

bool finite_factor(const AffineFactor& factor) noexcept {
    return factor.slope.is_finite() && factor.offset.is_finite();
}

} // namespace

// Compares by identity of the coefficient and cell data, not by their values, so equal controls
// stored elsewhere count as different. A null coefficients entry in the controls ends the channel
// comparison and leaves the decision to unit_basis.
bool same_controls(const ValidatedControls& controls, const AmplitudeContext& context) noexcept {
    for (std::size_t c = 0; c < CONTROL_CHANNELS; ++c) {
        if (controls.channels[c].coefficients == nullptr) {
            break;
        }
        if (controls.channels[c].coefficients != context.channels[c].coefficients ||
            controls.channels[c].cells != context.channels[c].cells) {
            return false;
        }
    }
    return controls.unit_basis == context.unit_basis;
}

std::expected<AmplitudeContext, ContextFailure> new_context(const ValidatedControls& controls,
                                                            uint64_t a, double lo, double hi,
                                                            const std::array<Enclosure, 8>& masses,
                                                            bool vector) noexcept {
    if (a >= 32) {
        return std::unexpected(ContextFailure::IntervalOutOfRange);
    }
    // The panel must be a finite, non-empty part of [0, 1]; !(lo < hi) also rejects NaN.
    if (!std::isfinite(lo) || !(lo < hi) || hi > 1.0 || lo < 0.0 || !std::isfinite(hi)) {
        return std::unexpected(ContextFailure::InvalidPanel);
    }
    // c is the half width and m the centre: lo = 0.25 and hi = 0.5 give c = 0.125 and m = 0.375.
    // set_panel repeats both formulas, and they must stay identical, or the polynomials would be
    // centred at a different point than the context reports.
    const double c = (hi - lo) * 0.5;
    const double m = 0.5 * hi + 0.5 * lo;
    // An ordered pair can still fail here: with hi one smallest subnormal above lo = 0, the half
    // width rounds to zero.
    if (!(c > 0.0) || m > hi || c == INFINITY || lo > m) {
        return std::unexpected(ContextFailure::DegeneratePanel);
    }
    AmplitudeContext context;
    context.channels = controls.channels;
    context.radii = controls.radii;
    context.unit_basis = controls.unit_basis;
    context.interval = a;
    context.vector = vector;
    // Passing m as both ends asks for an expansion at the midpoint alone; remainder_bound passes
    // lo and hi to cover the whole panel instead.
    const auto expansion = controls.expand_all(a, m, m, c, context.vector);
    if (!expansion) {
        return std::unexpected(ContextFailure::ExpansionFailed);
    }
    context.polynomials = split(*expansion);
    context.set_panel(lo, hi);
    // The scaled endpoints come from a division by c, so they are checked before anything is built
    // on them.
    if (!context.x.is_finite() || !context.y.is_finite()) {
        return std::unexpected(ContextFailure::DegeneratePanel);
    }
    context.masses = masses;
    return context;
}

ChannelTerms scale_coefficients(const ChannelTerms& coefficients, Enclosure s) noexcept {
    ChannelTerms out;
    for (std::size_t j = 0; j < CHANNEL_COEFFICIENTS; ++j) {
        out[j] = Enclosure::mul_zero_exact(coefficients[j], s);
    }
    return out;
}

// Builds the list to be multiplied: slot 0 is the amplitude itself, and slots 1 to count are slope
// * source + offset. The resulting set.count is therefore count + 1, at most 3. Any non-finite
// coefficient voids the whole set.
std::optional<FactorSet> build_factors(const ChannelTerms& amplitude, const ChannelTerms& position,
                                       const ChannelTerms& frequency,
                                       std::span<const AffineFactor> factors,
                                       uint64_t count) noexcept {
    if (count > 2 || count > factors.size()) {
        return std::nullopt;
    }
    FactorSet set;
    set.factors[0] = amplitude;
    for (uint64_t j = 1; j <= count; ++j) {
        const AffineFactor& factor = factors[j - 1];
        const ChannelTerms& source = factor.source == 0   ? amplitude
                                     : factor.source == 1 ? position
                                                          : frequency;
        if (!finite_factor(factor) || !finite_all(source)) {
            return std::nullopt;
        }
        ChannelTerms f = scale_coefficients(source, factor.slope);
        // The offset shifts only the constant term: slope 2 and offset 1 turn {3, 4} into {7, 8}.
        f[0] = Enclosure::add_zero_exact(f[0], factor.offset);
        if (!finite_all(f)) {
            return std::nullopt;
        }
        set.factors[j] = f;
    }
    set.count = count + 1;
    for (uint64_t j = 0; j < set.count; ++j) {
        if (!finite_all(set.factors[j])) {
            return std::nullopt;
        }
        set.degrees[j] = degree_of(set.factors[j]);
    }
    return set;
}

// Multiplies the factors one at a time, keeping orders 0 to 24 and dropping higher ones. The
// recorded degrees bound the loops, so they must not be lower than the true degrees or terms would
// be lost.
std::optional<ProductCoefficients> multiply_factors(const FactorSet& set) noexcept {
    base_core::check(set.count >= 1 && set.count <= 3, "factor count out of range");
    ProductCoefficients acc{};
    std::copy(set.factors[0].begin(), set.factors[0].end(), acc.begin());
    uint64_t d = std::min<uint64_t>(set.degrees[0], 24);
    for (uint64_t j = 1; j < set.count; ++j) {
        ProductCoefficients next{};
        const uint64_t dj = set.degrees[j];
        // The running degree saturates at 24: d = 16 with dj = 10 gives top = 24, and at i = 20
        // the inner loop stops at k = 4. Since i <= d <= top, the unsigned top - i cannot wrap.
        const uint64_t top = std::min<uint64_t>(d + dj, 24);
        for (uint64_t i = 0; i <= d; ++i) {
            if (acc[i].is_exact_zero()) {
                continue;
            }
            for (uint64_t k = 0; k <= std::min(dj, top - i); ++k) {
                if (set.factors[j][k].is_exact_zero()) {
                    continue;
                }
                base_core::check(i + k < PRODUCT_TERMS, "product index out of range");
                next[i + k] = Enclosure::add_zero_exact(next[i + k],
                                                        Enclosure::mul(acc[i], set.factors[j][k]));
            }
        }
        acc = next;
        d = top;
    }
    if (!finite_all(acc)) {
        return std::nullopt;
    }
    return acc;
}

// Scales one remainder bound by each of the eight masses. The upper end is kept because the result
// serves as a symmetric error radius.
std::array<double, 8> channel_remainders(const std::array<Enclosure, 8>& masses,
                                         double m) noexcept {
    std::array<double, 8> u;
    const Enclosure bound = Enclosure::point(m);
    for (std::size_t r = 0; r < 8; ++r) {
        u[r] = Enclosure::mul_zero_exact(masses[r], bound).upper;
    }
    return u;
}

ProductCoefficients point_enclosures(const std::array<double, 25>& values) noexcept {
    ProductCoefficients out;
    for (std::size_t i = 0; i < 25; ++i) {
        out[i] = Enclosure::point(values[i]);
    }
    return out;
}

// Forms the sum of v[i] * q^i, truncated after order 24, with p holding q^i at the start of each
// pass. It needs q[0] = 0: then q^25 has no term below order 25 and 25 passes are enough. With v =
// {1, 2, 3} and q = 0.5 s the result is 1 + s + 0.75 s^2.
ProductCoefficients compose_majorant(const ProductCoefficients& v, const ChannelTerms& q) noexcept {
    ProductCoefficients p{};
    p[0] = {1.0, 1.0};
    ProductCoefficients w{};
    for (std::size_t i = 0; i < 25; ++i) {
        if (!v[i].is_exact_zero()) {
            for (std::size_t k = 0; k < 25; ++k) {
                w[k] = Enclosure::add_zero_exact(w[k], Enclosure::mul_zero_exact(v[i], p[k]));
            }
        }
        // The power advances even when v[i] is zero, or later terms would use the wrong exponent.
        p = convolution::product25(p, q);
    }
    return w;
}

// Encloses |x| for every x in the input: {-5, -2} becomes {2, 5}, while {-3, 2} straddles zero and
// becomes {0, 3}.
Enclosure absolute(Enclosure x) noexcept {
    if (x.lower >= 0.0) {
        return x;
    }
    if (x.upper <= 0.0) {
        return {-x.upper, -x.lower};
    }
    return {0.0, -x.lower > x.upper ? -x.lower : x.upper};
}

// Bounds the truncation error on the panel, first with a Cauchy estimate and otherwise with a
// Taylor bound over the whole panel. The value may be used only when ok is set.
RemainderBound remainder_bound(const AmplitudeContext& context, const FrameSpectrum& row,
                               const FactorSet& midpoint_factors, const ComponentSpec& spec,
                               uint64_t count, TailPowerCache* whole_interval,
                               PhasePlanCache& plans) noexcept {
    const double mx = magnitude(context.x);
    const double my = magnitude(context.y);
    // NaN is tested explicitly because mx < my is false when my is NaN, which would return mx and
    // hide the problem.
    const double r = std::isnan(mx) || std::isnan(my) ? NAN : (mx < my ? my : mx);
    const uint64_t n = midpoint_factors.count;
    base_core::check(n >= 1 && n <= 3, "factor count out of range");
    std::array<std::span<const Enclosure>, 3> list;
    for (uint64_t j = 0; j < n; ++j) {
        list[j] = midpoint_factors.factors[j];
    }
    const double v0 = row.derivative_bounds()[0];
    const auto estimate = dsp_core::cauchy::bounds(plans, std::span(list).first(n), v0,
                                                   row.harmonic_count(), r, 24, whole_interval);
    // Once the Cauchy call yields a value, that value is final: a non-finite or negative one is
    // reported as not ok and does not reach the fallback.
    if (estimate) {
        return {std::isfinite(*estimate) && !(*estimate < 0.0), *estimate};
    }

    // Over the whole panel: every coefficient holds its Taylor coefficient at every point.
    const auto expansion =
        context.channels[0].coefficients == nullptr
            ? std::nullopt
            : context.controls().expand_all(context.interval, context.lo, context.hi, context.c,
                                            context.vector);
    if (!expansion) {
        return {};
    }
    const auto channels = split(*expansion);
    const auto whole = build_factors(channels[AMPLITUDE_CHANNEL], channels[POSITION_CHANNEL],
                                     channels[FREQUENCY_CHANNEL], spec.factors, count);
    if (!whole) {
        return {};
    }
    const auto product = multiply_factors(*whole);
    if (!product) {
        return {};
    }
    // q[0] stays zero because the derivative bounds serve as coefficients in the deviation from
    // the constant phase, and compose_majorant relies on it.
    ChannelTerms q{};
    for (std::size_t k = 1; k < CHANNEL_COEFFICIENTS; ++k) {
        q[k] = Enclosure::point(magnitude(channels[PHASE_CHANNEL][k]));
    }
    const ProductCoefficients w = compose_majorant(point_enclosures(row.derivative_bounds()), q);
    // Taylor's theorem needs just the order 24 coefficient, bounded over the panel: the sum of
    // |product[k]| * w[24 - k], then multiplied by r^24, where r is the largest scaled distance
    // from the centre.
    Enclosure s = EXACT_ZERO;
    for (std::size_t k = 0; k < 25; ++k) {
        s = Enclosure::add_zero_exact(
            s, Enclosure::mul_zero_exact(absolute((*product)[k]), w[24 - k]));
    }
    const double m =
        Enclosure::mul_zero_exact(s, dsp_core::periodic::cell_taylor::power24(Enclosure::point(r)))
            .upper;
    return {std::isfinite(m) && !(m < 0.0), m};
}

// Checks that all inputs belong together, multiplies the factors and bounds the remainder, so that
// component_moments can be run on the result. Foreign means the controls, count or plan cache do
// not fit this context; Unprepared means a value was unusable.
std::expected<ComponentTaylor, ComponentFailure>
prepare_component(const ValidatedControls& controls, const AmplitudeContext& context,
                  const FrameSpectrum& row, const ComponentSpec& spec, uint64_t count,
                  TailPowerCache* whole_interval, PhasePlanCache& plans) noexcept {
    if (!same_controls(controls, context) || count > 2) {
        return std::unexpected(ComponentFailure::Foreign);
    }
    // The count tests come first so that unused factor slots are not examined.
    if ((count >= 1 && !finite_factor(spec.factors[0])) ||
        (count == 2 && !finite_factor(spec.factors[1]))) {
        return std::unexpected(ComponentFailure::Unprepared);
    }
    const auto factors =
        build_factors(context.polynomials[AMPLITUDE_CHANNEL], context.polynomials[POSITION_CHANNEL],
                      context.polynomials[FREQUENCY_CHANNEL], spec.factors, count);
    if (!factors) {
        return std::unexpected(ComponentFailure::Unprepared);
    }
    const auto product = multiply_factors(*factors);
    if (!product) {
        return std::unexpected(ComponentFailure::Unprepared);
    }
    if (!valid_bounds(row.derivative_bounds())) {
        return std::unexpected(ComponentFailure::Unprepared);
    }
    // The plan cache must view this context's own phase array, matched by address. Plans made from
    // a copied context are rejected even when the coefficients are equal.
    if (plans.phase.data() != context.polynomials[PHASE_CHANNEL].data() ||
        plans.phase.size() != CHANNEL_COEFFICIENTS) {
        return std::unexpected(ComponentFailure::Foreign);
    }
    const RemainderBound bound =
        remainder_bound(context, row, *factors, spec, count, whole_interval, plans);
    if (!bound.ok) {
        return std::unexpected(ComponentFailure::Unprepared);
    }
    ComponentTaylor result;
    result.remainders = channel_remainders(context.masses, bound.value);
    for (double u : result.remainders) {
        if (!std::isfinite(u) || u < 0.0) {
            return std::unexpected(ComponentFailure::Unprepared);
        }
    }
    // Stored as addresses that component_moments compares later, so context and row must outlive
    // the result and must not move.
    result.context = &context;
    result.row = &row;
    result.coefficients = *product;
    result.remainder = bound.value;
    return result;
}

// Evaluates the series in the phase powers, multiplies by the prepared factors, integrates against
// the basis and adds the remainder. The view must come from TaylorWorkspace::prepare, since all
// TAYLOR_TERMS power rows are read and prepare_cell fills only eight.
std::optional<ComponentMoments> component_moments(const ValidatedControls& controls,
                                                  const ComponentTaylor& prepared,
                                                  const FrameSpectrum& row, const TaylorView& view,
                                                  const TaylorRow& series) noexcept {
    if (prepared.context == nullptr || !same_controls(controls, *prepared.context) ||
        prepared.row != &row || view.context != prepared.context || series.present != 1 ||
        !finite_all(series.coefficients)) {
        return std::nullopt;
    }
    const AmplitudeContext& context = *prepared.context;
    const bool vector = context.vector;
    // s collects the sum of series.coefficients[i] * Q^i, where powers[i] holds Q^i and Q is the
    // phase without its constant term.
    Series24 s{};
    for (std::size_t i = 0; i < TAYLOR_TERMS; ++i) {
        dsp_core::enclosure::packed::multiply_accumulate(vector, series.coefficients[i],
                                                         view.powers[i], s);
    }
    const Series24 t = convolution::accumulate24(vector, prepared.coefficients, s);
    const auto moments = convolution::project(vector, t, *view.basis);
    ComponentMoments out;
    for (std::size_t r = 0; r < 8; ++r) {
        const double u = prepared.remainders[r];
        if (!std::isfinite(u) || u < 0.0) {
            return std::nullopt;
        }
        // The dropped orders can push the moment either way by up to u, hence the symmetric
        // interval.
        out.moments[r] = Enclosure::add_zero_exact(moments[r], {-u, u});
        const auto [mid, rad] = Enclosure::midpoint_radius(out.moments[r]);
        // This goes through plain add, not add_zero_exact, so the widened copy gets its own
        // midpoint and radius.
        out.widened[r] = Enclosure::add(out.moments[r], {-0.0, 0.0});
        const auto [wide_mid, wide_rad] = Enclosure::midpoint_radius(out.widened[r]);
        out.midpoints[r] = mid;
        out.radii[r] = rad;
        out.wide_midpoints[r] = wide_mid;
        out.wide_radii[r] = wide_rad;
        out.zeros[r] = 0.0;
    }
    if (any_nonfinite({out.moments, out.widened}) ||
        any_nonfinite_or_negative({out.radii, out.wide_radii, out.zeros})) {
        return std::nullopt;
    }
    out.remainder = prepared.remainder;
    return out;
}

// Rescales the phase to one cell of an n-cell grid and multiplies the factors. The result keeps
// the addresses of context and cell, so both must outlive it.
std::optional<CellComponent> prepare_cell_component(const AmplitudeContext& context,
                                                    const std::array<double, 8>& cell, uint64_t n,
                                                    int64_t k, const ComponentSpec& spec,
                                                    uint64_t count) noexcept {
    // Only powers of two pass: 8 & 7 is 0, while 12 & 11 is 8. Such counts convert to double
    // exactly.
    if (n == 0 || (n & (n - 1)) != 0) {
        return std::nullopt;
    }
    CellComponent out;
    out.context = &context;
    out.cell = &cell;
    out.cells = Enclosure::point(static_cast<double>(n));
    const ChannelTerms& phase = context.polynomials[PHASE_CHANNEL];
    // Position of the centre phase inside cell k: phase 0.4 with n = 8 and k = 3 gives 3.2 - 3 =
    // 0.2.
    const Enclosure l0 = dsp_core::enclosure::sub_zero_exact(
        Enclosure::mul_zero_exact(phase[0], out.cells), Enclosure::point(static_cast<double>(k)));
    out.deviation[0] = EXACT_ZERO;
    for (std::size_t j = 1; j < CHANNEL_COEFFICIENTS; ++j) {
        out.deviation[j] = Enclosure::mul_zero_exact(phase[j], out.cells);
    }
    // Finiteness is checked before the clamp to [0, 1] further down, which could otherwise hide an
    // infinite position.
    if (!l0.is_finite() || !finite_all(out.deviation)) {
        return std::nullopt;
    }
    const auto factors =
        build_factors(context.polynomials[AMPLITUDE_CHANNEL], context.polynomials[POSITION_CHANNEL],
                      context.polynomials[FREQUENCY_CHANNEL], spec.factors, count);
    if (!factors) {
        return std::nullopt;
    }
    const auto product = multiply_factors(*factors);
    if (!product) {
        return std::nullopt;
    }
    out.local = Enclosure::clamp_to(l0, {0.0, 1.0});
    out.factors = *factors;
    out.coefficients = *product;
    return out;
}

// Counterpart of component_moments for a single cell polynomial. ok is assigned only in the last
// step, so on an early return the moments may be partly filled and must not be read.
CellMoments cell_component_moments(const AmplitudeContext& context, const CellComponent& prepared,
                                   const TaylorView& view,
                                   TailPowerCache* whole_interval) noexcept {
    CellMoments out;
    if (prepared.context != &context || view.context != &context) {
        return out;
    }
    // Bounds the cell polynomial's coefficients over the whole local interval, not at a single
    // point.
    const auto c = dsp_core::periodic::cell_taylor::bound_polynomial(
        *prepared.cell, prepared.local.lower, prepared.local.upper);
    if (!c) {
        return out;
    }
    const double mx = magnitude(context.x);
    const double my = magnitude(context.y);
    const double r = std::isnan(mx) || std::isnan(my) ? NAN : (mx < my ? my : mx);
    const uint64_t n = prepared.factors.count;
    base_core::check(n >= 1 && n <= 3, "factor count out of range");
    const std::span<const ChannelTerms> factors(prepared.factors.factors.data(), n);
    dsp_core::periodic::cell_taylor::AmplitudeTailBound bound;
    if (whole_interval != nullptr) {
        dsp_core::periodic::cell_taylor::solve_amplitude_bounds_from(bound, *c, prepared.deviation,
                                                                     factors, r, whole_interval);
    } else {
        dsp_core::periodic::cell_taylor::solve_amplitude_bounds(bound, *c, prepared.deviation,
                                                                factors, r);
    }
    // Recorded before the success test, so a failed bound still reports the work it used.
    out.work = bound.evaluations;
    if (bound.found == 0) {
        return out;
    }

    // P_k(D_0 + N Q) = sum of c_j N^j Q^j, the scale applied to the cell coefficients.
    const bool vector = context.vector;
    Series24 s{};
    Enclosure scale{1.0, 1.0};
    for (std::size_t j = 0; j < 8; ++j) {
        if (j > 0) {
            // The shared power rows hold Q without the cell count, so N^j goes into the
            // coefficient: n = 4 gives scales 1, 4, 16 and so on. One workspace can thus serve any
            // n.
            scale = Enclosure::mul_zero_exact(scale, prepared.cells);
        }
        const Enclosure term = Enclosure::mul_zero_exact((*c)[j], scale);
        dsp_core::enclosure::packed::multiply_accumulate(vector, term, view.powers[j], s);
    }
    if (!finite_all(s)) {
        return out;
    }
    const Series24 t = convolution::accumulate24(vector, prepared.coefficients, s);
    const auto moments = convolution::project(vector, t, *view.basis);
    const auto remainders = channel_remainders(context.masses, bound.bound);
    for (std::size_t i = 0; i < 8; ++i) {
        const double u = remainders[i];
        if (!std::isfinite(u) || u < 0.0) {
            return out;
        }
        out.moments[i] = Enclosure::add_zero_exact(moments[i], {-u, u});
    }
    out.ok = finite_all(out.moments) ? 1 : 0;
    return out;
}

} // namespace synth_core::phase_reconstruction::amplitude
