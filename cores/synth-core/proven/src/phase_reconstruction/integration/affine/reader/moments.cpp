/*
 * Encloses the eight moments of a weighted sum of wavetable components over one interval, and
 * decides whether the result is tight enough to use. interval_moments walks each component's cells
 * from u = 0 to u = 1, taking a long run from the moment tree or a single cell at a time, and adds
 * every piece through accumulate. admit_interval then pads the finished sum and checks its radii.
 * The caller owns the rule table cell, which is filled on first need, and the work counters, which
 * are charged as the walk proceeds.
 */
#include "synth_core/proven/phase_reconstruction/integration/affine/reader/reader.hpp"

#include "synth_core/proven/wavetable/reconstruction/template.hpp"

#include "dsp_core/proof/periodic/moment_cell.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::phase_reconstruction {

namespace {

using dsp_core::enclosure::EXACT_ZERO;

// u at the cell position b: ([b, b] - [p0, p0]) / [a, a] clamped to [0, 1].
std::optional<Enclosure> boundary_parameter(int64_t b, double p0, double a) noexcept {
    const auto position = static_cast<double>(b);
    // Starting exactly on the boundary gives an exact zero, with no rounding from the division.
    if (position == p0) {
        return EXACT_ZERO;
    }
    const Enclosure difference =
        p0 == 0.0 ? Enclosure::point(position)
                  : Enclosure::sub(Enclosure::point(position), Enclosure::point(p0));
    const Enclosure u = Enclosure::div(difference, Enclosure::point(a));
    if (!u.is_finite()) {
        return std::nullopt;
    }
    return Enclosure::clamp_to(u, {0.0, 1.0});
}

int64_t wrap(int64_t pos, uint64_t c) noexcept {
    const auto n = static_cast<int64_t>(c);
    const int64_t r = pos % n;
    return r < 0 ? r + n : r;
}

} // namespace

// Adds weight times moments to sum and reports whether all eight entries are finite. The sum is
// changed even when the answer is false, so a caller that wants to carry on after a failure must
// pass a copy.
bool AffineReader::accumulate(MomentEnclosures& sum, Enclosure weight,
                              const MomentEnclosures& moments) noexcept {
    bool finite = true;
    for (std::size_t m = 0; m < 8; ++m) {
        if (!weight.is_exact_zero()) {
            sum[m] =
                Enclosure::add_zero_exact(sum[m], Enclosure::mul_zero_exact(weight, moments[m]));
        }
        finite = finite && sum[m].is_finite();
    }
    return finite;
}

// Widens each moment by m on both sides, then requires every radius to be finite and within
// tolerance. The comparisons are written in negated form so that NaN is refused as well. The
// padding comes before the radius test, so m uses up part of the tolerance.
std::optional<IntervalMoments> AffineReader::admit_interval(const MomentEnclosures& moments,
                                                            double m, double tolerance) noexcept {
    if (!std::isfinite(m) || !(m >= 0.0)) {
        return std::nullopt;
    }
    const MomentEnclosures padded = IntervalMoments::pad(moments, {-m, m});
    for (const Enclosure& x : padded) {
        if (!x.is_finite()) {
            return std::nullopt;
        }
    }
    const MomentValues radii = IntervalMoments::radii_of(padded);
    for (const double r : radii) {
        if (!std::isfinite(r) || !(r <= tolerance)) {
            return std::nullopt;
        }
    }
    const auto midpoints = IntervalMoments::finite_midpoints(IntervalMoments::midpoints_of(padded));
    if (!midpoints) {
        return std::nullopt;
    }
    return IntervalMoments{padded, *midpoints, radii, 1};
}

const dsp_core::periodic::affine_moments::AffineMomentRule&
AffineReader::init_rule_table(RuleTableCell& cell) noexcept {
    // Building the table twice would replace a rule that a caller may still hold by reference.
    base_core::check(!cell.has_value(), "reentrant init");
    cell.emplace(dsp_core::periodic::affine_moments::build_rule_table());
    return *cell;
}

// Failed means that a work counter could not be charged; Absent means that no finite enclosure was
// obtained, and the caller may try again. With fast_paths false, neither the tree nor the prepared
// bounds are used and every piece comes from the integration rule.
ReaderMoments AffineReader::interval_moments(const ReaderComponents& components, uint64_t count,
                                             RuleTableCell& rules, const ReaderPhaseCell& cell,
                                             uint8_t mode, PhaseMixtureWork& work,
                                             bool fast_paths) noexcept {
    constexpr ReaderMoments absent{};
    constexpr ReaderMoments failed{ReaderMoments::Tag::Failed, {}};
    base_core::check(count <= 4, "more than four reader components");
    MomentEnclosures sum{};
    for (uint64_t i = 0; i < count; ++i) {
        const ReaderComponent& component = components[i];
        if (component.cells == nullptr || component.weight.is_exact_zero()) {
            continue;
        }
        const dsp_core::periodic::FrameCurve& cells = *component.cells;
        base_core::check(!cells.empty(), "a frame without cells");
        const auto span = ReaderPhaseCell::cell_span(cell, cells.size());
        if (!span) {
            return absent;
        }
        const uint64_t c = cells.size();
        Enclosure u0 = EXACT_ZERO;
        uint64_t k = 0;
        while (k < span->count) {
            // pos keeps counting past the table ends and serves the boundary arithmetic, while idx
            // is wrapped and serves the lookups. With 64 cells, pos 64 reads cell 0 and pos -1
            // reads cell 63.
            const int64_t pos = span->first + static_cast<int64_t>(k) * span->direction;
            const int64_t idx = wrap(pos, c);
            // The current cell is counted but the last one is left out, so a tree run never
            // contains the final cell. Together with k > 0 this keeps the partly covered end cells
            // on the single-cell path.
            const uint64_t remaining = span->count - k - 1;

            // A run of at least 8 cells from the moment tree.
            if (fast_paths && k > 0 && component.tree != nullptr && remaining >= 8) {
                std::optional<dsp_core::periodic::MomentTree::AlignedNode> node;
                if (span->direction > 0) {
                    // The length is capped at c - idx so that a run does not wrap past the table
                    // end.
                    node = component.tree->aligned_node(
                        static_cast<uint64_t>(idx),
                        std::min<uint64_t>(remaining, c - static_cast<uint64_t>(idx)));
                } else {
                    // A falling run has idx as its highest cell, so its length must be a power of
                    // two that fits the limit and divides idx + 1. For idx 47 and 20 remaining,
                    // the limit gives 16 and 48 is divisible by 16, so the node covers cells 32 to
                    // 47.
                    const uint64_t limit = std::min<uint64_t>(remaining, idx + 1);
                    const auto e = std::min<uint64_t>(std::bit_width(limit) - 1,
                                                      std::countr_zero(uint64_t(idx) + 1));
                    if (e > 2) {
                        node = component.tree->aligned_node(uint64_t(idx) + 1 - (uint64_t{1} << e),
                                                            uint64_t{1} << e);
                    }
                }
                if (node) {
                    if (!PhaseMixtureWork::add(work.reader_cell_boundaries, 1)) {
                        return failed;
                    }
                    const auto span_cells = static_cast<int64_t>(node->span);
                    // The run ends at its far edge: rising from pos 32 over 16 cells gives 48,
                    // falling from pos 47 gives 32.
                    const int64_t b = span->direction > 0 ? pos + span_cells : pos - span_cells + 1;
                    const auto u1 = boundary_parameter(b, span->p0, span->a);
                    if (!u1) {
                        return absent;
                    }
                    // This is charged before the restriction is tried, because integrate compares
                    // the counter to learn whether a tree block took part.
                    if (!PhaseMixtureWork::add(work.reader_moment_blocks, 1)) {
                        return failed;
                    }
                    const auto restricted = dsp_core::periodic::moment_tree::restrict_bernstein7(
                        *node->node, u0, *u1, span->direction < 0);
                    bool taken = false;
                    if (!restricted) {
                        if (!PhaseMixtureWork::add(work.reader_moment_fallbacks, 1)) {
                            return failed;
                        }
                    } else {
                        if (!PhaseMixtureWork::add(work.reader_moment_cells, node->span)) {
                            return failed;
                        }
                        // A copy takes the addition, so a non-finite result leaves sum intact and
                        // the same cells are walked one by one instead.
                        MomentEnclosures trial = sum;
                        if (accumulate(trial, component.weight, *restricted)) {
                            sum = trial;
                            taken = true;
                        } else if (!PhaseMixtureWork::add(work.reader_moment_fallbacks, 1)) {
                            return failed;
                        }
                    }
                    if (taken) {
                        k += node->span;
                        // The next piece starts from the very enclosure that ended this one, so
                        // both use the same boundary.
                        u0 = *u1;
                        continue;
                    }
                }
            }

            // One cell.
            Enclosure u1{1.0, 1.0};
            // The last cell ends at exactly u = 1. Other cells end where the phase leaves them, at
            // pos + 1 when rising and at pos when falling.
            if (k + 1 != span->count) {
                if (!PhaseMixtureWork::add(work.reader_cell_boundaries, 1)) {
                    return failed;
                }
                const auto u =
                    boundary_parameter(span->direction > 0 ? pos + 1 : pos, span->p0, span->a);
                if (!u) {
                    return absent;
                }
                u1 = *u;
            }
            const auto x0 = ReaderPhaseCell::local_coordinate(span->p0, span->a, u0, pos);
            const auto x1 = ReaderPhaseCell::local_coordinate(span->p0, span->a, u1, pos);
            if (!x0 || !x1 || static_cast<uint64_t>(idx) >= cells.size()) {
                return absent;
            }
            const auto& coefficients = cells[static_cast<std::size_t>(idx)];
            if (!PhaseMixtureWork::add(work.reader_cell_pieces, 1)) {
                return failed;
            }
            std::optional<dsp_core::periodic::CellMoments> piece;
            // Prepared bounds are tried first; if they are missing or give no result, the rule
            // below integrates the cell.
            if (fast_paths && component.prepared != nullptr &&
                static_cast<uint64_t>(idx) < component.prepared->cells.size()) {
                const auto& bounds = component.prepared->cells[static_cast<std::size_t>(idx)];
                piece = dsp_core::periodic::evaluate_moment_cell(mode != 0, bounds[0], bounds[1],
                                                                 coefficients, *x0, *x1, u0, u1);
            }
            if (!piece) {
                const auto& rule = rules ? *rules : init_rule_table(rules);
                piece = dsp_core::periodic::affine_moments::integrate_cell(rule, coefficients, *x0,
                                                                           *x1, u0, u1, mode != 0);
                if (!piece) {
                    return absent;
                }
            }
            // No copy is needed here, since a failure ends the whole call and the partial sum is
            // dropped.
            if (!accumulate(sum, component.weight, *piece)) {
                return absent;
            }
            u0 = u1;
            k += 1;
        }
    }
    return {ReaderMoments::Tag::Present, sum};
}

} // namespace synth_core::phase_reconstruction
